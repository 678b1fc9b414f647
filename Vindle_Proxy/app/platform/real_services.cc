#include "app/platform/real_services.h"

#include "app/dns/smart_dns_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>

#include <thread>

#include "app_models/inspection/log_categories.h"
#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "model/subscription.h"
#include "storage/server_repository.h"
#include "dns/adblock_manager.h"
#include "dns/dns_presets.h"
#include "dns/dns_stamp.h"
#include "dns/resolver_catalogue.h"
#include "storage/review_prompt_policy.h"
#include "storage/settings_store.h"
#include "support/date.h"
#include "enginehost/engine_config.h"
#include "enginehost/engine_document.h"
#include "enginehost/native_core_bridge.h"
#include "net/subscription_networking.h"
#include "subscriptions/free_node_feeds.h"
#include "subscriptions/profile_import.h"
#include "vpn/groups/probed_groups.h"
#include "vpn/groups/stored_groups.h"
#include "vpn/controller/vpn_controller.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::app {

namespace {
std::optional<storage::PlistValue> lookup(storage::DefaultsSuite* suite, const storage::PlistDict& memory,
                                          const QString& key) {
  if (suite) return suite->object(key.toStdString());
  auto found = memory.find(key.toStdString());
  if (found == memory.end()) return std::nullopt;
  return found->second;
}
QString fromStd(const std::string& text) { return QString::fromStdString(text); }
std::optional<QString> fromStd(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return QString::fromStdString(*text);
}
}  // namespace

std::optional<QString> SuitePreferences::string(const QString& key) const {
  auto value = lookup(suite_, memory_, key);
  if (!value) return std::nullopt;
  if (auto* text = value->get<std::string>()) return fromStd(*text);
  return std::nullopt;
}

std::optional<std::int64_t> SuitePreferences::integer(const QString& key) const {
  auto value = lookup(suite_, memory_, key);
  if (!value) return std::nullopt;
  if (auto* number = value->get<std::int64_t>()) return *number;
  if (auto* real = value->get<double>()) return static_cast<std::int64_t>(*real);
  return std::nullopt;
}

std::optional<bool> SuitePreferences::boolean(const QString& key) const {
  auto value = lookup(suite_, memory_, key);
  if (!value) return std::nullopt;
  if (auto* flag = value->get<bool>()) return *flag;
  if (auto* number = value->get<std::int64_t>()) return *number != 0;
  return std::nullopt;
}

std::optional<double> SuitePreferences::number(const QString& key) const {
  auto value = lookup(suite_, memory_, key);
  if (!value) return std::nullopt;
  if (auto* real = value->get<double>()) return *real;
  if (auto* whole = value->get<std::int64_t>()) return static_cast<double>(*whole);
  return std::nullopt;
}

void SuitePreferences::put(const QString& key, storage::PlistValue value) {
  if (!suite_) {
    memory_[key.toStdString()] = std::move(value);
    return;
  }
  // The screens' own preferences say nothing back: a refused write is
  // logged, and the suite keeps what its file holds.
  if (!suite_->set(key.toStdString(), std::move(value))) {
    storage::AppLogger::error("preferences: \"" + key.toStdString() + "\" could not be written to the settings file",
                              storage::AppLogger::storage);
  }
}

void SuitePreferences::setNumber(const QString& key, double value) { put(key, storage::PlistValue(value)); }

void SuitePreferences::setString(const QString& key, const QString& value) {
  put(key, storage::PlistValue(value.toStdString()));
}

void SuitePreferences::setInteger(const QString& key, std::int64_t value) { put(key, storage::PlistValue(value)); }

void SuitePreferences::setBoolean(const QString& key, bool value) { put(key, storage::PlistValue(value)); }

ControllerConnection::ControllerConnection(vpn::VPNController& controller) : controller_(controller) {
  // The controller runs on the main thread: its observers are called there.
  controller_.addObserver([this](vpn::VPNController::Change) { observers_.notify(); });
}

ConnectionStatus ControllerConnection::status() const {
  switch (controller_.connectionStatus()) {
    case vpn::VPNStatus::invalid: return ConnectionStatus::invalid;
    case vpn::VPNStatus::disconnected: return ConnectionStatus::disconnected;
    case vpn::VPNStatus::connecting: return ConnectionStatus::connecting;
    case vpn::VPNStatus::connected: return ConnectionStatus::connected;
    case vpn::VPNStatus::reasserting: return ConnectionStatus::reasserting;
    case vpn::VPNStatus::disconnecting: return ConnectionStatus::disconnecting;
  }
  return ConnectionStatus::invalid;
}

