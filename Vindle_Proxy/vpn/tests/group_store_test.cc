#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <future>

#include "probe/latency_probe.h"
#include "support/unique_fd.h"

#include "testing/fake_clock.h"
#include "testing/manual_executor.h"
#include "vpn/groups/group_probe_scheduler.h"
#include "vpn/groups/group_store.h"

namespace vindle::vpn {
namespace {

using namespace std::chrono_literals;
using Type = PolicyGroup::GroupType;

// Probe calls wait here until the test runs them, one at a time.
class ProbeQueue final : public Executor {
 public:
  void post(Task task) override { tasks.push_back(std::move(task)); }
  TimerId postAfter(Duration, Task task) override {
    post(std::move(task));
    return 0;
  }
  void cancel(TimerId) override {}
  bool runOne() {
    if (tasks.empty()) return false;
    Task task = std::move(tasks.front());
    tasks.pop_front();
    task();
    return true;
  }
  std::deque<Task> tasks;
};

class FakeBackend final : public GroupBackend {
 public:
  Snapshot load() override {
    Snapshot s = snapshot;
    for (auto& g : s.groups) {
      auto it = selections.find(g.tag);
      if (it == selections.end()) continue;
      auto m = std::find(g.members.begin(), g.members.end(), it->second);
      if (m != g.members.end()) g.selected = m - g.members.begin();
    }
    return s;
  }
  bool storeProfileSelection(const std::string& group, const std::string& member) override {
    if (!profileActive || refuses) return false;
    selections[group] = member;
    stored.push_back("profile:" + group + "=" + member);
    return true;
  }
  bool storeConfSelection(const std::string& group, const std::string& member) override {
    if (refuses) return false;
    selections[group] = member;
    stored.push_back("conf:" + group + "=" + member);
    return true;
  }
  Snapshot snapshot;
  bool profileActive = true;
  bool refuses = false;  // the file cannot be written
  std::map<std::string, std::string> selections;
  std::vector<std::string> stored;
};

ProxyServer server(const std::string& name, int port, std::string host = "127.0.0.1") {
  ProxyServer s;
  s.name = name;
  s.host = std::move(host);
  s.port = port;
  return s;
}

PolicyGroup group(const std::string& tag, Type type, std::vector<std::string> members) {
  PolicyGroup g;
  g.tag = tag;
  g.type = type;
  g.members = std::move(members);
  return g;
}

RoutingRule ruleTo(const std::string& policy) {
  RoutingRule r;
  r.type = RuleType::final;
  r.policy = RulePolicy::custom(policy);
  return r;
}

class GroupsTest : public ::testing::Test {
 protected:
  void make() {
    GroupStore::Hooks hooks;
    hooks.selectionChanged = [this](const std::string& g) { announced.push_back(g); };
    hooks.toast = [this](const std::string& t) { toasts.push_back(t); };
    hooks.changed = [this] {
      if (!store) return;
      auto p = store->benchmarkProgress();
      if (progress.empty() || progress.back() != p) progress.push_back(p);
    };
    store = std::make_unique<GroupStore>(
        backend, main, probes,
        [this](const std::string&, int port) -> std::optional<std::int64_t> {
          auto it = answers.find(port);
          if (it == answers.end()) return std::nullopt;
          return it->second;
        },
        clock, hooks);
  }
  // Runs probes and the main thread's work until both are idle.
  void settle() {
    do main.runPending();
    while (probes.runOne());
    main.runPending();
  }
  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor main{clock};
  ProbeQueue probes;
  FakeBackend backend;
  std::map<int, std::int64_t> answers;  // port -> ms; absent ports fail
  std::unique_ptr<GroupStore> store;
  std::vector<std::string> announced, toasts;
  std::vector<std::optional<GroupStore::Progress>> progress;
};

TEST_F(GroupsTest, FortyMembersNeverHaveMoreThanSixteenProbesOpen) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) {
    names.push_back("m" + std::to_string(i));
    backend.snapshot.servers.push_back(server(names.back(), 1000 + i));
    answers[1000 + i] = i;
  }
  backend.snapshot.source = GroupSource::profile;
  make();
  bool finished = false;
  store->probeMembers(names, [&] { finished = true; });
  std::size_t most = 0;
  while (!probes.tasks.empty()) {
    most = std::max(most, probes.tasks.size());
    probes.runOne();
    main.runPending();
  }
  EXPECT_EQ(most, 16u);
  EXPECT_TRUE(finished);
  std::vector<std::optional<GroupStore::Progress>> expected;
  for (int i = 0; i <= 40; ++i) expected.push_back(GroupStore::Progress{i, 40});
  expected.push_back(std::nullopt);
  EXPECT_EQ(progress, expected);
  EXPECT_EQ(store->latencies().size(), 40u);
  EXPECT_EQ(store->latencies().at("m39"), 39);
  EXPECT_TRUE(store->probing().empty());
}

