#pragma once

// Fakes of the group store, the configuration files and the routing
// profiles for the routing screens' tests and the gallery. Each records the
// calls it was given.

#include <QStringList>

#include <algorithm>

#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/routing/routing_profiles_model.h"
#include "app_models/routing/routing_screen_model.h"
#include "app_models/shell/services.h"

namespace vindle::app::testing {

// A rule of `type` matching `value` (none for the final rule).
inline RoutingRule rule(RuleType type, std::optional<std::string> value,
                        RulePolicy policy = RulePolicy::Kind::proxy) {
  RoutingRule r;
  r.type = type;
  r.value = std::move(value);
  r.policy = std::move(policy);
  return r;
}

inline PolicyGroup group(std::string tag, PolicyGroup::GroupType type, std::vector<std::string> members,
                         std::int64_t selected = 0) {
  PolicyGroup g;
  g.tag = std::move(tag);
  g.type = type;
  g.members = std::move(members);
  g.selected = selected;
  return g;
}

class FakePolicyGroups final : public PolicyGroups {
 public:
  Source sourceKind = Source::profile;
  std::vector<PolicyGroup> list;
  std::vector<ProxyServer> servers;
  std::map<std::string, std::optional<std::int64_t>> measured;
  std::set<std::string> busy;
  std::optional<std::pair<int, int>> progress;
  std::optional<Override> held;
  NetworkCondition network;
  QStringList calls;
  std::map<std::string, GroupEdits> saved;
  bool hasActiveProfile = true;
  bool refuses = false;  // a store that cannot write: picks and overrides change nothing

  void reload() override { calls << QStringLiteral("reload"); }
  Source source() const override { return sourceKind; }
  std::vector<PolicyGroup> groups() const override { return list; }
  std::optional<ProxyServer> server(const std::string& name) const override {
    for (const auto& s : servers) {
      if (s.name == name) return s;
    }
    return std::nullopt;
  }
  std::map<std::string, std::optional<std::int64_t>> latencies() const override { return measured; }
  std::set<std::string> probing() const override { return busy; }
  std::optional<std::pair<int, int>> benchmarkProgress() const override { return progress; }
  std::optional<Override> temporaryOverride() const override { return held; }
  bool select(const std::string& group, const std::string& member) override {
    calls << QString::fromStdString("select:" + group + "=" + member);
    if (refuses) return false;
    for (auto& g : list) {
      if (g.tag != group) continue;
      auto at = std::find(g.members.begin(), g.members.end(), member);
      if (at != g.members.end()) g.selected = at - g.members.begin();
    }
    observers_.notify();
    return true;
  }
  bool applyOverride(const std::string& group, const std::string& member, int minutes) override {
    calls << QString::fromStdString("override:" + group + "=" + member + "/" + std::to_string(minutes));
    return !refuses;
  }
  void clearOverride() override {
    calls << QStringLiteral("clearOverride");
    held.reset();
    observers_.notify();
  }
  void probeMembers(const std::vector<std::string>& names) override {
    QStringList joined;
    for (const auto& n : names) joined << QString::fromStdString(n);
    calls << QStringLiteral("probe:") + joined.join(QLatin1Char(','));
  }
  void benchmarkAll() override { calls << QStringLiteral("benchmarkAll"); }
  bool saveEdits(const std::string& group, const GroupEdits& edits) override {
    if (!hasActiveProfile || refuses) return false;
    saved[group] = edits;
    return true;
  }
  NetworkCondition currentNetwork() const override { return network; }
  void addObserver(QObject* context, std::function<void()> observer) override {
    observers_.add(context, std::move(observer));
  }
  void publish() { observers_.notify(); }

 private:
  ObserverList observers_;
};

class FakeRoutingConfigs final : public RoutingConfigs {
 public:
  std::vector<ConfigFile> list;
  std::optional<QString> active;
  QStringList calls;
  int subscribed = 0;
  bool freeNodes = false;
  int freeNodeCount = 0;
  std::optional<ActiveProfileSummary> profile;
  int profiles = 0;
  QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);

  std::vector<ConfigFile> entries() override { return list; }
  std::optional<QString> activeID() override { return active; }
  bool refuses = false;  // a store that cannot write: use, remove and addDefault change nothing
  bool use(const QString& id) override {
    calls << QStringLiteral("use:") + id;
    if (refuses) return false;
    active = id;
    return true;
  }
  bool remove(const QString& id) override {
    calls << QStringLiteral("remove:") + id;
    if (refuses) return false;
    std::erase_if(list, [&](const ConfigFile& c) { return c.id == id; });
    // As the profile store does: the first remaining entry takes over.
    if (active == id) active = list.empty() ? std::nullopt : std::optional<QString>(list.front().id);
    return true;
  }
  std::optional<QString> addDefault() override {
    calls << QStringLiteral("addDefault");
    if (refuses) return std::nullopt;
    ConfigFile entry;
    entry.id = QStringLiteral("new-%1").arg(list.size());
    entry.name = QStringLiteral("Default");
    entry.timestamp = now;
    list.push_back(entry);
    return entry.id;
  }
  int ruleSubscriptionCount() override { return subscribed; }
  bool freeNodesEnabled() override { return freeNodes; }
  int freeNodesCount() override { return freeNodeCount; }
  std::optional<ActiveProfileSummary> activeProfile() override { return profile; }
  int profileCount() override { return profiles; }
  GeoIPDatabaseDescription country;
  GeoIPDatabaseDescription countryDatabase() override { return country; }
};

class FakeRoutingProfiles final : public RoutingProfileList {
 public:
  std::vector<RoutingProfileSummary> list;
  QStringList calls;
  bool refuses = false;  // a store that cannot be written
  std::vector<RoutingProfileSummary> profiles() override { return list; }
  bool setActive(const QString& name, bool active) override {
    calls << QStringLiteral("setActive:%1=%2").arg(name).arg(active);
    if (refuses) return false;
    for (auto& p : list) p.isActive = active ? p.name == name : (p.name == name ? false : p.isActive);
    return true;
  }
  bool remove(const QString& name) override {
    calls << QStringLiteral("remove:") + name;
    if (refuses) return false;
    std::erase_if(list, [&](const RoutingProfileSummary& p) { return p.name == name; });
    return true;
  }
};

}  // namespace vindle::app::testing
