#include "app/profiles/profile_services.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>

#include "app_models/profiles/config_finding_texts.h"
#include "app_models/profiles/profile_import_texts.h"
#include "clash/clash_parser.h"
#include "profiles/conf_import.h"
#include "profiles/profile_store.h"
#include "rules/routing_profile_store.h"
#include "storage/app_logger.h"
#include "subscriptions/profile_import.h"

namespace vindle::app {

namespace {

Uuid toUuid(const QUuid& id) {
  return Uuid::parse(id.toString(QUuid::WithoutBraces).toStdString()).value_or(Uuid());
}
QUuid toQUuid(const Uuid& id) { return QUuid::fromString(QString::fromStdString(id.string())); }
QString q(const std::string& s) { return QString::fromStdString(s); }
std::optional<QString> q(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  return q(*s);
}
QDateTime dateTime(const Date& d) { return QDateTime::fromSecsSinceEpoch(std::int64_t(d.unixSeconds())); }

std::optional<TrafficQuota> quota(const std::optional<SubscriptionUserInfo>& info) {
  if (!info) return std::nullopt;
  TrafficQuota t{info->upload, info->download, info->total, std::nullopt};
  if (info->expire) t.expire = dateTime(*info->expire);
  return t;
}

ReaderFinding finding(const ConfigDiagnostic& d) {
  ReaderFinding f;
  f.severity = d.severity == ConfigDiagnostic::Severity::error     ? ReaderFinding::Severity::error
               : d.severity == ConfigDiagnostic::Severity::warning ? ReaderFinding::Severity::warning
                                                                  : ReaderFinding::Severity::info;
  f.message = configFindingText(d);
  if (d.line && *d.line > 0 && *d.line < (1 << 30)) f.line = int(*d.line);
  return f;
}

std::vector<ProviderState> providers(const std::vector<Json>& statuses, std::size_t from, std::size_t to) {
  std::vector<ProviderState> out;
  for (std::size_t i = from; i < to && i < statuses.size(); ++i) {
    const Json& s = statuses[i];
    if (!s.is_object()) continue;
    ProviderState p;
    p.name = q(s.value("name", std::string()));
    p.id = p.name;
    if (auto count = s.find("count"); count != s.end() && count->is_number_integer()) p.count = count->get<std::int64_t>();
    if (auto error = s.find("lastError"); error != s.end() && error->is_string()) p.lastError = storedFindingText(error->get<std::string>());
    out.push_back(std::move(p));
  }
  return out;
}

ProfileImportReport reportOf(const subscriptions::ProfileImporter::Outcome& outcome, double seconds) {
  const auto& imported = *outcome.imported;
  const auto& r = imported.record;
  const auto& doc = imported.document;
  ProfileImportReport report;
  report.profileID = toQUuid(r.id);
  report.profileName = q(r.name);
  report.proxies = int(r.proxyCount);
  for (const auto& name : doc.unsupportedProxies) report.unsupportedProxies << q(name);
  for (const auto& g : doc.resolved.groups) report.groups << q(g.tag);
  report.rules = int(r.ruleCount);
  report.proxyProviders = providers(doc.resolved.providers, 0, doc.proxyProviderCount);
  report.ruleProviders = providers(doc.resolved.providers, doc.proxyProviderCount, doc.resolved.providers.size());
  report.dnsSummary = q(doc.dnsSummary);
  report.traffic = quota(r.subscriptionInfo());
  for (const auto& d : doc.diagnostics) report.diagnostics.push_back(finding(d));
  for (const auto& d : imported.activationFindings) report.diagnostics.push_back(finding(d));
  report.duration = seconds;
  report.rawPreview = q(outcome.preview);
  return report;
}

ImportProgress progressOf(const subscriptions::ImportStage& stage) {
  using K = subscriptions::ImportStage::Kind;
  ImportProgress p;
  switch (stage.kind) {
    case K::detecting: p.kind = ImportProgress::Kind::detecting; break;
    case K::resolvingProviders: p.kind = ImportProgress::Kind::resolvingProviders; break;
    case K::downloading: p.kind = ImportProgress::Kind::downloading; break;
    case K::parsing: p.kind = ImportProgress::Kind::parsing; break;
    case K::converting: p.kind = ImportProgress::Kind::converting; break;
    case K::done: p.kind = ImportProgress::Kind::done; break;
  }
  p.completed = stage.completed;
  p.total = stage.total;
  return p;
}

profiles::ProfileStore store(const CoreServices& core) {
  return profiles::ProfileStore(core.settings, core.profiles, core.servers, core.configs);
}

// The routing profile in force follows the entry a profile makes active;
// false (and logged) when the store could not take it.
bool followWithRoutingProfile(const CoreServices& core) {
  auto outcome = rules::RoutingProfileStore(core.settings, core.configs).reapplyActive();
  if (outcome.kind != rules::RoutingProfileOutcome::Kind::notWritten) return true;
  storage::AppLogger::error(
      std::string("profiles: the active routing profile could not be put into the configuration in use: the ") +
          (outcome.refused == rules::RoutingProfileOutcome::Store::list ? "profile list" : "configuration entry") +
          " could not be written",
      storage::AppLogger::storage);
  return false;
}

// Runs `run` on a fresh importer that reports to `activity`, timed in
// seconds; what it throws becomes the outcome's error.
template <class Run>
std::pair<subscriptions::ProfileImporter::Outcome, double> timedImport(subscriptions::ProfileActivity& activity,
                                                                         Run run) {
  const auto started = std::chrono::steady_clock::now();
  subscriptions::ProfileImporter::Outcome outcome;
  try {
    subscriptions::StandardImporter standard;
    standard.importer.setActivity(&activity);
    outcome = run(standard.importer);
  } catch (const std::exception& e) {
    outcome.imported.reset();
    outcome.error = profiles::ImportError::of(e);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return {std::move(outcome), seconds};
}

std::optional<std::string> readFile(const QString& path, std::string& error) {
  std::ifstream in(path.toStdString(), std::ios::binary);
  if (!in) {
    error = "The file could not be read.";
    return std::nullopt;
  }
  std::string text;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, std::size_t(in.gcount()));
    if (text.size() > subscriptions::kMaxDocumentBytes) {
      error = "The file is too large to be a profile.";
      return std::nullopt;
    }
  }
  return text;
}

// Where the Clash reader stops a document, at its line when it names one.
std::vector<ReaderFinding> readerFindings(const std::string& text) {
  std::vector<ReaderFinding> out;
  auto parsed = ClashConfigParser::parse(text);
  if (parsed.error) {
    ReaderFinding f{ReaderFinding::Severity::error, importErrorText(profiles::ImportError::of(*parsed.error)), std::nullopt};
    static const QRegularExpression line(QStringLiteral("line (\\d+)"));
    if (auto m = line.match(f.message); m.hasMatch()) f.line = m.captured(1).toInt();
    out.push_back(std::move(f));
    return out;
  }
  for (const auto& d : parsed.config->diagnostics) out.push_back(finding(d));
  return out;
}

// The entry a rules-only ".conf" file became, told like an import.
ProfileImportReport reportOf(const storage::ConfigEntry& entry, double seconds) {
  ProfileImportReport report;
  report.configEntryID = toQUuid(entry.id);
  report.profileName = q(entry.name);
  report.rules = int(entry.configuration.rules.size());
  for (const auto& g : entry.configuration.proxyGroups) report.groups << q(g.name);
  report.duration = seconds;
  return report;
}

QString confEntryError(const profiles::ConfEntryImport& imported) {
  using Failure = profiles::ConfEntryImport::Failure;
  switch (imported.failure.value_or(Failure::storeWrite)) {
    case Failure::notText:
    case Failure::nothingUnderstood: break;  // not offered to this road
    case Failure::mapLocalFiles:
      return QCoreApplication::translate("ProfileImport",
                                         "The map-local answers of the file could not be written to the shared "
                                         "folder: %1. Nothing was stored.")
          .arg(q(imported.detail));
    case Failure::storeWrite: break;
  }
  return QCoreApplication::translate("ProfileImport", "The configuration entry could not be stored.");
}

// The name a rules-only ".conf" file's entry takes, as "config import" names it.
std::string confEntryNameFor(const ImportRequest& request) {
  switch (request.kind) {
    case ImportRequest::Kind::url:
    case ImportRequest::Kind::file: return profiles::confEntryName(request.value.toStdString());
    case ImportRequest::Kind::text: break;
  }
  return request.name ? request.name->toStdString() : profiles::confEntryName("-");
}

}  // namespace

