#pragma once

// The application's services over the real stores and the VPN controller,
// handed to the models by the composition root.

#include <QObject>
#include <QThreadPool>

#include <functional>
#include <memory>
#include <mutex>

#include "app_models/servers/add_server_model.h"
#include "app_models/settings/onboarding_model.h"
#include "app_models/settings/review_prompt_coordinator.h"
#include "app_models/servers/editor/server_dns_picker_model.h"
#include "app_models/shell/services.h"
#include "app_models/dns/smart_dns_services.h"
#include "app_models/shell/toast_center.h"
#include "core_services/core_services.h"
#include "storage/defaults_suite.h"
#include "vpn/groups/group_probe_scheduler.h"

namespace vindle::vpn {
class StoredGroupBackend;
class VPNController;
}
namespace vindle::storage {
class AppGroupStore;
class ServerRepository;
class ProfileRepository;
class ConfigRepository;
}  // namespace vindle::storage

namespace vindle::app {

// The standard preferences suite ("com.tassowe.vindleproxy"); a suite that
// cannot be placed keeps its values in memory for this run.
class SuitePreferences final : public Preferences {
 public:
  explicit SuitePreferences(storage::DefaultsSuite* suite) : suite_(suite) {}
  std::optional<QString> string(const QString& key) const override;
  std::optional<std::int64_t> integer(const QString& key) const override;
  std::optional<bool> boolean(const QString& key) const override;
  void setString(const QString& key, const QString& value) override;
  void setInteger(const QString& key, std::int64_t value) override;
  void setBoolean(const QString& key, bool value) override;
  std::optional<double> number(const QString& key) const override;
  void setNumber(const QString& key, double value) override;

 private:
  void put(const QString& key, storage::PlistValue value);

  storage::DefaultsSuite* suite_;
  storage::PlistDict memory_;
};

class ControllerConnection final : public Connection {
 public:
  explicit ControllerConnection(vpn::VPNController& controller);
  ConnectionStatus status() const override;
  bool isLoading() const override;
  std::optional<QString> connectedServerName() const override;
  std::optional<QString> connectedServerHost() const override;
  std::optional<QString> lastError() const override;
  void connect() override;
  void disconnect() override;
  void toggle() override;
  bool pendingExtensionApproval() const override;
  bool showNotificationPriming() const override;
  void openExtensionSettings() override;
  void acceptNotificationPriming() override;
  void declineNotificationPriming() override;
  RoutingMode routingMode() const override;
  void setRoutingMode(RoutingMode mode) override;
  void reloadTunnel() override;
  QString statusText() const override;
  double connectedDuration() const override;
  std::optional<QString> fallbackMessage() const override;
  bool isVerifying() const override;
  void clearLastError() override;
  void fetchStats(std::function<void(std::optional<QString>)> done) override;
  void addObserver(QObject* context, std::function<void()> observer) override {
    observers_.add(context, std::move(observer));
  }

 private:
  vpn::VPNController& controller_;
  ObserverList observers_;
};

class RepositoryServers final : public ServerDirectory {
 public:
  // `profiles` tells whether a profile is active (none: never).
  explicit RepositoryServers(storage::ServerRepository& servers, storage::ProfileRepository* profiles = nullptr);
  ~RepositoryServers() override;
  std::optional<ServerSummary> defaultServer() const override;
  bool followsActiveProfile() const override;
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }

 private:
  storage::ServerRepository& servers_;
  storage::ProfileRepository* profiles_;
  std::function<void()> observer_;
  QObject context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Profiles whose update interval has passed are fetched again on a thread of
// their own (downloads never run on the interface thread), one run at a time:
// a request while one runs is dropped. When the active profile took a new
// document, `reload` runs on the interface thread so the tunnel follows.
class StoreProfileRefresher final : public ProfileRefresher {
 public:
  StoreProfileRefresher(Executor& main, AppLog& log, std::function<void()> reload);
  ~StoreProfileRefresher() override;
  void refreshDueProfiles() override;

 private:
  struct Sink {
    std::mutex mutex;
    Executor* main = nullptr;  // none once the refresher is gone
    bool running = false;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  AppLog& log_;
  std::function<void()> reload_;
};

// Automatic groups follow their best member while the tunnel is connected:
// the group store and its prober run on the interface thread over the stored
// state, their probes on threads of their own; a pick is announced to the
// program (whose root view has the running tunnel reload). While connected
// the store also follows the engine's own picks and probe results, read
// from the tunnel's statistics every `kEnginePollMs`.
class SchedulerGroupProbes final : public GroupProbes {
 public:
  // Asks the running tunnel for its statistics reply; `done` gets it (none
  // when it did not answer), on any thread.
  using StatsReader = std::function<void(std::function<void(std::optional<std::string>)> done)>;
  static constexpr int kEnginePollMs = 2000;
  // The groups of `core`'s stored state; `selectionChanged` runs on the
  // interface thread after a pick is stored.
  SchedulerGroupProbes(CoreServices& core, Executor& main,
                       std::function<void(const std::string& group)> selectionChanged, StatsReader readStats = {});
  ~SchedulerGroupProbes() override;
  void resume() override;
  void suspend() override;
  // The groups of the configuration now in force (the active profile changed).
  void reloadGroups();
  // The store the group screens show; `observer` runs after each published
  // change while `context` lives, `toast` with each pick's "Group → Member".
  vpn::GroupStore& store() { return *store_; }
  void addObserver(QObject* context, std::function<void()> observer) { observers_.add(context, std::move(observer)); }
  void setToast(std::function<void(const std::string&)> toast) { toast_ = std::move(toast); }

