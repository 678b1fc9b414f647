#include "rules/rule_bundles.h"

#include <algorithm>

#include "rules/rule_catalogue.h"
#include "storage/settings_store.h"
#include "support/json.h"
#include "support/named_value.h"

namespace vindle::rules {

using storage::ConfigEntry;

ConfigEntry targetConfigEntry(storage::ConfigRepository& configs) {
  auto entries = configs.entries();
  auto withID = [&](const std::optional<Uuid>& id) -> const ConfigEntry* {
    return id ? entryWith(entries, &ConfigEntry::id, *id) : nullptr;
  };
  if (const auto* e = withID(configs.activeConfigID())) return *e;
  if (const auto* e = withID(configs.defaultConfigID())) return *e;
  if (!entries.empty()) return entries.front();
  return configs.ensureDefaultEntry();
}

std::set<std::string> RuleBundleSwitch::ids() const {
  std::set<std::string> out;
  auto blob = store_.load(key_);
  if (!blob || !blob->is_array()) return out;
  for (const auto& item : *blob) {
    if (!item.is_string()) return {};
    out.insert(item.get<std::string>());
  }
  return out;
}

bool RuleBundleSwitch::write(const std::set<std::string>& ids) const {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id);  // a set iterates in ascending order
  return store_.save(list, key_);
}

RuleBundleSwitch::Added RuleBundleSwitch::switchOn(const std::string& id) {
  Added out{targetConfigEntry(configs_), 0};
  const storage::ConfigEntry before = out.entry;
  auto& rules = out.entry.configuration.rules;
  std::vector<RoutingRule> fresh;
  for (const auto& rule : rulesOf_(id).value_or(std::vector<RoutingRule>{}))
    if (std::none_of(rules.begin(), rules.end(), [&](const RoutingRule& r) { return sameRoutingRule(r, rule); }))
      fresh.push_back(rule);
  if (!fresh.empty()) {
    auto final = std::find_if(rules.begin(), rules.end(), [](const RoutingRule& r) { return r.type == RuleType::final; });
    rules.insert(final, fresh.begin(), fresh.end());
    if (!configs_.saveEntry(out.entry)) {
      out.written = false;
      return out;
    }
    out.rulesAdded = static_cast<std::int64_t>(fresh.size());
  }
  auto on = ids();
  on.insert(id);
  if (!write(on)) {
    // The bundle stays off: its rules leave the entry again.
    if (out.rulesAdded > 0 && !configs_.saveEntry(before)) out.entryLeftChanged = true;
    out.entry = before;
    out.rulesAdded = 0;
    out.written = false;
  }
  return out;
}

std::optional<ConfigEntry> RuleBundleSwitch::switchOff(const std::string& id) {
  auto on = ids();
  on.erase(id);
  std::vector<RoutingRule> kept;
  for (const auto& other : on)
    if (auto rules = rulesOf_(other)) kept.insert(kept.end(), rules->begin(), rules->end());
  auto mine = rulesOf_(id).value_or(std::vector<RoutingRule>{});
  ConfigEntry entry = targetConfigEntry(configs_);
  const ConfigEntry before = entry;
  auto& rules = entry.configuration.rules;
  auto matches = [](const std::vector<RoutingRule>& list, const RoutingRule& rule) {
    return std::any_of(list.begin(), list.end(), [&](const RoutingRule& r) { return sameRoutingRule(r, rule); });
  };
  auto dropped = std::erase_if(rules, [&](const RoutingRule& r) { return matches(mine, r) && !matches(kept, r); });
  if (dropped > 0 && !configs_.saveEntry(entry)) return std::nullopt;
  if (!write(on)) {
    // The bundle stays on: its rules go back into the entry. When even that
    // is refused the entry lacks them until the bundle is switched again.
    if (dropped > 0) configs_.saveEntry(before);
    return std::nullopt;
  }
  return entry;
}

bool RuleBundleSwitch::toggle(const std::string& id) {
  if (isOn(id)) return !switchOff(id);
  return switchOn(id).written;
}

RuleBundleSwitch rulePackSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs) {
  return RuleBundleSwitch(store, configs, "rulestore.installedPackIDs",
                          [](const std::string& id) -> std::optional<std::vector<RoutingRule>> {
                            if (const auto* p = RulePackCatalog::pack(id)) return p->rules;
                            return std::nullopt;
                          });
}

RuleBundleSwitch ruleSubscriptionSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs) {
  return RuleBundleSwitch(store, configs, "rulesubscription.subscribedIDs",
                          [](const std::string& id) -> std::optional<std::vector<RoutingRule>> {
                            if (const auto* s = RuleSubscriptionCatalog::subscription(id))
                              return std::vector<RoutingRule>{s->rule()};
                            return std::nullopt;
                          });
}

RuleBundleSwitch streamingPresetSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs) {
  return RuleBundleSwitch(store, configs, "streaming.appliedPresetIDs",
                          [](const std::string& id) -> std::optional<std::vector<RoutingRule>> {
                            if (const auto* p = StreamingCatalog::preset(id)) return p->rules();
                            return std::nullopt;
                          });
}

}  // namespace vindle::rules
