#pragma once

// Sets of routing rules that the user switches on and off as one: rule packs,
// rule subscriptions and streaming presets. Each kind keeps the ids that are
// on as a sorted JSON list in the settings store; switching one on puts its
// rules that the target entry lacks just before its first FINAL (or at the
// end), switching it off drops its rules from the entry except those another
// bundle that is still on holds. A rule equal to a bundle's rule counts as
// the bundle's, wherever it came from.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model/routing_rule.h"
#include "rules/routing_rules.h"
#include "storage/config_repository.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::rules {

// The entry these change: the active one, else the default one, else the
// first stored, else a newly made "default.conf".
storage::ConfigEntry targetConfigEntry(storage::ConfigRepository& configs);

class RuleBundleSwitch {
 public:
  // The rules of a bundle by id; nullopt for an id no catalogue knows (it
  // stays in the stored list and protects nothing).
  using RulesOf = std::function<std::optional<std::vector<RoutingRule>>(const std::string& id)>;

  RuleBundleSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs, std::string key, RulesOf rulesOf)
      : store_(store), configs_(configs), key_(std::move(key)), rulesOf_(std::move(rulesOf)) {}

  std::set<std::string> ids() const;
  bool isOn(const std::string& id) const { return ids().count(id) != 0; }

  // When the entry or the list of bundles cannot be written the bundle keeps
  // its state: `written` is false (switchOn) or nothing is returned
  // (switchOff), and an entry already changed is put back.
  struct Added {
    storage::ConfigEntry entry;
    std::int64_t rulesAdded = 0;
    bool written = true;
    bool entryLeftChanged = false;  // not written, and the entry could not be put back
  };
  Added switchOn(const std::string& id);
  std::optional<storage::ConfigEntry> switchOff(const std::string& id);
  // The new state (the old one when the entry could not be written).
  bool toggle(const std::string& id);

 private:
  bool write(const std::set<std::string>& ids) const;

  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  std::string key_;
  RulesOf rulesOf_;
};

// The three kinds, each under its stored key.
RuleBundleSwitch rulePackSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs);
RuleBundleSwitch ruleSubscriptionSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs);
RuleBundleSwitch streamingPresetSwitch(storage::AppGroupStore& store, storage::ConfigRepository& configs);

}  // namespace vindle::rules