TEST_F(GroupsTest, OverlappingRunsKeepTheirOwnMembersAndProgress) {
  for (int i = 0; i < 5; ++i) backend.snapshot.servers.push_back(server("s" + std::to_string(i), 2000 + i));
  make();
  store->probeMembers({"s0", "s1", "s2"});
  store->probeMembers({"s3", "s4"});
  EXPECT_EQ(store->probing(), (std::set<std::string>{"s0", "s1", "s2", "s3", "s4"}));
  EXPECT_EQ(store->benchmarkProgress(), (GroupStore::Progress{0, 5}));
  for (int i = 0; i < 3; ++i) {  // the first run's three probes were queued first
    probes.runOne();
    main.runPending();
  }
  EXPECT_EQ(store->probing(), (std::set<std::string>{"s3", "s4"})) << "the second run is still under way";
  EXPECT_EQ(store->benchmarkProgress(), (GroupStore::Progress{0, 2}));
  settle();
  EXPECT_FALSE(store->benchmarkProgress());
  EXPECT_TRUE(store->probing().empty());
  EXPECT_EQ(store->latencies().size(), 5u);
  EXPECT_FALSE(store->latencies().at("s0")) << "a failed probe leaves an entry without a number";
}

TEST_F(GroupsTest, LatenciesReachObserversInBatches) {
  backend.snapshot.servers = {server("a", 1), server("b", 2), server("c", 3)};
  answers = {{1, 10}, {2, 20}, {3, 30}};
  make();
  store->probeMembers({"a", "b", "c"});
  probes.runOne();
  main.runPending();
  EXPECT_TRUE(store->latencies().empty()) << "the first result waits for the batch";
  main.advance(GroupStore::kFlushDelay);
  EXPECT_EQ(store->latencies().size(), 1u);
  settle();
  EXPECT_EQ(store->latencies().size(), 3u) << "the end of the run merges at once";
  EXPECT_TRUE(store->server("b"));
  EXPECT_FALSE(store->server("zz"));
}

TEST_F(GroupsTest, PicksAreStoredByTheSourcesPathAndAnnounced) {
  backend.snapshot.source = GroupSource::conf;
  backend.snapshot.groups = {group("G", Type::select, {"A", "B"})};
  make();
  EXPECT_TRUE(store->selectMember("G", "B"));
  EXPECT_EQ(backend.stored, (std::vector<std::string>{"conf:G=B"}));
  EXPECT_EQ(store->group("G")->selected, 1);
  EXPECT_TRUE(toasts.empty()) << "an automatic pick shows no toast";
  EXPECT_TRUE(store->selectMemberWithToast("G", "A"));
  EXPECT_EQ(toasts, (std::vector<std::string>{"G \u2192 A"}));
  EXPECT_EQ(announced, (std::vector<std::string>{"G", "G"}));

  backend.snapshot.source = GroupSource::profile;
  backend.profileActive = false;
  store->reload();
  EXPECT_FALSE(store->selectMemberWithToast("G", "B"));
  EXPECT_EQ(backend.stored.size(), 2u) << "no active profile: nothing at all";
  EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(GroupsTest, AnOverrideExpiresAfterTheLastDurationAndKeepsItsMember) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.groups = {group("G", Type::select, {"A", "B", "C"})};
  make();
  ASSERT_TRUE(store->applyOverride("G", "B", 10));
  main.advance(5min);
  ASSERT_TRUE(store->applyOverride("G", "C", 10));
  main.advance(6min);
  ASSERT_TRUE(store->temporaryOverride());
  EXPECT_EQ(store->temporaryOverride()->member, "C");
  main.advance(5min);
  EXPECT_FALSE(store->temporaryOverride());
  EXPECT_EQ(store->group("G")->selected, 2);
}

