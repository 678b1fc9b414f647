#include "vpn/groups/group_store.h"

#include <algorithm>
#include <thread>

#include "storage/app_logger.h"
#include "support/named_value.h"

namespace vindle::vpn {

std::string_view rawValue(GroupSource source) {
  constexpr std::array<std::string_view, 3> kNames = {"none", "profile", "conf"};  // by the enumerators' numbers
  return nameAt(kNames, source, kNames[0]);
}

GroupStore::GroupStore(GroupBackend& backend, Executor& main, Executor& probes, LatencyProbe probe,
                       const Clock& clock, Hooks hooks)
    : backend_(backend),
      main_(main),
      probes_(probes),
      probe_(std::move(probe)),
      clock_(clock),
      hooks_(std::move(hooks)),
      self_(std::make_shared<GroupStore*>(this)) {
  reload();
}

GroupStore::~GroupStore() {
  *self_ = nullptr;
  if (flushTimer_) main_.cancel(*flushTimer_);
  if (overrideTimer_) main_.cancel(*overrideTimer_);
}

void GroupStore::notify() {
  if (hooks_.changed) hooks_.changed();
}

void GroupStore::reload() {
  GroupBackend::Snapshot snapshot = backend_.load();
  source_ = snapshot.source;
  servers_ = std::move(snapshot.servers);
  rules_ = std::move(snapshot.rules);
  groups_ = std::move(snapshot.groups);
  storedPicks_.clear();
  for (const auto& g : groups_) {
    if (g.members.empty()) continue;
    const auto index = g.selected >= 0 && static_cast<std::size_t>(g.selected) < g.members.size()
                           ? static_cast<std::size_t>(g.selected)
                           : std::size_t{0};
    storedPicks_[g.tag] = g.members[index];
  }
  applyEnginePicks();
  notify();
}

namespace {

bool automatic(PolicyGroup::GroupType type) {
  return type == PolicyGroup::GroupType::urlTest || type == PolicyGroup::GroupType::fallback;
}

}  // namespace

void GroupStore::applyEnginePicks() {
  for (auto& g : groups_) {
    if (!automatic(g.type)) continue;
    auto pick = enginePicks_.find(g.tag);
    if (pick == enginePicks_.end()) continue;
    auto member = std::find(g.members.begin(), g.members.end(), pick->second);
    if (member != g.members.end()) g.selected = member - g.members.begin();
  }
}

void GroupStore::followEngine(const std::vector<EngineGroup>& groups, bool storePicks) {
  bool changed = false;
  std::map<std::string, std::string> picks;
  for (const auto& reported : groups) {
    if (reported.pick) picks[reported.name] = *reported.pick;
    for (const auto& [member, raw] : reported.members) {
      if (raw <= 0 && raw != kEngineProbeFailed) continue;  // not measured by the engine
      std::optional<std::int64_t> value;
      if (raw > 0) value = raw;
      auto seen = engineLatencies_.find(member);
      if (seen != engineLatencies_.end() && seen->second == value) continue;
      engineLatencies_[member] = value;
      latencies_[member] = value;
      changed = true;
    }
  }
  if (picks != enginePicks_) {
    enginePicks_ = std::move(picks);
    reload();  // the stored picks again, the engine's over them; notifies
    changed = false;
  }
  if (storePicks) {
    const std::map<std::string, std::string> engine = enginePicks_;
    for (const auto& [tag, pick] : engine) {
      const PolicyGroup* g = group(tag);
      if (g == nullptr || !automatic(g->type)) continue;
      if (std::find(g->members.begin(), g->members.end(), pick) == g->members.end()) continue;
      auto stored = storedPicks_.find(tag);
      if (stored != storedPicks_.end() && stored->second == pick) continue;
      auto tried = storeTried_.find(tag);
      if (tried != storeTried_.end() && tried->second == pick) continue;  // refused once: not every poll
      storeTried_[tag] = pick;
      selectMember(tag, pick);  // stored, reloaded (notifies), announced
      changed = false;
    }
  }
  if (changed) notify();
}

void GroupStore::forgetEngine() {
  engineLatencies_.clear();
  storeTried_.clear();
  if (enginePicks_.empty()) return;
  enginePicks_.clear();
  reload();
}

bool GroupStore::engineDecides(const std::string& tag) const {
  const PolicyGroup* g = group(tag);
  return g != nullptr && automatic(g->type) && enginePicks_.count(tag) != 0;
}

std::vector<PolicyGroup> GroupStore::visibleGroups() const {
  std::vector<PolicyGroup> out;
  for (const auto& g : groups_)
    if (!g.hidden) out.push_back(g);
  return out;
}

const PolicyGroup* GroupStore::group(const std::string& tag) const {
  for (const auto& g : groups_)
    if (g.tag == tag) return &g;
  return nullptr;
}

const ProxyServer* GroupStore::server(const std::string& name) const {
  for (const auto& s : servers_)
    if (s.name == name) return &s;
  return nullptr;
}

std::set<std::string> GroupStore::probing() const {
  std::set<std::string> out;
  for (const auto& [id, run] : runs_)
    for (const auto& s : run.targets) out.insert(s.name);
  return out;
}

std::optional<GroupStore::Progress> GroupStore::benchmarkProgress() const {
  if (runs_.empty()) return std::nullopt;
  Progress sum;
  for (const auto& [id, run] : runs_) {
    sum.done += run.completed;
    sum.total += static_cast<int>(run.targets.size());
  }
  return sum;
}

bool GroupStore::selectConfMember(const std::string& group, const std::string& member) {
  if (!backend_.storeConfSelection(group, member)) {
    reload();  // the screens show the stored pick again
    return false;
  }
  reload();
  if (hooks_.selectionChanged) hooks_.selectionChanged(group);
  return true;
}

bool GroupStore::storePick(const std::string& group, const std::string& member) {
  if (source_ == GroupSource::conf) return selectConfMember(group, member);
  if (!backend_.storeProfileSelection(group, member)) {
    reload();
    return false;
  }
  reload();
  if (hooks_.selectionChanged) hooks_.selectionChanged(group);
  return true;
}

bool GroupStore::selectMember(const std::string& group, const std::string& member) {
  if (storePick(group, member)) return true;
  storage::AppLogger::error("groups: the automatic pick " + member + " of the group " + group +
                                " could not be stored; the group keeps its stored member",
                            storage::AppLogger::storage);
  return false;
}

bool GroupStore::selectMemberWithToast(const std::string& group, const std::string& member) {
  if (!storePick(group, member)) return false;
  if (hooks_.toast) hooks_.toast(group + " \u2192 " + member);
  return true;
}

bool GroupStore::applyOverride(const std::string& group, const std::string& member, int minutes) {
  const auto duration = std::chrono::minutes(std::max(minutes, 0));
  const Date expiresAt = Date::fromReferenceSeconds(Date::now(clock_).referenceSeconds() +
                                                    static_cast<double>(duration.count()) * 60);
  // The pick first: a record that names a member the store never took
  // would tell of an override that is not in force.
  if (!selectMemberWithToast(group, member)) return false;
  override_ = GroupOverride{group, member, expiresAt};
  notify();
  if (overrideTimer_) main_.cancel(*overrideTimer_);
  std::weak_ptr<GroupStore*> weak = self_;
  overrideTimer_ = main_.postAfter(duration, [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    GroupStore& store = **self;
    store.overrideTimer_.reset();
    // Only the record ends: the member picked stays the group's selection.
    store.override_.reset();
    store.notify();
  });
  return true;
}

void GroupStore::clearOverride() {
  if (overrideTimer_) main_.cancel(*overrideTimer_);
  overrideTimer_.reset();
  override_.reset();
  notify();
}

void GroupStore::probeMembers(const std::vector<std::string>& names, std::function<void()> done) {
  Run run;
  for (const auto& name : names)
    if (const ProxyServer* s = server(name)) run.targets.push_back(*s);
  if (run.targets.empty()) {
    if (done) main_.post(std::move(done));
    return;
  }
  run.done = std::move(done);
  std::uint64_t id = nextRun_++;
  std::size_t first = std::min<std::size_t>(run.targets.size(), kMaxOpenProbes);
  runs_.emplace(id, std::move(run));
  notify();
  for (std::size_t i = 0; i < first; ++i) startProbe(id);
}

void GroupStore::startProbe(std::uint64_t runID) {
  Run& run = runs_.at(runID);
  const ProxyServer& target = run.targets[run.started++];
  std::weak_ptr<GroupStore*> weak = self_;
  Executor& main = main_;
  probes_.post([weak, &main, runID, probe = probe_, name = target.name, host = target.host,
                port = static_cast<int>(target.port)] {
    std::optional<std::int64_t> ms;
    if (!host.empty() && probe) ms = probe(host, port);
    main.post([weak, runID, name, ms] {
      auto self = weak.lock();
      if (self && *self) (*self)->onResult(runID, name, ms);
    });
  });
}

void GroupStore::onResult(std::uint64_t runID, const std::string& name, std::optional<std::int64_t> ms) {
  auto it = runs_.find(runID);
  if (it == runs_.end()) return;
  Run& run = it->second;
  pendingLatencies_[name] = ms;
  ++run.completed;
  if (!flushTimer_) {
    std::weak_ptr<GroupStore*> weak = self_;
    flushTimer_ = main_.postAfter(kFlushDelay, [weak] {
      auto self = weak.lock();
      if (!self || !*self) return;
      (*self)->flushTimer_.reset();
      (*self)->flushLatencies();
    });
  }
  if (run.started < run.targets.size()) startProbe(runID);
  notify();
  if (static_cast<std::size_t>(run.completed) < run.targets.size()) return;
  auto done = std::move(run.done);
  runs_.erase(it);
  flushLatencies();
  notify();
  if (done) done();
}

void GroupStore::flushLatencies() {
  if (flushTimer_) {
    main_.cancel(*flushTimer_);
    flushTimer_.reset();
  }
  if (pendingLatencies_.empty()) return;
  for (auto& [name, value] : pendingLatencies_) latencies_[name] = value;
  pendingLatencies_.clear();
  notify();
}

void GroupStore::benchmarkAll(std::function<void()> done) {
  std::set<std::string> unique;
  for (const auto& g : groups_) unique.insert(g.members.begin(), g.members.end());
  probeMembers(std::vector<std::string>(unique.begin(), unique.end()), std::move(done));
}

ThreadPerTaskExecutor::~ThreadPerTaskExecutor() {
  std::vector<Worker> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& w : workers) w.thread.join();
}

void ThreadPerTaskExecutor::post(Task task) {
  std::lock_guard lock(mutex_);
  // Finished threads are joined as new ones start, so the list stays short.
  std::erase_if(workers_, [](Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back({std::thread([task = std::move(task), finished] {
                        task();
                        finished->store(true);
                      }),
                      finished});
}

TimerId ThreadPerTaskExecutor::postAfter(Duration, Task task) {
  post(std::move(task));
  return 0;
}

}  // namespace vindle::vpn
