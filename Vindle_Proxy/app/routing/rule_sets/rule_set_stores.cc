#include "app/routing/rule_sets/rule_set_stores.h"

#include "app_models/routing/rule_sets/rewrite_texts.h"
#include "app_models/shell/string_lists.h"
#include "app_models/shell/transport_texts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>

#include "app_models/profiles/config_finding_texts.h"
#include "app_models/profiles/profile_service.h"
#include "model/rule_line.h"
#include "rewrites/module_import.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/rewrite_catalogue.h"
#include "rewrites/rewrite_subscriptions.h"
#include "rewrites/script_powers.h"
#include "rules/rule_bundles.h"
#include "rules/rule_catalogue.h"
#include "scripting/script_protocol.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/settings_store.h"
#include "subscriptions/provider_cache.h"

namespace vindle::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
QString q(std::string_view s) { return QString::fromUtf8(s.data(), qsizetype(s.size())); }

// Runs `work` on the pool and hands its result to `done` on the interface
// thread (dropped when the program is ending).
template <typename Result>
void inBackground(std::function<Result()> work, std::function<void(Result)> done) {
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([work = std::move(work), done = std::move(done), app]() mutable {
    auto result = std::make_shared<Result>(work());
    if (!app) return;
    QMetaObject::invokeMethod(app.data(), [done = std::move(done), result] { done(std::move(*result)); },
                              Qt::QueuedConnection);
  });
}

std::vector<ConsentScript> consentScripts(const std::vector<rewrites::PreviewScript>& scripts) {
  std::vector<ConsentScript> out;
  for (const auto& s : scripts) {
    ConsentScript c{q(s.url), qint64(s.size), q(s.sha256), {}};
    for (const auto& power : s.powers) c.powers << powerText(power);
    out.push_back(std::move(c));
  }
  return out;
}

ConsentItem rewriteItem(const URLRewrite& r) { return {q(r.pattern), q(rawValue(r.type))}; }

QString ruleText(const RoutingRule& rule) { return q(rawValue(rule.type)) + QStringLiteral(", ") + q(rule.value.value_or("")); }

// Rules that send a broad range of traffic around the tunnel or into a block.
QStringList broadRuleWarnings(const std::vector<RoutingRule>& rules) {
  QStringList out;
  for (const auto& r : rules) {
    if (!rewrites::isBroadDirectOrReject(r)) continue;
    out << QObject::tr("%1 sends a broad range of traffic %2.")
               .arg(q(profileLine(r)),
                    r.policy.kind() == RulePolicy::Kind::direct ? QObject::tr("DIRECT, outside the tunnel") : QObject::tr("to a block"));
  }
  return out;
}

InstallConsent consentOf(const rewrites::RewritePreview& p, int token) {
  InstallConsent c;
  c.token = token;
  c.name = q(rewrites::RewriteSubscriptions::defaultName(p.url));
  c.source = q(p.url);
  c.size = qint64(p.size);
  c.sha256 = q(p.sha256);
  c.hostsAdded = qStringList(p.hostsAdded);
  c.scripts = consentScripts(p.scripts);
  for (const auto& f : p.filters) c.hooks.push_back({q(f.name), q(f.type) + QStringLiteral(" · ") + q(f.pattern)});
  for (const auto& r : p.parsed.urlRewrites) c.rewrites.push_back(rewriteItem(r));
  c.failed = withTransportTexts(qStringList(p.failedScripts));
  if (auto skipped = p.parsed.summary()) c.warnings << q(*skipped);
  return c;
}

InstallConsent consentOf(const rewrites::ModulePreview& p, int token) {
  const auto& m = p.module;
  InstallConsent c;
  c.token = token;
  c.name = q(m.name);
  c.description = q(m.desc);
  c.source = q(p.source);
  c.size = qint64(p.size);
  c.sha256 = q(p.sha256);
  c.hostsAdded = qStringList(p.hostsAdded);
  c.scripts = consentScripts(p.scripts);
  for (const auto& s : m.scripts) {
    c.hooks.push_back({q(s.name), q(scripting::kindName(s.kind)) + QStringLiteral(" · ") + q(s.pattern)});
  }
  for (const auto& r : m.urlRewrites) c.rewrites.push_back(rewriteItem(r));
  for (const auto& r : m.rules) c.rules << ruleText(r);
  c.withoutSource = qStringList(m.scriptsWithoutProvider());
  for (const auto& f : p.failedScripts) c.failed << failedScriptText(f);
  c.warnings = moduleSweepTexts(p.sweep) + broadRuleWarnings(m.rules);
  for (const auto& w : m.warnings) c.warnings << moduleWarningText(w);
  return c;
}

}  // namespace