struct StoreProfileService::State {
  subscriptions::ProfileActivity activity;
  bool alive = true;  // read and written on the interface thread only
};

StoreProfileService::StoreProfileService(CoreServices& core, std::function<void()> activeChanged, QObject* parent)
    : QObject(parent), core_(core), state_(std::make_shared<State>()), activeChanged_(std::move(activeChanged)) {
  // The importer's activity changes on the worker: redraw on this thread.
  QPointer<StoreProfileService> self(this);
  state_->activity.setObserver([self] {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [self] {
      if (self) self->changedHere();
    }, Qt::QueuedConnection);
  });
}

StoreProfileService::~StoreProfileService() {
  state_->alive = false;
  state_->activity.setObserver({});
}

void StoreProfileService::changedHere() { emit storeChanged(); }

void StoreProfileService::changed(bool activeProfile) {
  if (activeProfile && activeChanged_) activeChanged_();
  emit storeChanged();
}

void StoreProfileService::addObserver(QObject* context, std::function<void()> observer) {
  connect(this, &StoreProfileService::storeChanged, context, [observer = std::move(observer)] { observer(); });
}

void StoreProfileService::background(std::function<std::function<void()>()> work) {
  auto state = state_;
  std::thread([state, work = std::move(work)] {
    std::function<void()> finish = work();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [state, finish = std::move(finish)] {
      if (state->alive && finish) finish();
    }, Qt::QueuedConnection);
  }).detach();
}