bool ControllerConnection::isLoading() const { return controller_.isLoading(); }
std::optional<QString> ControllerConnection::connectedServerName() const {
  return fromStd(controller_.connectedServerName());
}
std::optional<QString> ControllerConnection::connectedServerHost() const {
  return fromStd(controller_.connectedServerHost());
}
std::optional<QString> ControllerConnection::lastError() const {
  if (const auto& problem = controller_.lastError()) return QString::fromStdString(vpn::problemText(*problem));
  return std::nullopt;
}
void ControllerConnection::connect() { controller_.connect(); }
void ControllerConnection::disconnect() { controller_.disconnect(); }
void ControllerConnection::toggle() { controller_.toggle(); }

bool ControllerConnection::pendingExtensionApproval() const { return controller_.pendingSystemExtensionApproval(); }
bool ControllerConnection::showNotificationPriming() const { return controller_.showNotificationPriming(); }
void ControllerConnection::openExtensionSettings() { controller_.openExtensionSettings(); }
void ControllerConnection::acceptNotificationPriming() { controller_.acceptNotificationPriming(); }
void ControllerConnection::declineNotificationPriming() { controller_.declineNotificationPriming(); }

RoutingMode ControllerConnection::routingMode() const {
  switch (controller_.globalRoutingMode()) {
    case vpn::GlobalRoutingMode::config: return RoutingMode::config;
    case vpn::GlobalRoutingMode::proxy: return RoutingMode::proxy;
    case vpn::GlobalRoutingMode::direct: return RoutingMode::direct;
  }
  return RoutingMode::config;
}

void ControllerConnection::setRoutingMode(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::config: controller_.setGlobalRoutingMode(vpn::GlobalRoutingMode::config); break;
    case RoutingMode::proxy: controller_.setGlobalRoutingMode(vpn::GlobalRoutingMode::proxy); break;
    case RoutingMode::direct: controller_.setGlobalRoutingMode(vpn::GlobalRoutingMode::direct); break;
  }
}

StoreProfileRefresher::StoreProfileRefresher(Executor& main, AppLog& log, std::function<void()> reload)
    : log_(log), reload_(std::move(reload)) {
  sink_->main = &main;
}

StoreProfileRefresher::~StoreProfileRefresher() {
  std::lock_guard lock(sink_->mutex);
  sink_->main = nullptr;
}

void StoreProfileRefresher::refreshDueProfiles() {
  {
    std::lock_guard lock(sink_->mutex);
    if (sink_->running) return;
    sink_->running = true;
  }
  log_.write(AppLog::Level::info, app::log::kLifecycle, QStringLiteral("App: refreshing due profiles"));
  std::thread([sink = sink_, reload = reload_] {
    bool activeChanged = false;
    try {
      subscriptions::StandardImporter standard;
      for (const auto& [id, outcome] : standard.importer.refreshDueProfiles())
        activeChanged = activeChanged || (outcome.imported && outcome.imported->activated);
    } catch (const std::exception& e) {
      storage::AppLogger::error(std::string("profiles: refreshing due profiles failed: ") + e.what(),
                                storage::AppLogger::storage);
    }
    std::lock_guard lock(sink->mutex);
    if (activeChanged && sink->main && reload) sink->main->post(reload);
    sink->running = false;
  }).detach();
}

SchedulerGroupProbes::SchedulerGroupProbes(CoreServices& core, Executor& main,
                                           std::function<void(const std::string& group)> selectionChanged,
                                           StatsReader readStats)
    : main_(main),
      readStats_(std::move(readStats)),
      backend_(std::make_unique<vpn::StoredGroupBackend>(core.settings, core.profiles, core.servers, core.configs)) {
  vpn::GroupStore::Hooks hooks;
  hooks.selectionChanged = std::move(selectionChanged);
  hooks.changed = [this] { observers_.notify(); };
  hooks.toast = [this](const std::string& title) {
    if (toast_) toast_(title);
  };
  store_ = vpn::makeStoredGroupStore(*backend_, main, probes_, std::move(hooks));
  scheduler_ = std::make_unique<vpn::GroupProbeScheduler>(*store_, main);
}

SchedulerGroupProbes::~SchedulerGroupProbes() {
  *self_ = nullptr;
  if (pollTimer_) main_.cancel(*pollTimer_);
  scheduler_.reset();
  store_.reset();
}

void SchedulerGroupProbes::resume() {
  store_->reload();  // the groups of the configuration that just connected
  // The engine's first answer comes before the prober's first pass, so
  // that the groups the engine picks for itself are not probed here too.
  if (readStats_) {
    pollEngine(++pollGeneration_, true);
  } else {
    scheduler_->start();
  }
}