// ---- rewrite sets

struct StoreRewriteSets::State {
  storage::AppGroupStore& store;
  storage::ConfigRepository& configs;
  net::HttpNetworkingOptions options;
  std::filesystem::path directory;
  std::function<void()> entryChanged;
  HeldPreviews<rewrites::RewritePreview> held;

  // The manager over a network of its own (one per task).
  template <typename F>
  auto withManager(F f) {
    net::HttpSubscriptionNetworking network(options);
    rewrites::RewriteSubscriptions manager(store, configs, network, directory);
    return f(manager);
  }
};

StoreRewriteSets::StoreRewriteSets(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                   net::HttpNetworkingOptions network, std::function<void()> entryChanged)
    : state_(std::shared_ptr<State>(new State{store, configs, std::move(network),
                                              store.storeDirectory().value_or(std::filesystem::path()),
                                              std::move(entryChanged)})) {}

StoreRewriteSets::~StoreRewriteSets() = default;

std::vector<RewriteSetService::Record> StoreRewriteSets::records() const {
  std::vector<Record> out;
  for (const auto& r : rewrites::RewriteSubscriptions::recordsIn(state_->store)) {
    Record record{q(r.id), q(r.name), q(r.url), std::nullopt, int(r.rewritePatterns.size() + r.scriptKeys.size()),
                  int(r.hostnames.size()), r.status == rewrites::kAwaitingConsent};
    if (r.catalogID) record.catalogID = q(*r.catalogID);
    out.push_back(std::move(record));
  }
  return out;
}

std::vector<RewriteSetService::CatalogueEntry> StoreRewriteSets::catalogue() const {
  std::vector<CatalogueEntry> out;
  for (const auto& e : rewrites::rewriteCatalogue()) {
    using C = rewrites::RewriteSubscription::Category;
    const auto category = e.category == C::adBlocking ? CatalogueEntry::Category::adBlocking
                          : e.category == C::privacy  ? CatalogueEntry::Category::privacy
                                                      : CatalogueEntry::Category::enhancement;
    out.push_back({q(e.id), q(e.name), q(e.summary), q(e.url), q(e.attribution), q(e.affects), category});
  }
  return out;
}

std::optional<RewriteSetService::Decryption> StoreRewriteSets::decryption() const {
  auto& configs = state_->configs;
  const auto entries = configs.entries();
  const storage::ConfigEntry* current = nullptr;
  for (const auto& wanted : {configs.activeConfigID(), configs.defaultConfigID()}) {
    for (const auto& e : entries) {
      if (!current && wanted && e.id == *wanted) current = &e;
    }
  }
  if (!current && !entries.empty()) current = &entries.front();
  if (!current) return std::nullopt;
  const auto& d = current->configuration.httpsDecryption;
  return Decryption{d.enabled, int(d.hostnames.size())};
}

void StoreRewriteSets::prepare(const QString& url, std::function<void(Prepared)> done) {
  auto state = state_;
  inBackground<Prepared>(
      [state, url = url.toStdString()]() -> Prepared {
        auto prepared = state->withManager([&](rewrites::RewriteSubscriptions& m) { return m.prepare(url); });
        if (auto* error = std::get_if<rewrites::SubscribeError>(&prepared)) return subscribeErrorText(*error);
        auto& preview = std::get<rewrites::RewritePreview>(prepared);
        InstallConsent consent = consentOf(preview, 0);
        consent.token = state->held.hold(std::move(preview));
        return consent;
      },
      std::move(done));
}