// A pick the store cannot write, by each road and source: false, nothing
// announced, no toast, the stored member shown, and no override record (an
// earlier one stays as it was).
TEST_F(GroupsTest, ARefusedPickChangesNothing) {
  enum class Road { user, automatic, override };
  const struct {
    const char* name;
    GroupSource source;
    Road road;
  } cases[] = {
      {"conf, the user's pick", GroupSource::conf, Road::user},
      {"conf, an automatic pick", GroupSource::conf, Road::automatic},
      {"conf, an override", GroupSource::conf, Road::override},
      {"profile, the user's pick", GroupSource::profile, Road::user},
      {"profile, an automatic pick", GroupSource::profile, Road::automatic},
      {"profile, an override", GroupSource::profile, Road::override},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    backend = FakeBackend();
    announced.clear();
    toasts.clear();
    backend.snapshot.source = c.source;
    backend.snapshot.groups = {group("G", Type::select, {"A", "B", "C"})};
    make();
    ASSERT_TRUE(store->applyOverride("G", "B", 30));
    announced.clear();
    toasts.clear();
    backend.refuses = true;
    bool stored = true;
    switch (c.road) {
      case Road::user: stored = store->selectMemberWithToast("G", "C"); break;
      case Road::automatic: stored = store->selectMember("G", "C"); break;
      case Road::override: stored = store->applyOverride("G", "C", 10); break;
    }
    EXPECT_FALSE(stored);
    EXPECT_TRUE(announced.empty());
    EXPECT_TRUE(toasts.empty());
    EXPECT_EQ(store->group("G")->selected, 1) << "the stored member stays shown";
    ASSERT_TRUE(store->temporaryOverride());
    EXPECT_EQ(store->temporaryOverride()->member, "B");
    main.advance(11min);
    EXPECT_TRUE(store->temporaryOverride()) << "the earlier override keeps its own expiry";
    main.advance(20min);
    EXPECT_FALSE(store->temporaryOverride());
    store.reset();
  }
}

class SchedulerTest : public GroupsTest {
 protected:
  void makeScheduler() {
    make();
    scheduler = std::make_unique<GroupProbeScheduler>(*store, main, clock);
  }
  void pass() {
    bool ended = false;
    scheduler->tick([&] { ended = true; });
    settle();
    ASSERT_TRUE(ended);
  }
  std::unique_ptr<GroupProbeScheduler> scheduler;
};

