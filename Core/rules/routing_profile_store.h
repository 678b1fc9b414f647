#pragma once

// Imported routing profiles, kept as the JSON list "routing.importedProfiles"
// of the settings store, and the one active profile put into the active
// configuration entry: its rules before FINAL, its final policy on FINAL
// (the replaced one remembered), its hosts into the hosts, its DNS servers
// over the configuration's. Switching it off takes the rules and the hosts
// that still point where the profile put them out again and gives FINAL its
// policy back when the user has not changed it since. The DNS server lists
// stay as the profile set them.
//
// The configuration changed is the active entry, else the default one, else
// the first, else a newly made default entry. No operation reports an error;
// an unreadable list counts as empty.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/routing_rule.h"
#include "rules/routing_profile.h"
#include "support/clock.h"
#include "support/date.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
struct ConfigEntry;
}  // namespace vindle::storage

namespace vindle::rules {

struct StoredRoutingProfile {
  std::string name;
  bool isActive = false;
  std::vector<RoutingRule> rules;
  RulePolicy finalPolicy = RulePolicy::Kind::proxy;
  std::map<std::string, std::string> dnsHosts;
  std::vector<std::string> remoteDNS;    // domain form, then address form
  std::vector<std::string> domesticDNS;  // the same
  Date importedAt;
  std::optional<RulePolicy> replacedFinalPolicy;

  friend bool operator==(const StoredRoutingProfile&, const StoredRoutingProfile&) = default;
};

struct RoutingProfileOutcome {
  enum class Kind { added, updated, disabled, noChange };
  Kind kind = Kind::noChange;
  std::string name;
  std::int64_t ruleCount = 0;
  bool active = false;

  friend bool operator==(const RoutingProfileOutcome&, const RoutingProfileOutcome&) = default;
};

class RoutingProfileStore {
 public:
  static constexpr const char* kListKey = "routing.importedProfiles";

  RoutingProfileStore(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                      const Clock& clock = systemClock())
      : store_(store), configs_(configs), clock_(clock) {}

  std::vector<StoredRoutingProfile> all() const;
  RoutingProfileOutcome apply(const RoutingProfileLink& link);
  RoutingProfileOutcome setActive(const std::string& name, bool active);
  RoutingProfileOutcome remove(const std::string& name);
  // Puts the active profile into the entry that is active now (after the
  // user switched entries); the previous entry keeps the profile's rules.
  void reapplyActive();

  // The entry profiles change (made when there is none).
  storage::ConfigEntry activeConfigEntry();

 private:
  RoutingProfileOutcome upsert(const RoutingProfile& profile, bool activate);
  RoutingProfileOutcome disableAll();
  StoredRoutingProfile applyToConfiguration(StoredRoutingProfile record);
  StoredRoutingProfile revertFromConfiguration(StoredRoutingProfile record);
  void save(const std::vector<StoredRoutingProfile>& list) const;

  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  const Clock& clock_;
};

}  // namespace vindle::rules