RewriteSetService::Installed StoreRewriteSets::install(int token, const QString& name,
                                                       const std::optional<QString>& catalogID) {
  auto preview = state_->held.take(token);
  if (!preview) return {EntryWrite::notWritten, {}, std::nullopt};
  std::optional<std::string> id;
  if (catalogID) id = catalogID->toStdString();
  const auto report =
      state_->withManager([&](rewrites::RewriteSubscriptions& m) { return m.install(*preview, name.toStdString(), id); });
  if (!report.written) return {EntryWrite::notWritten, {}, std::nullopt};
  if (state_->entryChanged) state_->entryChanged();
  Installed out{EntryWrite::written, rewriteReportText(report), std::nullopt};
  if (report.skippedSummary) out.warning = q(*report.skippedSummary);
  return out;
}

void StoreRewriteSets::discard(int token) { state_->held.take(token); }

void StoreRewriteSets::update(std::function<void(std::vector<Update>)> done) {
  auto state = state_;
  inBackground<std::vector<Update>>(
      [state] {
        std::vector<Update> out;
        state->withManager([&](rewrites::RewriteSubscriptions& m) {
          const auto before = m.records();
          auto outcomes = m.update(false);
          for (std::size_t i = 0; i < outcomes.size() && i < before.size(); ++i) {
            auto& o = outcomes[i];
            using K = rewrites::RewriteSubscriptions::UpdateOutcome::Kind;
            Update u;
            u.url = q(before[i].url);
            if (o.kind == K::failed) {
              u.kind = Update::Kind::failed;
              if (o.error) u.error = subscribeErrorText(*o.error);
            } else if (o.kind == K::awaitingConsent && o.preview) {
              u.kind = Update::Kind::awaitingConsent;
              InstallConsent consent = consentOf(*o.preview, 0);
              consent.name = q(before[i].name);
              consent.token = state->held.hold(std::move(*o.preview));
              u.consent = std::move(consent);
            }
            out.push_back(std::move(u));
          }
          return 0;
        });
        return out;
      },
      std::move(done));
}

EntryWrite StoreRewriteSets::remove(const QString& id) {
  using Removal = rewrites::RewriteSubscriptions::Removal;
  const auto removal =
      state_->withManager([&](rewrites::RewriteSubscriptions& m) { return m.remove(id.toStdString()); });
  if (removal == Removal::notWritten) return EntryWrite::notWritten;
  if (removal == Removal::removed && state_->entryChanged) state_->entryChanged();
  return EntryWrite::written;
}

// ---- override modules

struct StoreModules::State {
  storage::AppGroupStore& store;
  storage::ConfigRepository& configs;
  net::HttpNetworkingOptions options;
  std::function<void()> entryChanged;
  HeldPreviews<rewrites::ModulePreview> held;

  Prepared prepare(const std::string& text, const std::string& source, net::SubscriptionNetworking& network) {
    // The screen's own texts for a module that cannot be read or adds nothing.
    auto parsed = rewrites::parseOverrideModule(text);
    if (auto* error = std::get_if<rewrites::OverrideParseError>(&parsed)) return overrideParseErrorText(*error);
    if (std::get<rewrites::OverrideModule>(parsed).isEmpty()) {
      return QObject::tr("That module does not contain anything Vindle Proxy can apply.");
    }
    auto prepared = rewrites::prepareModule(text, source, network, configs);
    if (auto* refusal = std::get_if<rewrites::ModuleRefusal>(&prepared)) return moduleRefusalText(*refusal);
    auto& preview = std::get<rewrites::ModulePreview>(prepared);
    InstallConsent consent = consentOf(preview, 0);
    consent.token = held.hold(std::move(preview));
    return consent;
  }
};

StoreModules::StoreModules(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                           net::HttpNetworkingOptions network, std::function<void()> entryChanged)
    : state_(std::shared_ptr<State>(new State{store, configs, std::move(network), std::move(entryChanged)})) {}

StoreModules::~StoreModules() = default;

void StoreModules::prepare(const QString& text, const QString& source, std::function<void(Prepared)> done) {
  auto state = state_;
  inBackground<Prepared>(
      [state, text = text.toStdString(), source = source.toStdString()] {
        net::HttpSubscriptionNetworking network(state->options);
        return state->prepare(text, source, network);
      },
      std::move(done));
}

