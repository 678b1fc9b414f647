#include "vpn/groups/group_probe_scheduler.h"

#include <algorithm>
#include <deque>
#include <set>

namespace vindle::vpn {

namespace {

double secondsBetween(const Date& earlier, const Date& later) {
  return later.referenceSeconds() - earlier.referenceSeconds();
}

}  // namespace

GroupProbeScheduler::GroupProbeScheduler(GroupStore& store, Executor& main, const Clock& clock)
    : store_(store), main_(main), clock_(clock), self_(std::make_shared<GroupProbeScheduler*>(this)) {}

GroupProbeScheduler::~GroupProbeScheduler() {
  *self_ = nullptr;
  if (ticker_) main_.cancel(*ticker_);
}

void GroupProbeScheduler::start() {
  if (looping_) return;
  suspended_ = false;
  looping_ = true;
  std::uint64_t generation = ++generation_;
  std::weak_ptr<GroupProbeScheduler*> weak = self_;
  main_.post([weak, generation] {
    auto self = weak.lock();
    if (self && *self) (*self)->loopStep(generation);
  });
}

void GroupProbeScheduler::suspend() {
  suspended_ = true;
  looping_ = false;
  ++generation_;
  if (ticker_) main_.cancel(*ticker_);
  ticker_.reset();
}

void GroupProbeScheduler::loopStep(std::uint64_t generation) {
  if (generation != generation_) return;
  ticker_.reset();
  std::weak_ptr<GroupProbeScheduler*> weak = self_;
  tick([weak, generation] {
    auto self = weak.lock();
    if (!self || !*self) return;
    GroupProbeScheduler& s = **self;
    if (generation != s.generation_ || s.suspended_) return;
    s.ticker_ = s.main_.postAfter(kPeriod, [weak, generation] {
      auto again = weak.lock();
      if (again && *again) (*again)->loopStep(generation);
    });
  });
}

void GroupProbeScheduler::markGroupsInUse() {
  std::map<std::string, const PolicyGroup*> byTag;
  for (const auto& g : store_.groups()) byTag.emplace(g.tag, &g);
  std::deque<std::string> pending;
  for (const auto& rule : store_.rules())
    if (rule.policy.kind() == RulePolicy::Kind::custom) pending.push_back(rule.policy.customName());
  std::set<std::string> reached;
  while (!pending.empty()) {
    std::string tag = std::move(pending.front());
    pending.pop_front();
    auto it = byTag.find(tag);
    if (it == byTag.end() || !reached.insert(tag).second) continue;
    for (const auto& member : it->second->members) pending.push_back(member);
  }
  Date now = Date::now(clock_);
  for (const auto& tag : reached) usage_[tag] = now;
}

void GroupProbeScheduler::tick(std::function<void()> done) {
  auto finish = [&] {
    if (done) done();
  };
  if (suspended_ || running_) return finish();
  // The groups of the configuration in force now (a profile may have been
  // switched or updated since the last pass).
  store_.reload();
  markGroupsInUse();
  Date now = Date::now(clock_);
  std::vector<PolicyGroup> due;
  for (const auto& group : store_.groups()) {
    if (group.type != PolicyGroup::GroupType::urlTest && group.type != PolicyGroup::GroupType::fallback) continue;
    // The running engine probes this group through its members' chains and
    // picks by its own results: a pick stored here would only reload it.
    if (store_.engineDecides(group.tag)) continue;
    double interval = static_cast<double>(group.interval.value_or(kDefaultInterval));
    // The stored record cannot tell an explicit "lazy: false" from none.
    bool lazy = group.lazy || group.interval.has_value();
    if (lazy) {
      auto used = usage_.find(group.tag);
      if (used == usage_.end() || !(secondsBetween(used->second, now) < interval)) continue;
    }
    auto state = states_.find(group.tag);
    if (state != states_.end() && state->second.lastRun && secondsBetween(*state->second.lastRun, now) < interval)
      continue;
    due.push_back(group);
  }
  if (due.empty()) return finish();
  running_ = true;
  runDue(std::move(due), 0, std::move(done));
}

void GroupProbeScheduler::runDue(std::vector<PolicyGroup> due, std::size_t index, std::function<void()> done) {
  if (index == due.size()) {
    running_ = false;
    lastRunAt_ = Date::now(clock_);
    if (done) done();
    return;
  }
  const PolicyGroup& group = due[index];
  states_[group.tag].lastRun = Date::now(clock_);
  std::weak_ptr<GroupProbeScheduler*> weak = self_;
  auto next = [weak, due, index, done = std::move(done)]() mutable {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->evaluate(due[index]);
    (*self)->runDue(std::move(due), index + 1, std::move(done));
  };
  if (const PolicyGroup* current = store_.group(group.tag)) {
    store_.probeMembers(current->members, std::move(next));
  } else {
    next();
  }
}

bool GroupProbeScheduler::isHealthy(const std::string& member, const GroupState& state, std::int64_t limit) {
  auto it = state.failures.find(member);
  std::int64_t failures = it == state.failures.end() ? 0 : it->second;
  return failures < limit;
}

void GroupProbeScheduler::evaluate(const PolicyGroup& group) {
  GroupState& state = states_[group.tag];
  const auto& latencies = store_.latencies();
  for (const auto& member : group.members) {
    auto it = latencies.find(member);
    if (it == latencies.end()) continue;
    if (it->second) {
      state.failures[member] = 0;
    } else {
      state.failures[member] += 1;
    }
  }
  if (group.type != PolicyGroup::GroupType::urlTest && group.type != PolicyGroup::GroupType::fallback) return;
  std::int64_t limit = group.maxFailedTimes.value_or(kDefaultFailureLimit);
  auto measured = [&](const std::string& member) -> std::optional<std::int64_t> {
    auto it = latencies.find(member);
    return it == latencies.end() ? std::nullopt : it->second;
  };
  if (group.members.empty()) return;
  std::size_t index = group.selected >= 0 && static_cast<std::size_t>(group.selected) < group.members.size()
                          ? static_cast<std::size_t>(group.selected)
                          : 0;
  const std::string& current = group.members[index];
  std::optional<std::string> pick;
  if (group.type == PolicyGroup::GroupType::urlTest) {
    std::vector<std::pair<std::int64_t, std::string>> candidates;
    for (const auto& member : group.members)
      if (auto ms = measured(member); ms && isHealthy(member, state, limit)) candidates.emplace_back(*ms, member);
    if (candidates.empty()) return;
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const auto& best = candidates.front();
    auto currentMs = measured(current);
    if (currentMs && isHealthy(current, state, limit)) {
      if (best.first + group.tolerance.value_or(0) < *currentMs) pick = best.second;
    } else {
      pick = best.second;
    }
  } else {
    for (const auto& member : group.members)
      if (measured(member) && isHealthy(member, state, limit)) {
        pick = member;
        break;
      }
  }
  if (pick && *pick != current) store_.selectMember(group.tag, *pick);
}

}  // namespace vindle::vpn