// The engine's reports, step by step: a dead member's failed probe, the
// fallback's pick moving to the first member that passes, a benchmark of
// the store's own kept until the engine probes that member again, and the
// stored pick back once the tunnel is down. Nothing is stored meanwhile.
TEST_F(SchedulerTest, TheStoreFollowsTheEnginesPicksAndProbeResults) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("dead", 1), server("live", 2), server("spare", 3)};
  backend.snapshot.groups = {group("Safe", Type::fallback, {"dead", "live", "spare"}),
                             group("Hand", Type::select, {"live", "spare"})};
  makeScheduler();
  auto current = [&](const std::string& tag) {
    const PolicyGroup* g = store->group(tag);
    return g->members.at(g->selected >= 0 ? static_cast<std::size_t>(g->selected) : 0);
  };
  auto latency = [&](const std::string& m) -> std::string {
    auto it = store->latencies().find(m);
    if (it == store->latencies().end()) return "none";
    return it->second ? std::to_string(*it->second) : "failed";
  };
  struct Step {
    const char* name;
    std::vector<EngineGroup> report;
    std::string safe, hand, dead, live;
  };
  const std::vector<Step> steps = {
      {"not probed yet", {{"Safe", "fallback", "dead", {{"dead", -1}, {"live", -1}, {"spare", -1}}}},
       "dead", "live", "none", "none"},
      {"the dead member fails: the pick moves",
       {{"Safe", "fallback", "live", {{"dead", -2}, {"live", 35}, {"spare", 60}}},
        {"Hand", "select", "spare", {{"live", -1}, {"spare", -1}}}},
       "live", "live", "failed", "35"},
      {"the same report again changes nothing", {{"Safe", "fallback", "live", {{"dead", -2}, {"live", 35}}}},
       "live", "live", "failed", "35"},
      {"the dead member comes back", {{"Safe", "fallback", "dead", {{"dead", 20}, {"live", 35}}}},
       "dead", "live", "20", "35"},
  };
  for (const auto& step : steps) {
    store->followEngine(step.report);
    EXPECT_EQ(current("Safe"), step.safe) << step.name;
    EXPECT_EQ(current("Hand"), step.hand) << step.name << ": a select group keeps the stored pick";
    EXPECT_EQ(latency("dead"), step.dead) << step.name;
    EXPECT_EQ(latency("live"), step.live) << step.name;
  }
  EXPECT_TRUE(store->engineDecides("Safe"));
  EXPECT_FALSE(store->engineDecides("Hand"));
  // The scheduler leaves the engine's group alone: nothing probed or stored.
  scheduler->start();
  settle();
  EXPECT_TRUE(backend.stored.empty());
  EXPECT_EQ(current("Safe"), "dead");
  // A benchmark of the store's own shows until the engine measures anew.
  answers = {{2, 7}};
  store->benchmarkAll();
  settle();
  EXPECT_EQ(latency("live"), "7");
  store->followEngine({{"Safe", "fallback", "dead", {{"dead", 20}, {"live", 35}}}});
  EXPECT_EQ(latency("live"), "7") << "an unchanged engine result does not undo a newer run";
  store->followEngine({{"Safe", "fallback", "dead", {{"dead", 20}, {"live", 41}}}});
  EXPECT_EQ(latency("live"), "41");
  // Down: the stored pick shows again, and the scheduler decides again.
  store->forgetEngine();
  EXPECT_EQ(current("Safe"), "dead");
  EXPECT_FALSE(store->engineDecides("Safe"));
  EXPECT_TRUE(backend.stored.empty());
}

// The program stores an engine pick that differs from the stored one, once,
// announced like any pick (the running tunnel reloads and keeps its probe
// results); a select group's stored pick is left alone.
TEST_F(GroupsTest, TheEnginesPickIsStoredOncePerPick) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("dead", 1), server("live", 2)};
  backend.snapshot.groups = {group("Safe", Type::fallback, {"dead", "live"}),
                             group("Hand", Type::select, {"dead", "live"})};
  make();
  const std::vector<EngineGroup> report = {{"Safe", "fallback", "live", {{"dead", -2}, {"live", 30}}},
                                           {"Hand", "select", "live", {}}};
  store->followEngine(report, true);
  EXPECT_EQ(backend.stored, std::vector<std::string>{"profile:Safe=live"});
  EXPECT_EQ(announced, std::vector<std::string>{"Safe"});
  EXPECT_TRUE(toasts.empty());
  store->followEngine(report, true);
  EXPECT_EQ(backend.stored.size(), 1u) << "stored already";
  // A pick the store refuses (no active profile) is tried once, not on every poll.
  backend.profileActive = false;
  const std::vector<EngineGroup> back = {{"Safe", "fallback", "dead", {{"dead", 20}, {"live", 30}}}};
  store->followEngine(back, true);
  store->followEngine(back, true);
  EXPECT_EQ(backend.stored.size(), 1u);
  EXPECT_EQ(announced.size(), 1u);
}