void StoreModules::fetch(const QString& url, std::function<void(Prepared)> done) {
  auto state = state_;
  inBackground<Prepared>(
      [state, url = url.toStdString()]() -> Prepared {
        net::HttpSubscriptionNetworking network(state->options);
        auto download = rewrites::downloadHTTPS(network, url);
        if (!download.body) return transportText(download.error);
        // Invalid UTF-8 is read with replacement characters, not refused.
        const std::string text = QString::fromUtf8(*download.body).toStdString();
        return state->prepare(text, url, network);
      },
      std::move(done));
}

EntryWrite StoreModules::install(int token) {
  // A token no longer held has nothing to install: nothing was written.
  auto preview = state_->held.take(token);
  if (!preview) return EntryWrite::notWritten;
  if (!rewrites::installModule(*preview, state_->configs,
                               state_->store.storeDirectory().value_or(std::filesystem::path())))
    return EntryWrite::notWritten;
  if (state_->entryChanged) state_->entryChanged();
  return EntryWrite::written;
}

void StoreModules::discard(int token) { state_->held.take(token); }

// ---- rule lists

std::vector<RuleListService::Entry> StoreRuleLists::catalogue() const {
  std::vector<Entry> out;
  for (const auto& s : rules::RuleSubscriptionCatalog::all()) {
    Entry e;
    e.id = q(s.id);
    e.name = q(s.name);
    e.summary = q(s.summary);
    e.attribution = q(s.attribution);
    e.licence = q(s.licence);
    e.origin = Entry::Origin(int(s.origin));
    e.purpose = Entry::Purpose(int(s.purpose));
    e.countryCodes = qStringList(rules::regionCountryCodes(s.region));
    out.push_back(std::move(e));
  }
  return out;
}

QSet<QString> StoreRuleLists::subscribedIDs() const {
  QSet<QString> out;
  for (const auto& id : rules::ruleSubscriptionSwitch(store_, configs_).ids()) out.insert(q(id));
  return out;
}

EntryWrite StoreRuleLists::toggle(const QString& id) {
  // The switch keeps its old state when the entry could not be written.
  auto lists = rules::ruleSubscriptionSwitch(store_, configs_);
  const bool wasOn = lists.isOn(id.toStdString());
  if (lists.toggle(id.toStdString()) == wasOn) return EntryWrite::notWritten;
  if (entryChanged_) entryChanged_();
  return EntryWrite::written;
}

// ---- remote resources

std::vector<RemoteResourceService::Provider> StoreRemoteResources::providers(const QUuid& profile) const {
  std::vector<Provider> out;
  const auto id = Uuid::parse(profile.toString(QUuid::WithoutBraces).toStdString());
  if (!id) return out;
  std::optional<storage::ResolvedProfile> resolved;
  try {
    resolved = stored_.resolved(*id);
  } catch (const std::exception&) {
    return out;  // a stored form that does not read shows no providers
  }
  if (!resolved) return out;
  for (const auto& json : resolved->providers) {
    try {
      const auto s = subscriptions::ProviderStatus::decode(json, "providers", DateStrategy::iso8601);
      Provider p{q(s.name), s.kind == subscriptions::ProviderStatus::Kind::rule, q(s.subtitle), s.count, std::nullopt,
                 std::nullopt};
      if (s.updatedAt) p.updatedAt = QDateTime::fromSecsSinceEpoch(std::int64_t(s.updatedAt->unixSeconds()));
      if (s.lastError) p.lastError = storedFindingText(*s.lastError);
      out.push_back(std::move(p));
    } catch (const std::exception&) {
      continue;  // one unreadable state hides only its own row
    }
  }
  return out;
}

void StoreRemoteResources::updateProfile(const QUuid& profile, std::function<void(QString error)> done) {
  profiles_.update(profile, [done = std::move(done)](std::optional<ProfileImportReport> report, QString error) {
    done(report ? QString() : (error.isEmpty() ? QObject::tr("The profile could not be updated.") : error));
  });
}

}  // namespace vindle::app
