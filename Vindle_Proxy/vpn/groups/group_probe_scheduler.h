#pragma once

// Keeps the automatic groups (url-test and fallback) on a good member while
// connected: every 15 seconds, each group whose interval has passed has its
// members probed through the group store, consecutive failures are counted
// per member, and a pick is made — the fastest healthy member for url-test
// (the group's tolerance protects the current member), the first healthy one
// in order for fallback.
//
// Each pass reloads the group store first. A group counts as lazy when it
// says so or has an interval; a lazy group is probed only while in use. At each pass the groups reachable from the rules
// in force, directly or through other groups, are marked in use. A group
// whose member the running engine picks itself (the store follows the
// engine) is left to the engine.

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vpn/groups/group_store.h"

namespace vindle::vpn {

class GroupProbeScheduler {
 public:
  static constexpr auto kPeriod = std::chrono::seconds(15);
  static constexpr std::int64_t kDefaultInterval = 300;
  static constexpr std::int64_t kDefaultFailureLimit = 5;

  struct GroupState {
    std::optional<Date> lastRun;
    std::map<std::string, std::int64_t> failures;
  };

  GroupProbeScheduler(GroupStore& store, Executor& main, const Clock& clock = systemClock());
  ~GroupProbeScheduler();

  // The tunnel is connected: the loop runs (a pass at once, then every
  // period). Any other status suspends it; a pass under way runs to its end.
  void start();
  void suspend();

  // One pass; `done` runs when it has ended (at once when nothing was due).
  void tick(std::function<void()> done = {});
  void evaluate(const PolicyGroup& group);
  static bool isHealthy(const std::string& member, const GroupState& state, std::int64_t limit);

  // Marks every group the rules reach, directly or through other groups.
  void markGroupsInUse();
  void markUsed(const std::string& tag) { usage_[tag] = Date::now(clock_); }

  bool isRunning() const { return running_; }
  bool isSuspended() const { return suspended_; }
  const std::optional<Date>& lastRunAt() const { return lastRunAt_; }
  const std::map<std::string, GroupState>& states() const { return states_; }
  const std::map<std::string, Date>& usage() const { return usage_; }

 private:
  void loopStep(std::uint64_t generation);
  void runDue(std::vector<PolicyGroup> due, std::size_t index, std::function<void()> done);

  GroupStore& store_;
  Executor& main_;
  const Clock& clock_;
  std::shared_ptr<GroupProbeScheduler*> self_;
  bool suspended_ = true;
  bool running_ = false;
  bool looping_ = false;
  std::uint64_t generation_ = 0;
  std::optional<TimerId> ticker_;
  std::optional<Date> lastRunAt_;
  std::map<std::string, GroupState> states_;
  std::map<std::string, Date> usage_;
};

}  // namespace vindle::vpn
