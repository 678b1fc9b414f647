#pragma once

// The policy groups in force and the choice of their members, with no
// widgets: the groups of the active profile, else those of the active
// configuration entry's own proxy groups. A pick is stored where its source
// keeps it (the profile's resolved record, or the ".conf" selections) and
// announced so that a running tunnel reloads. Member latencies are measured
// with TCP connection probes, at most 16 open per run, and published in
// batches.
//
// Everything runs on the `main` executor's thread; the probes run on the
// `probes` executor and hand their results back to `main`. Probe runs may
// overlap: each keeps its own members and progress, and what is published
// is their union and their sum.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/routing_rule.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/serial_queue.h"
#include "vpn/groups/engine_groups.h"

namespace vindle::vpn {

enum class GroupSource { none, profile, conf };
std::string_view rawValue(GroupSource source);

// Where the groups come from and where picks go.
class GroupBackend {
 public:
  virtual ~GroupBackend() = default;
  struct Snapshot {
    GroupSource source = GroupSource::none;
    std::vector<ProxyServer> servers;
    std::vector<PolicyGroup> groups;
    std::vector<RoutingRule> rules;  // the rules in force, for the groups they use
  };
  virtual Snapshot load() = 0;
  // Stores the pick in the active profile and rebuilds its configuration;
  // false when no profile is active or the pick could not be written.
  [[nodiscard]] virtual bool storeProfileSelection(const std::string& group, const std::string& member) = 0;
  // False when the ".conf" selections could not be written.
  [[nodiscard]] virtual bool storeConfSelection(const std::string& group, const std::string& member) = 0;
};

struct GroupOverride {
  std::string group;
  std::string member;
  Date expiresAt;
  bool operator==(const GroupOverride&) const = default;
};

class GroupStore {
 public:
  // Milliseconds from the start of a TCP connection attempt until it is
  // ready; nothing on failure or after the time-out. Runs on `probes`.
  using LatencyProbe = std::function<std::optional<std::int64_t>(const std::string& host, int port)>;
  struct Hooks {
    std::function<void(const std::string& group)> selectionChanged;  // a stored pick; a tunnel reloads
    std::function<void(const std::string& title)> toast;              // "Group → Member"
    std::function<void()> changed;                                    // any published field
  };
  static constexpr int kMaxOpenProbes = 16;
  static constexpr auto kFlushDelay = std::chrono::milliseconds(250);

  GroupStore(GroupBackend& backend, Executor& main, Executor& probes, LatencyProbe probe,
             const Clock& clock = systemClock(), Hooks hooks = {});
  ~GroupStore();
  GroupStore(const GroupStore&) = delete;
  GroupStore& operator=(const GroupStore&) = delete;

  void reload();

  GroupSource source() const { return source_; }
  const std::vector<PolicyGroup>& groups() const { return groups_; }
  const std::vector<RoutingRule>& rules() const { return rules_; }
  std::vector<PolicyGroup> visibleGroups() const;
  const PolicyGroup* group(const std::string& tag) const;
  const ProxyServer* server(const std::string& name) const;
  const std::map<std::string, std::optional<std::int64_t>>& latencies() const { return latencies_; }
  std::set<std::string> probing() const;
  struct Progress {
    int done = 0, total = 0;
    bool operator==(const Progress&) const = default;
  };
  std::optional<Progress> benchmarkProgress() const;
  const std::optional<GroupOverride>& temporaryOverride() const { return override_; }

  // The user's pick: stored by the source's path, announced, with a toast.
  // False when it was not stored (no active profile, or the store refused
  // the write): then nothing is announced, no toast shows, and the groups
  // keep the stored pick.
  [[nodiscard]] bool selectMemberWithToast(const std::string& group, const std::string& member);
  // An automatic pick (the prober, network rules): the same without a toast;
  // for a ".conf" source the ".conf" path. A refused write is logged as an
  // error, since no one is looking.
  bool selectMember(const std::string& group, const std::string& member);
  [[nodiscard]] bool selectConfMember(const std::string& group, const std::string& member);
  // A temporary pick: the member is stored as the user's pick and an
  // override record holds until `minutes` pass. False when the pick was not
  // stored: then no record starts and any earlier one stays as it was.
  [[nodiscard]] bool applyOverride(const std::string& group, const std::string& member, int minutes);
  // Ends the override record now. Nothing is written: the record lives in
  // memory only and the member it picked stays selected.
  void clearOverride();

  // Probes the named members that are servers of the store; `done` runs on
  // `main` when every result is in.
  void probeMembers(const std::vector<std::string>& names, std::function<void()> done = {});
  void benchmarkAll(std::function<void()> done = {});

  // What the running engine reports of its groups. An automatic group
  // (url-test, fallback) it reports shows the engine's pick as its current
  // member, and the engine's probe results become the members' latencies
  // as they change (a run of this store measured since stays until the
  // engine probes that member again). With `storePicks` an engine pick that
  // differs from the stored one is stored (without a toast, announced like
  // any pick), so that the default server, the screens and the next start
  // follow it; once per pick.
  void followEngine(const std::vector<EngineGroup>& groups, bool storePicks = false);
  // The tunnel is down: the stored picks show again; the last latencies stay.
  void forgetEngine();
  // Whether the engine picks this group's member itself (its prober runs it).
  bool engineDecides(const std::string& group) const;

 private:
  struct Run {
    std::vector<ProxyServer> targets;
    std::size_t started = 0;
    int completed = 0;
    std::function<void()> done;
  };
  void startProbe(std::uint64_t runID);
  void onResult(std::uint64_t runID, const std::string& name, std::optional<std::int64_t> ms);
  void flushLatencies();
  void notify();
  void applyEnginePicks();
  // Stores a pick by the source's path and announces it; false when not stored.
  bool storePick(const std::string& group, const std::string& member);

  GroupBackend& backend_;
  Executor& main_;
  Executor& probes_;
  LatencyProbe probe_;
  const Clock& clock_;
  Hooks hooks_;
  std::shared_ptr<GroupStore*> self_;  // what posted tasks hold; reset when the store goes

  GroupSource source_ = GroupSource::none;
  std::vector<ProxyServer> servers_;
  std::vector<PolicyGroup> groups_;
  std::vector<RoutingRule> rules_;
  std::map<std::string, std::optional<std::int64_t>> latencies_;
  std::map<std::string, std::optional<std::int64_t>> pendingLatencies_;
  std::optional<TimerId> flushTimer_;
  std::optional<GroupOverride> override_;
  std::optional<TimerId> overrideTimer_;
  std::map<std::uint64_t, Run> runs_;
  std::uint64_t nextRun_ = 1;
  std::map<std::string, std::string> enginePicks_;                      // automatic groups only
  std::map<std::string, std::optional<std::string>> storedPicks_;        // as the backend holds them
  std::map<std::string, std::string> storeTried_;                        // engine picks already stored
  std::map<std::string, std::optional<std::int64_t>> engineLatencies_;  // as last reported
};

// Runs each task on a thread of its own (the group store bounds how many);
// the destructor waits for them. Delayed tasks are not supported here.
class ThreadPerTaskExecutor final : public Executor {
 public:
  ThreadPerTaskExecutor() = default;
  ~ThreadPerTaskExecutor() override;
  void post(Task task) override;
  TimerId postAfter(Duration delay, Task task) override;
  void cancel(TimerId) override {}

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex_;
  std::vector<Worker> workers_;
};

}  // namespace vindle::vpn