std::vector<ProfileItem> StoreProfileService::profiles() const {
  auto& repository = core_.profiles;
  auto records = repository.profiles();
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return a.createdAt.unixSeconds() < b.createdAt.unixSeconds();
  });
  const auto active = repository.activeProfileID();
  std::vector<ProfileItem> out;
  for (const auto& r : records) {
    ProfileItem p;
    p.id = toQUuid(r.id);
    p.name = q(r.name);
    p.sourceURL = q(r.sourceURL);
    p.format = q(r.format);
    if (r.updatedAt) p.updatedAt = dateTime(*r.updatedAt);
    p.userAgent = q(r.userAgent);
    p.fetchVia = q(r.fetchVia);
    p.autoUpdateInterval = r.autoUpdateInterval;
    p.wifiOnlyUpdates = r.wifiOnlyUpdates;
    p.proxyCount = r.proxyCount;
    p.groupCount = r.groupCount;
    p.ruleCount = r.ruleCount;
    p.providerCount = r.providerCount;
    p.webPageURL = q(r.webPageURL);
    if (r.lastError) p.lastError = storedImportErrorText(*r.lastError);
    p.traffic = quota(r.subscriptionInfo());
    p.isActive = active == r.id;
    p.fileSize = repository.profileFileSize(r.id);
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<QUuid> StoreProfileService::activeProfileID() const {
  auto id = core_.profiles.activeProfileID();
  if (!id) return std::nullopt;
  return toQUuid(*id);
}

bool StoreProfileService::isImporting() const { return state_->activity.isImporting(); }

std::optional<ImportProgress> StoreProfileService::importStage() const {
  auto stage = state_->activity.importStage();
  if (!stage) return std::nullopt;
  return progressOf(*stage);
}

QSet<QUuid> StoreProfileService::updating() const {
  QSet<QUuid> out;
  for (const auto& id : state_->activity.updating()) out.insert(toQUuid(id));
  return out;
}

void StoreProfileService::importProfile(const ImportRequest& request, const QString& userAgent,
                                        const std::optional<QString>&, ReportDone done) {
  auto state = state_;
  QPointer<StoreProfileService> self(this);
  background([core = core_, state, self, request, agent = userAgent.toStdString(),
              done = std::move(done)]() -> std::function<void()> {
    bool followed = true;
    auto [outcome, seconds] = timedImport(state->activity, [&](subscriptions::ProfileImporter& importer) {
      subscriptions::ProfileImporter::Outcome result;
      switch (request.kind) {
        case ImportRequest::Kind::url: {
          const std::string url = request.value.toStdString();
          result = importer.importURL(url, profiles::profileNameForURL(url), agent);
          break;
        }
        case ImportRequest::Kind::text:
          result = importer.importDocument(request.value.toStdString(),
                                           request.name.value_or(tr("Pasted Config")).toStdString());
          break;
        case ImportRequest::Kind::file: {
          std::string error;
          auto text = readFile(request.value, error);
          if (!text) {
            result.error = profiles::ImportError::described(error);
            break;
          }
          result = importer.importDocument(*text, QFileInfo(request.value).completeBaseName().toStdString());
          break;
        }
      }
      if (result.imported && result.imported->activated) followed = followWithRoutingProfile(core);
      return result;
    });
    if (!outcome.imported && profiles::readsAsConfProfile(outcome.unreadDocument)) {
      // No profile reader knew it, yet it reads as a ".conf" profile: a rules
      // file with no servers, stored as a configuration entry.
      const auto started = std::chrono::steady_clock::now();
      auto& repository = core.configs;
      auto imported = profiles::importConfEntry(outcome.unreadDocument, confEntryNameFor(request), repository,
                                                core.settings.storeDirectory());
      if (!imported.entry) return [done, error = confEntryError(imported)] { done(std::nullopt, error); };
      storage::AppLogger::info("import: no servers but rules: stored as the configuration entry " + imported.entry->name,
                               storage::AppLogger::storage);
      // The first entry is the one in use at once.
      const bool inUse = repository.activeConfigID() == imported.entry->id;
      if (inUse) followed = followWithRoutingProfile(core);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      auto report = reportOf(*imported.entry, seconds);
      if (!followed) report.routingProblem = routingNotFollowedText();
      return [self, done, inUse, report = std::move(report)] {
        if (self) self->changed(inUse);
        done(report, {});
      };
    }
    if (!outcome.imported) {
      return [done, error = importErrorText(outcome.error)] { done(std::nullopt, error); };
    }
    auto report = reportOf(outcome, seconds);
    if (!followed) report.routingProblem = routingNotFollowedText();
    return [self, done, activated = outcome.imported->activated, report = std::move(report)] {
      if (self) self->changed(activated);
      done(report, {});
    };
  });
}

void StoreProfileService::activate(const QUuid& id, std::function<void(ProfileChange, QString)> done) {
  QPointer<StoreProfileService> self(this);
  const Uuid uuid = toUuid(id);
  background([core = core_, self, uuid, done = std::move(done)]() -> std::function<void()> {
    ProfileChange outcome = ProfileChange::done;
    QString error;
    try {
      store(core).activate(uuid);
      if (!followWithRoutingProfile(core)) {
        outcome = ProfileChange::routingNotFollowed;
        error = routingNotFollowedText();
      }
    } catch (const std::exception& e) {
      outcome = ProfileChange::refused;
      error = importErrorText(profiles::ImportError::of(e));
      storage::AppLogger::error(std::string("profiles: activation failed: ") + e.what(), storage::AppLogger::storage);
    }
    return [self, done, outcome, error] {
      if (self) self->changed(true);
      done(outcome, error);
    };
  });
}

void StoreProfileService::deactivate(std::function<void(ProfileChange)> done) {
  QPointer<StoreProfileService> self(this);
  background([core = core_, self, done = std::move(done)]() -> std::function<void()> {
    ProfileChange outcome = ProfileChange::done;
    try {
      if (!store(core).deactivate()) {
        outcome = ProfileChange::refused;
        storage::AppLogger::error("profiles: switching off failed: the shared directory could not be written",
                                  storage::AppLogger::storage);
      } else if (!followWithRoutingProfile(core)) {
        outcome = ProfileChange::routingNotFollowed;
      }
    } catch (const std::exception& e) {
      outcome = ProfileChange::refused;
      storage::AppLogger::error(std::string("profiles: switching off failed: ") + e.what(), storage::AppLogger::storage);
    }
    return [self, done, outcome] {
      if (self) self->changed(true);
      done(outcome);
    };
  });
}

void StoreProfileService::update(const QUuid& id, ReportDone done) {
  auto state = state_;
  QPointer<StoreProfileService> self(this);
  const Uuid uuid = toUuid(id);
  // Shown as updating at once, not only once the worker starts.
  background([state, self, uuid, done = std::move(done)]() -> std::function<void()> {
    auto [outcome, seconds] = timedImport(
        state->activity, [&](subscriptions::ProfileImporter& importer) { return importer.update(uuid); });
    if (!outcome.imported) {
      return [self, done, error = importErrorText(outcome.error)] {
        if (self) self->changedHere();  // the card shows the stored lastError
        done(std::nullopt, error);
      };
    }
    return [self, done, activated = outcome.imported->activated, report = reportOf(outcome, seconds)] {
      if (self) self->changed(activated);
      done(report, {});
    };
  });
}

void StoreProfileService::updateAll(std::function<void()> done) {
  auto state = state_;
  QPointer<StoreProfileService> self(this);
  background([state, self, done = std::move(done)]() -> std::function<void()> {
    bool activeChanged = false;
    try {
      subscriptions::StandardImporter standard;
      standard.importer.setActivity(&state->activity);
      for (const auto& [id, outcome] : standard.importer.updateAll())
        activeChanged = activeChanged || (outcome.imported && outcome.imported->activated);
    } catch (const std::exception& e) {
      storage::AppLogger::error(std::string("profiles: updating all failed: ") + e.what(), storage::AppLogger::storage);
    }
    return [self, done, activeChanged] {
      if (self) self->changed(activeChanged);
      done();
    };
  });
}

std::optional<QString> StoreProfileService::exportFile(const QUuid& id) {
  try {
    auto exported = store(core_).exportProfile(toUuid(id), profiles::ProfileStore::ExportFormat::clash, std::nullopt);
    if (!exported.file) return std::nullopt;
    return QString::fromStdString(exported.file->string());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool StoreProfileService::duplicate(const QUuid& id) {
  if (!store(core_).duplicate(toUuid(id))) return false;
  emit storeChanged();
  return true;
}

ProfileChange StoreProfileService::remove(const QUuid& id) {
  const bool wasActive = activeProfileID() == id;
  const bool removed = store(core_).deleteProfile(toUuid(id));
  const bool followed = !(wasActive && removed) || followWithRoutingProfile(core_);
  // A removal refused half-way may have dropped the entry: the lists read
  // what is stored either way.
  changed(wasActive);
  if (!removed) return ProfileChange::refused;
  return followed ? ProfileChange::done : ProfileChange::routingNotFollowed;
}

namespace {

template <typename Change>
bool editRecord(storage::ProfileRepository& repository, const QUuid& id, Change change) {
  auto record = repository.profile(toUuid(id));
  if (!record) return false;
  change(*record);
  return repository.saveProfile(*record);
}

}  // namespace

bool StoreProfileService::rename(const QUuid& id, const QString& name) {
  bool done = editRecord(core_.profiles, id, [&](storage::ProfileRecord& r) { r.name = name.toStdString(); });
  emit storeChanged();
  return done;
}

bool StoreProfileService::setAutoUpdateInterval(const QUuid& id, std::optional<double> seconds) {
  bool done = editRecord(core_.profiles, id, [&](storage::ProfileRecord& r) { r.autoUpdateInterval = seconds; });
  emit storeChanged();
  return done;
}

bool StoreProfileService::setWifiOnlyUpdates(const QUuid& id, bool wifiOnly) {
  bool done = editRecord(core_.profiles, id, [&](storage::ProfileRecord& r) { r.wifiOnlyUpdates = wifiOnly; });
  emit storeChanged();
  return done;
}

std::optional<QString> StoreProfileService::document(const QUuid& id) const {
  auto text = store(core_).document(toUuid(id));
  if (!text) return std::nullopt;
  QString decoded = QString::fromUtf8(*text);
  if (decoded.toUtf8() != QByteArray::fromStdString(*text)) return std::nullopt;  // not UTF-8
  return decoded;
}

void StoreProfileService::saveEditedDocument(const QUuid& id, const QString& text,
                                             std::function<void(std::optional<EditedSaveFailure>)> done) {
  auto state = state_;
  QPointer<StoreProfileService> self(this);
  const Uuid uuid = toUuid(id);
  background([core = core_, state, self, uuid, text = text.toStdString(),
              done = std::move(done)]() -> std::function<void()> {
    subscriptions::ProfileImporter::Outcome outcome;
    try {
      subscriptions::StandardImporter standard;
      standard.importer.setActivity(&state->activity);
      outcome = standard.importer.saveEdited(uuid, text);
    } catch (const std::exception& e) {
      outcome.imported.reset();
      outcome.error = profiles::ImportError::of(e);
    }
    if (!outcome.imported) {
      EditedSaveFailure failure;
      failure.unrecognized = outcome.error && outcome.error->kind == profiles::ImportError::Kind::unrecognizedFormat;
      failure.message = importErrorText(outcome.error);
      failure.findings = readerFindings(text);
      return [done, failure] { done(failure); };
    }
    const bool active = core.profiles.activeProfileID() == uuid;
    return [self, done, active] {
      // The profile in force changed: a running tunnel reloads.
      if (self) self->changed(active);
      done(std::nullopt);
    };
  });
}

}  // namespace vindle::app