TEST(EngineGroups, StatisticsRepliesAreRead) {
  auto groups = engineGroupsFromStats(
      R"({"txBytes":1,"groups":[{"name":"Auto","type":"fallback","pick":"b","members":[{"name":"a","latency":-2},)"
      R"({"name":"b","latency":31},{"name":7},{"name":"c","latency":"x"}]},{"type":"select"},)"
      R"({"name":"Spread","type":"load-balance","members":[]}]})");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0], (EngineGroup{"Auto", "fallback", "b", {{"a", -2}, {"b", 31}, {"c", -1}}}));
  EXPECT_EQ((*groups)[1], (EngineGroup{"Spread", "load-balance", std::nullopt, {}}));
  for (const char* none : {R"({"txBytes":1})", "", "not json", "[1]", R"({"groups":{}})"})
    EXPECT_FALSE(engineGroupsFromStats(none)) << none;
}

TEST_F(SchedulerTest, EvaluationPicksByLatencyToleranceHealthAndOrder) {
  struct Case {
    const char* name;
    Type type;
    std::optional<std::int64_t> tolerance;
    std::optional<std::int64_t> maxFailedTimes;
    std::map<int, std::int64_t> answers;  // A=1, B=2, C=3
    std::string expected;
  };
  for (const auto& c : std::vector<Case>{
           {"tolerance 50 keeps A (90+50 is not below 120)", Type::urlTest, 50, {}, {{1, 120}, {2, 90}}, "A"},
           {"tolerance 20 switches to B", Type::urlTest, 20, {}, {{1, 120}, {2, 90}}, "B"},
           {"no tolerance switches to B", Type::urlTest, {}, {}, {{1, 120}, {2, 90}}, "B"},
           {"current failed: the best healthy one", Type::urlTest, 50, {}, {{2, 300}, {3, 200}}, "C"},
           {"maxFailedTimes 0: no member is healthy", Type::urlTest, {}, 0, {{2, 10}}, "A"},
           {"fallback: first healthy in order", Type::fallback, {}, {}, {{2, 300}, {3, 10}}, "B"},
           {"fallback: nothing measured keeps the current", Type::fallback, {}, {}, {}, "A"},
       }) {
    backend = FakeBackend();
    backend.snapshot.source = GroupSource::profile;
    backend.snapshot.servers = {server("A", 1), server("B", 2), server("C", 3)};
    auto g = group("G", c.type, {"A", "B", "C"});
    g.tolerance = c.tolerance;
    g.maxFailedTimes = c.maxFailedTimes;
    backend.snapshot.groups = {g};
    answers = c.answers;
    makeScheduler();
    scheduler->start();
    settle();
    const PolicyGroup* now = store->group("G");
    EXPECT_EQ(now->members[static_cast<std::size_t>(now->selected)], c.expected) << c.name;
    scheduler.reset();
    store.reset();
  }
}

TEST_F(SchedulerTest, FailureCountsComeAndGoAndFallbackReturnsToTheFirst) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("A", 1), server("B", 2), server("C", 3)};
  auto g = group("F", Type::fallback, {"A", "B", "C"});
  backend.snapshot.groups = {g};
  answers = {{2, 50}};
  makeScheduler();
  scheduler->start();
  settle();
  EXPECT_EQ(store->group("F")->selected, 1);
  EXPECT_EQ(scheduler->states().at("F").failures.at("A"), 1);
  main.advance(285s);
  settle();
  EXPECT_EQ(scheduler->states().at("F").failures.at("A"), 1) << "not due before its interval";
  answers = {{1, 70}, {2, 50}};
  main.advance(15s);  // the pass at which 300 s have passed
  settle();
  EXPECT_EQ(scheduler->states().at("F").failures.at("A"), 0);
  EXPECT_EQ(store->group("F")->selected, 0);
  EXPECT_EQ(announced, (std::vector<std::string>{"F", "F"}));
}

