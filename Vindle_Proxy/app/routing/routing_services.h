#pragma once

// The routing screens' services over the real stores: the group store of the
// program's group prober, the configuration files through the profile store,
// and the imported routing profiles.

#include <functional>
#include <memory>

#include "app/platform/real_services.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/routing/routing_profiles_model.h"
#include "app_models/routing/routing_screen_model.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
class ProfileRepository;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::app {

class NetworkManagerWifi;
class NetworkPolicyEngine;

class StorePolicyGroups final : public PolicyGroups {
 public:
  // `profileChanged` runs after an edit re-applied the active profile.
  // An edit is stored in `core`'s profiles and re-applied over its stores.
  StorePolicyGroups(CoreServices& core, SchedulerGroupProbes& probes,
                    std::function<void(const std::string& group)> selectionChanged);
  ~StorePolicyGroups();
  void reload() override;
  Source source() const override;
  std::vector<PolicyGroup> groups() const override;
  std::optional<ProxyServer> server(const std::string& name) const override;
  std::map<std::string, std::optional<std::int64_t>> latencies() const override;
  std::set<std::string> probing() const override;
  std::optional<std::pair<int, int>> benchmarkProgress() const override;
  std::optional<Override> temporaryOverride() const override;
  bool select(const std::string& group, const std::string& member) override;
  bool applyOverride(const std::string& group, const std::string& member, int minutes) override;
  void clearOverride() override;
  void probeMembers(const std::vector<std::string>& names) override;
  void benchmarkAll() override;
  bool saveEdits(const std::string& group, const GroupEdits& edits) override;
  NetworkCondition currentNetwork() const override;
  void addObserver(QObject* context, std::function<void()> observer) override;
  // Groups with network rules follow the network `reader` reports: each
  // change selects the members the rules name, without a toast.
  void followNetwork(NetworkManagerWifi& reader);
  // The rules applied again for the current network (another active
  // profile, an edited group).
  void applyNetworkRules();

 private:
  NetworkManagerWifi* reader_ = nullptr;
  std::shared_ptr<NetworkPolicyEngine> engine_;
  SchedulerGroupProbes& probes_;
  CoreServices core_;
  storage::ProfileRepository& profiles_;
  std::function<void(const std::string&)> selectionChanged_;
};

class StoreRoutingConfigs final : public RoutingConfigs {
 public:
  // `activeChanged` runs after the active entry or profile changed.
  StoreRoutingConfigs(storage::AppGroupStore& store, storage::ProfileRepository& profiles,
                      storage::ServerRepository& servers, storage::ConfigRepository& configs,
                      std::function<void()> activeChanged);
  std::vector<ConfigFile> entries() override;
  std::optional<QString> activeID() override;
  bool use(const QString& id) override;
  bool remove(const QString& id) override;
  std::optional<QString> addDefault() override;
  int ruleSubscriptionCount() override;
  bool freeNodesEnabled() override;
  int freeNodesCount() override;
  std::optional<ActiveProfileSummary> activeProfile() override;
  int profileCount() override;
  GeoIPDatabaseDescription countryDatabase() override;
  // The stored rules of an imported profile.
  std::vector<RoutingRule> profileRules(const QString& id);

 private:
  storage::AppGroupStore& store_;
  storage::ProfileRepository& profiles_;
  storage::ServerRepository& servers_;
  storage::ConfigRepository& configs_;
  std::function<void()> activeChanged_;
};

class StoreRoutingProfiles final : public RoutingProfileList {
 public:
  StoreRoutingProfiles(storage::AppGroupStore& store, storage::ConfigRepository& configs)
      : store_(store), configs_(configs) {}
  std::vector<RoutingProfileSummary> profiles() override;
  bool setActive(const QString& name, bool active) override;
  bool remove(const QString& name) override;

 private:
  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
};

}  // namespace vindle::app
