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
// the first, else a newly made default entry. Each operation reads that entry
// once, makes all its reverts and its apply on that copy and writes it once
// (when it changed), then writes the list once. A refused write is reported
// as `notWritten` and leaves both stores as they were: a list that cannot be
// written puts the entry written before it back. An unreadable list counts
// as empty.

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
  enum class Kind { added, updated, disabled, noChange, notWritten };
  // With notWritten: the store that refused the change.
  enum class Store { none, entry, list };
  Kind kind = Kind::noChange;
  std::string name;
  std::int64_t ruleCount = 0;
  bool active = false;
  Store refused = Store::none;
  // With a refused list: the entry could not be put back either and holds
  // the change.
  bool entryLeftChanged = false;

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
  // `updated` when something was written, else noChange or notWritten.
  RoutingProfileOutcome reapplyActive();

  // The entry profiles change (made when there is none).
  storage::ConfigEntry activeConfigEntry();

 private:
  class EntryEdit;

  RoutingProfileOutcome upsert(const RoutingProfile& profile, bool activate);
  RoutingProfileOutcome disableAll();
  // Writes the edited entry when it changed, then the list when
  // `listChanged`; gives `done`, or notWritten with nothing left changed.
  RoutingProfileOutcome commit(EntryEdit& edit, const std::vector<StoredRoutingProfile>& list, bool listChanged,
                               RoutingProfileOutcome done);
  bool save(const std::vector<StoredRoutingProfile>& list) const;

  storage::AppGroupStore& store_;
  storage::ConfigRepository& configs_;
  const Clock& clock_;
};

}  // namespace vindle::rules