TEST_F(SchedulerTest, LazyGroupsAreProbedOnlyWhileTheRulesReachThem) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("A", 1), server("B", 2)};
  auto auto_ = group("Auto", Type::urlTest, {"A", "B"});
  auto_.interval = 60;
  backend.snapshot.groups = {group("Proxy", Type::select, {"Auto", "DIRECT"}), auto_};
  answers = {{1, 100}, {2, 10}};
  makeScheduler();
  scheduler->start();
  settle();
  EXPECT_FALSE(scheduler->states().count("Auto")) << "no rule uses it: never due";
  EXPECT_TRUE(scheduler->usage().empty());

  backend.snapshot.rules = {ruleTo("Proxy")};  // the next pass reads the configuration afresh
  main.advance(15s);
  settle();
  ASSERT_TRUE(scheduler->states().count("Auto")) << "reached through Proxy";
  EXPECT_TRUE(scheduler->usage().count("Proxy"));
  EXPECT_EQ(store->group("Auto")->selected, 1);
  EXPECT_EQ(scheduler->states().at("Auto").lastRun, Date::now(clock));
  main.advance(45s);
  settle();
  EXPECT_NE(scheduler->states().at("Auto").lastRun, Date::now(clock)) << "not again before 60 s";
  main.advance(15s);
  settle();
  EXPECT_EQ(scheduler->states().at("Auto").lastRun, Date::now(clock));
}

TEST_F(SchedulerTest, SuspendingLetsAPassFinishAndStopsTheLoop) {
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("A", 1), server("B", 2)};
  backend.snapshot.groups = {group("U", Type::urlTest, {"A", "B"})};
  answers = {{1, 100}, {2, 10}};
  makeScheduler();
  scheduler->start();
  main.runPending();  // the pass starts: its probes are open
  EXPECT_TRUE(scheduler->isRunning());
  scheduler->suspend();
  settle();
  EXPECT_FALSE(scheduler->isRunning());
  EXPECT_EQ(store->group("U")->selected, 1) << "the pass under way made its pick";
  auto last = scheduler->lastRunAt();
  main.advance(900s);
  settle();
  EXPECT_EQ(scheduler->lastRunAt(), last);
  EXPECT_TRUE(probes.tasks.empty());
  // A select group is never probed.
  backend.snapshot.groups = {group("S", Type::select, {"A", "B"})};
  store->reload();
  scheduler->start();
  settle();
  EXPECT_FALSE(scheduler->states().count("S"));
}

// A listening loopback socket on a free port, and a port with nobody on it.
std::pair<UniqueFd, int> loopbackListener() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(fd.get(), 16);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return {std::move(fd), ntohs(address.sin_port)};
}

TEST(GroupStoreProbes, RealLoopbackListenersAndAClosedPort) {
  auto [open, openPort] = loopbackListener();
  int closedPort = 0;
  {
    auto [gone, port] = loopbackListener();
    closedPort = port;
  }
  FakeBackend backend;
  backend.snapshot.source = GroupSource::profile;
  backend.snapshot.servers = {server("up", openPort), server("down", closedPort), server("nowhere", 1, "")};
  backend.snapshot.groups = {group("U", Type::urlTest, {"down", "up", "nowhere"})};
  SerialQueue main("com.tassowe.vindleproxy.test.groups");
  ThreadPerTaskExecutor probes;
  std::unique_ptr<GroupStore> store;
  std::unique_ptr<GroupProbeScheduler> scheduler;
  std::promise<void> passed;
  main.sync([&] {
    store = std::make_unique<GroupStore>(backend, main, probes, [](const std::string& host, int port) {
      return probe::LatencyProbe::tcpLatency(host, port, probe::Seconds(5.0));
    });
    scheduler = std::make_unique<GroupProbeScheduler>(*store, main);
    // A pass's two steps for this group: probe its members, then evaluate.
    store->probeMembers(store->group("U")->members, [&] {
      scheduler->evaluate(*store->group("U"));
      passed.set_value();
    });
  });
  passed.get_future().wait();
  main.sync([&] {
    ASSERT_TRUE(store->latencies().count("up"));
    EXPECT_TRUE(store->latencies().at("up").has_value());
    EXPECT_FALSE(store->latencies().at("down").has_value());
    EXPECT_FALSE(store->latencies().at("nowhere").has_value());
    EXPECT_EQ(store->group("U")->members[static_cast<std::size_t>(store->group("U")->selected)], "up");
    scheduler.reset();
    store.reset();
  });
}

}  // namespace
}  // namespace vindle::vpn