void SchedulerGroupProbes::suspend() {
  scheduler_->suspend();
  ++pollGeneration_;
  if (pollTimer_) main_.cancel(*pollTimer_);
  pollTimer_.reset();
  store_->forgetEngine();
}

// One read of the engine's groups, then the next after the period; a
// suspend or a later resume ends this round.
void SchedulerGroupProbes::pollEngine(std::uint64_t generation, bool first) {
  pollTimer_.reset();
  std::weak_ptr<SchedulerGroupProbes*> weak = self_;
  Executor& main = main_;
  readStats_([weak, &main, generation, first](std::optional<std::string> reply) {
    main.post([weak, generation, first, reply = std::move(reply)] {
      auto self = weak.lock();
      if (!self || !*self || (*self)->pollGeneration_ != generation) return;
      SchedulerGroupProbes& probes = **self;
      if (reply) {
        if (auto groups = vpn::engineGroupsFromStats(*reply)) probes.store_->followEngine(*groups, true);
      }
      if (first) probes.scheduler_->start();
      probes.pollTimer_ = probes.main_.postAfter(std::chrono::milliseconds(kEnginePollMs), [weak, generation] {
        auto again = weak.lock();
        if (again && *again && (*again)->pollGeneration_ == generation) (*again)->pollEngine(generation);
      });
    });
  });
}

void SchedulerGroupProbes::reloadGroups() { store_->reload(); }


FeedFreeNodeImporter::FeedFreeNodeImporter(Executor& main, storage::AppGroupStore& store,
                                           storage::ServerRepository& servers)
    : store_(store), servers_(servers) {
  sink_->main = &main;
}

FeedFreeNodeImporter::~FeedFreeNodeImporter() {
  std::lock_guard lock(sink_->mutex);
  sink_->main = nullptr;
}

namespace {

QString freeNodeStatusText(const subscriptions::FreeNodeProgress& p) {
  using Status = subscriptions::FreeNodeProgress::Status;
  QString name = QString::fromStdString(p.feedName);
  switch (p.status) {
    case Status::fetching:
      return QObject::tr("Fetching %1\u2026 (%2/%3)").arg(name).arg(p.feedIndex + 1).arg(p.feedCount);
    case Status::fetched: return QObject::tr("%1: %2 servers found").arg(name).arg(p.count);
    case Status::failed: return QObject::tr("%1: failed \u2014 %2").arg(name, QString::fromStdString(p.error));
    case Status::deduplicating: return QObject::tr("Deduplicating servers\u2026");
    case Status::testing: return QObject::tr("Testing servers for connectivity\u2026");
    case Status::done: return QObject::tr("Done \u2014 %1 servers ready").arg(p.count);
  }
  return {};
}

}  // namespace

std::function<std::optional<std::int64_t>(const ProxyServer&)> engineFreeNodeProbe() {
  return [](const ProxyServer& node) -> std::optional<std::int64_t> {
    std::string config = enginehost::toJSON(enginehost::EngineConfig::probe(enginehost::ServerConfig(node)));
    return config.empty() ? std::nullopt : enginehost::NativeCoreBridge::probeTCP(config, 2500);
  };
}

void FeedFreeNodeImporter::run(std::function<void(QString)> progress,
                               std::function<void(int, std::optional<QString>)> done) {
  // The disclosure shown during onboarding counts as accepted only once
  // stored: nothing is fetched before.
  if (!store_.setFreeNodesEnabled(true) || !store_.setFreeNodesAcknowledged(true)) {
    storage::AppLogger::error("Free nodes: the choice could not be written to the settings file",
                              storage::AppLogger::storage);
    done(0, QObject::tr("The settings file could not be written; no free servers were imported."));
    return;
  }
  auto post = [sink = sink_](Task task) {
    std::lock_guard lock(sink->mutex);
    if (sink->main) sink->main->post(std::move(task));
  };
  // A thread of its own: a feed may take its full minute, and quitting the
  // program must not wait for it.
  std::thread([post, progress = std::move(progress), done = std::move(done), &store = store_,
               &servers = servers_] {
    net::HttpSubscriptionNetworking session;
    subscriptions::FreeNodeFeedManager manager(session, store, engineFreeNodeProbe());
    auto kept = manager.importNodes([&](const subscriptions::FreeNodeProgress& p) {
      post([progress, text = freeNodeStatusText(p)] { progress(text); });
    });
    if (!kept) {
      post([done] { done(0, QObject::tr("No free-server feed could be reached. Try again later.")); });
      return;
    }
    if (!servers.replaceCommunityFeedServers(*kept)) {
      storage::AppLogger::error("Free nodes: the imported servers could not be written to the server list",
                                storage::AppLogger::storage);
      post([done] { done(0, QObject::tr("The servers found could not be saved: the server list could not be written.")); });
      return;
    }
    std::optional<QString> problem;
    if (!kept->empty() && servers.adoptDefaultServerIfUnset(kept->front().id) ==
                              storage::ServerRepository::Adoption::notWritten) {
      problem = QObject::tr("The servers were added, but the default server could not be saved.");
    }
    int stored = static_cast<int>(kept->size());
    post([done, stored, problem] { done(stored, problem); });
  }).detach();
}