 private:
  void pollEngine(std::uint64_t generation, bool first = false);

  Executor& main_;
  StatsReader readStats_;
  std::shared_ptr<SchedulerGroupProbes*> self_ = std::make_shared<SchedulerGroupProbes*>(this);
  std::uint64_t pollGeneration_ = 0;
  std::optional<TimerId> pollTimer_;
  ObserverList observers_;
  std::function<void(const std::string&)> toast_;
  std::unique_ptr<vpn::StoredGroupBackend> backend_;
  vpn::ThreadPerTaskExecutor probes_;
  std::unique_ptr<vpn::GroupStore> store_;
  std::unique_ptr<vpn::GroupProbeScheduler> scheduler_;
};

// The review counters of the shared settings store.
class StoreReviewPolicy final : public ReviewPolicy {
 public:
  explicit StoreReviewPolicy(storage::AppGroupStore& store) : store_(store) {}
  bool shouldPrompt() override;
  void recordPrompt() override;
  void markRated() override;

 private:
  storage::AppGroupStore& store_;
};

// The onboarding's free servers: the page's tap switches the feeds on and
// accepts their disclosure; the configured feeds are fetched, their nodes
// probed through the engine and the answering ones stored in place of the
// earlier free nodes, on a thread of its own. Progress texts and the outcome
// come back on the interface thread while this object lives.
// The engine's connect test of one free node: its time in microseconds, or
// none when it did not answer within 2.5 s.
std::function<std::optional<std::int64_t>(const ProxyServer&)> engineFreeNodeProbe();

class FeedFreeNodeImporter final : public FreeNodeImporter {
 public:
  FeedFreeNodeImporter(Executor& main, storage::AppGroupStore& store, storage::ServerRepository& servers);
  ~FeedFreeNodeImporter() override;
  void run(std::function<void(QString)> progress, std::function<void(int, std::optional<QString>)> done) override;

 private:
  struct Sink {
    std::mutex mutex;
    Executor* main = nullptr;  // none once the importer is gone
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
  storage::AppGroupStore& store_;
  storage::ServerRepository& servers_;
};

// The onboarding's page services over the settings store: the ad blocker
// with the community list, the Smart DNS presets.
class OnboardingStoreServices final : public AdBlockActivator, public DnsPresets {
 public:
  explicit OnboardingStoreServices(storage::AppGroupStore& store) : store_(store) {}
  void activate(std::function<void(std::optional<int>, std::optional<QString>)> done) override;
  std::vector<DnsPreset> presets() const override;
  QString selected() const override;
  bool select(const QString& id) override;
  // The active Smart DNS choice's name for the dashboard, or "Off".
  QString smartDNSSummary() const;

 private:
  storage::AppGroupStore& store_;
};

// The DNS choices the per-server picker offers: the built-in presets, the
// program-wide choice, and the resolver catalogue (read on a worker).
class StoreDnsDirectory final : public QObject, public DnsDirectory {
 public:
  explicit StoreDnsDirectory(storage::AppGroupStore& store) : store_(store) {}
  ~StoreDnsDirectory() override;
  std::vector<DnsPresetEntry> presets() const override;
  QString applicationDefault() const override;
  void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) override;
  std::optional<std::string> serverString(const QString& providerUrl) const override;
  SmartDnsServices* catalogueServices() override;

 private:
  storage::AppGroupStore& store_;
  QThreadPool pool_;
  // The picker's per-server mode never applies anything to the tunnel.
  std::unique_ptr<SmartDnsServices> catalogue_;
};

class StoreIntents final : public IntentStore {
 public:
  explicit StoreIntents(storage::AppGroupStore& store) : store_(store) {}
  std::optional<PendingIntent> takePendingIntent() override;
  QString storedRoutingMode() const override;

 private:
  storage::AppGroupStore& store_;
};

class RepositoryConfigSeed final : public ConfigSeedStore {
 public:
  explicit RepositoryConfigSeed(storage::ConfigRepository& configs) : configs_(configs) {}
  bool isEmpty() const override;
  bool addDefaultEntryAndActivate() override;

 private:
  storage::ConfigRepository& configs_;
};

class SystemAppLog final : public AppLog {
 public:
  void write(Level level, const char* category, const QString& message) override;
};

}  // namespace vindle::app