void OnboardingStoreServices::activate(std::function<void(std::optional<int>, std::optional<QString>)> done) {
  // The community list of the "standard" choice (a setting; a hosts-format
  // list by default), downloaded off the interface thread.
  const std::string endpoint = store_.adblockStandardEndpoint();
  // The list first, the switch last: ad blocking is never on with a list
  // that was not chosen.
  if (!store_.setAdblockEndpoint(endpoint) || !store_.setAdblockPreset("standard") || !store_.setAdblockEnabled(true)) {
    storage::AppLogger::error("Ad block: turning it on could not be written to the settings file",
                              storage::AppLogger::storage);
    done(std::nullopt, QObject::tr("The settings file could not be written; ad blocking is as it was."));
    return;
  }
  QPointer<QCoreApplication> app(QCoreApplication::instance());
  QThreadPool::globalInstance()->start([this, endpoint, done = std::move(done), app]() mutable {
    // Offline, what is already compiled (or else the shipped seed list)
    // stays in force and counts as switched on.
    std::optional<std::size_t> count = dns::AdBlockManager(store_).refreshOrSeed(endpoint);
    std::optional<int> rules;
    std::optional<QString> error;
    if (count) rules = static_cast<int>(*count);
    else error = QObject::tr("Couldn't download rules \u2014 check your connection and try again.");
    if (!app) return;
    QMetaObject::invokeMethod(app.data(), [done = std::move(done), rules, error] { done(rules, error); },
                              Qt::QueuedConnection);
  });
}

std::vector<DnsPreset> OnboardingStoreServices::presets() const {
  std::vector<DnsPreset> out;
  for (const auto& p : dns::DNSPreset::all()) {
    out.push_back({QString::fromStdString(p.id), QString::fromStdString(p.name), p.isAdBlocking,
                   p.servers.empty() ? QString() : QString::fromStdString(p.servers.front())});
  }
  return out;
}

QString OnboardingStoreServices::selected() const {
  std::string id = store_.smartDNSProvider();
  return QString::fromStdString(id.empty() ? std::string("cloudflare") : id);
}

bool OnboardingStoreServices::select(const QString& id) {
  // The preset first: Smart DNS is never turned on with servers not chosen.
  return dns::DNSPresetManager(store_).selectPreset(id.toStdString()) && store_.setSmartDNSEnabled(true);
}

QString OnboardingStoreServices::smartDNSSummary() const {
  if (!store_.smartDNSEnabled()) return QObject::tr("Off");
  auto preset = dns::DNSPresetManager(store_).selectedPreset();
  return preset ? QString::fromStdString(preset->name) : QObject::tr("Custom");
}

bool StoreReviewPolicy::shouldPrompt() { return storage::ReviewPromptPolicy::shouldPrompt(Date::now(), store_); }
void StoreReviewPolicy::recordPrompt() { storage::ReviewPromptPolicy::recordPrompt(Date::now(), store_); }
void StoreReviewPolicy::markRated() { storage::ReviewPromptPolicy::markRated(store_); }

void ControllerConnection::reloadTunnel() { controller_.reloadTunnel(); }

QString ControllerConnection::statusText() const {
  auto text = controller_.statusText();
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

double ControllerConnection::connectedDuration() const { return controller_.connectedDuration(); }

bool ControllerConnection::isVerifying() const { return controller_.isVerifying(); }

std::optional<QString> ControllerConnection::fallbackMessage() const {
  if (const auto& warning = controller_.fallbackMessage())
    return QString::fromStdString(vpn::trafficWarningText(*warning));
  return std::nullopt;
}

void ControllerConnection::clearLastError() { controller_.clearLastError(); }

void ControllerConnection::fetchStats(std::function<void(std::optional<QString>)> done) {
  controller_.fetchStats([done = std::move(done)](std::optional<vpn::TunnelError> error, std::optional<std::string> reply) {
    if (error || !reply) {
      done(std::nullopt);
    } else {
      done(QString::fromStdString(*reply));
    }
  });
}

RepositoryServers::RepositoryServers(storage::ServerRepository& servers, storage::ProfileRepository* profiles)
    : servers_(servers), profiles_(profiles) {
  // Change observers may run on the repository's own queue: hop to the main
  // thread, and not at all once this object is gone.
  std::weak_ptr<bool> alive = alive_;
  servers_.addChangeObserver([this, alive] {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this, alive] {
          if (alive.lock() && observer_) observer_();
        },
        Qt::QueuedConnection);
  });
}

RepositoryServers::~RepositoryServers() { alive_.reset(); }

bool RepositoryServers::followsActiveProfile() const {
  return profiles_ != nullptr && profiles_->activeProfileID().has_value();
}

std::optional<ServerSummary> RepositoryServers::defaultServer() const {
  auto id = servers_.defaultServerID();
  if (!id) return std::nullopt;
  for (const auto& server : servers_.servers()) {
    if (server.id == *id) return ServerSummary{fromStd(server.name), fromStd(server.host)};
  }
  return std::nullopt;
}

std::optional<PendingIntent> StoreIntents::takePendingIntent() {
  auto intent = store_.takePendingIntent();
  if (!intent) return std::nullopt;
  return PendingIntent{fromStd(intent->action)};
}

QString StoreIntents::storedRoutingMode() const { return fromStd(store_.globalRoutingMode()); }

bool RepositoryConfigSeed::isEmpty() const { return configs_.entries().empty(); }

bool RepositoryConfigSeed::addDefaultEntryAndActivate() {
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "Default";
  entry.configuration = storage::defaultConfiguration();
  entry.configuration.rules.clear();
  entry.timestamp = Date::now();
  entry.isDefault = true;
  if (!configs_.addEntry(entry)) return false;
  if (configs_.setActiveConfigID(entry.id)) return true;
  // Not in use, it is not kept: the next start tries again.
  configs_.deleteEntry(entry.id);
  return false;
}

void SystemAppLog::write(Level level, const char* category, const QString& message) {
  storage::Logger logger{storage::log_subsystem::app, category};
  std::string text = message.toStdString();
  switch (level) {
    case Level::debug: storage::AppLogger::debug(text, logger); break;
    case Level::info: storage::AppLogger::info(text, logger); break;
    case Level::error: storage::AppLogger::error(text, logger); break;
  }
}

StoreDnsDirectory::~StoreDnsDirectory() { pool_.waitForDone(); }

std::vector<DnsPresetEntry> StoreDnsDirectory::presets() const {
  std::vector<DnsPresetEntry> entries;
  for (const auto& preset : dns::DNSPreset::all()) {
    entries.push_back({QString::fromStdString(preset.id), QString::fromStdString(preset.name), preset.servers});
  }
  return entries;
}

QString StoreDnsDirectory::applicationDefault() const {
  if (auto preset = dns::DNSPresetManager(store_).selectedPreset()) return QString::fromStdString(preset->name);
  auto servers = store_.smartDNSServers();
  return servers.empty() ? QString() : QString::fromStdString(servers.front());
}

void StoreDnsDirectory::loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) {
  QPointer<StoreDnsDirectory> self(this);
  pool_.start([self, store = &store_, done = std::move(done)]() mutable {
    std::vector<CatalogueResolver> resolvers;
    for (const auto& endpoint : dns::DNSResolverCatalog::endpoints(*store)) {
      if (!dns::resolverHasServer(endpoint)) continue;
      resolvers.push_back({QString::fromStdString(dns::resolverDisplayName(endpoint.providerName)),
                           QString::fromStdString(endpoint.providerUrl)});
    }
    QObject* home = self.data();
    if (!home) return;
    QMetaObject::invokeMethod(home, [self, done = std::move(done), resolvers = std::move(resolvers)]() mutable {
      if (self) done(std::move(resolvers));
    }, Qt::QueuedConnection);
  });
}

SmartDnsServices* StoreDnsDirectory::catalogueServices() {
  if (!catalogue_) catalogue_ = std::make_unique<StoreSmartDns>(store_, [](std::function<void(bool)> done) { done(false); });
  return catalogue_.get();
}

std::optional<std::string> StoreDnsDirectory::serverString(const QString& providerUrl) const {
  return dns::DNSStamp::serverString(providerUrl.trimmed().toStdString());
}

}  // namespace vindle::app
