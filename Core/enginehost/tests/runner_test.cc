// The runner over a bridge on a recording engine.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "enginehost/engine_runner.h"
#include "support/json.h"
#include "fake_engine.h"

namespace vindle::enginehost {
namespace {

using testing::FakeEngineLibrary;
using testing::NoIPv6Network;

class RecordingFetcher final : public SubscriptionFetcher {
 public:
  std::mutex mutex;
  std::vector<std::string> urls;
  std::vector<ProxyServer> servers;
  Result fetch(const std::string& url) override {
    std::lock_guard lock(mutex);
    urls.push_back(url);
    return {servers, std::nullopt};
  }
};

ProxyServer server(const std::string& host, std::int64_t port) {
  ProxyServer s;
  s.host = host;
  s.port = port;
  return s;
}

class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() {
    BridgeServices bridgeServices;
    bridgeServices.fileLog = [this](std::string_view m, std::string_view) { note(m); };
    bridgeServices.network = std::make_shared<NoIPv6Network>();
    bridge = std::make_unique<NativeCoreBridge>(library, bridgeServices);
    RunnerServices s;
    s.fileLog = [this](std::string_view m, std::string_view level) { note(m, level); };
    s.systemLog = [this](std::string_view m, std::string_view level) { note(m, level); };
    s.subscriptions = [this] {
      std::lock_guard lock(mutex);
      return subscriptions;
    };
    s.servers = [this] { return stored; };
    s.appendServer = [this](const ProxyServer& p) {
      if (refuseServerWrites) return false;
      stored.push_back(p);
      ++appended;
      return true;
    };
    // A store of the subscriptions that takes their changes unless refusing.
    s.updateSubscription = [this](const Subscription& sub) {
      std::lock_guard lock(mutex);
      if (refuseSubscriptionWrites) return false;
      updated.push_back(sub);
      for (auto& kept : subscriptions)
        if (kept.name == sub.name) kept = sub;
      return true;
    };
    s.subscriptionFetcher = fetcher;
    s.exportRootCADER = [] {
      return std::make_pair(std::vector<std::uint8_t>{1}, std::vector<std::uint8_t>{2});
    };
    runner = std::make_unique<EngineRunner>(*bridge, s);
  }
  ~RunnerTest() override {
    runner.reset();
    bridge.reset();
  }
  void note(std::string_view m, std::string_view level = "INFO") {
    std::lock_guard lock(mutex);
    lines.push_back(std::string(level) + ": " + std::string(m));
  }
  bool logged(std::string_view text) {
    std::lock_guard lock(mutex);
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  FakeEngineLibrary library;
  std::shared_ptr<RecordingFetcher> fetcher = std::make_shared<RecordingFetcher>();
  std::vector<Subscription> subscriptions;
  std::vector<ProxyServer> stored;
  std::vector<Subscription> updated;
  bool refuseSubscriptionWrites = false;
  bool refuseServerWrites = false;
  int appended = 0;
  std::mutex mutex;
  std::vector<std::string> lines;
  std::unique_ptr<NativeCoreBridge> bridge;
  std::unique_ptr<EngineRunner> runner;
};

TEST_F(RunnerTest, StartRunsTheEngineAndLogsTheLocalBackend) {
  EngineConfig config;
  runner->start(config, 11);
  EXPECT_TRUE(runner->isRunning());
  EXPECT_EQ(runner->tunFd(), 11);
  EXPECT_TRUE(logged("RUNNER-4: about to call NativeCoreBridge.start(DIRECT (local mode))"));
  EXPECT_TRUE(logged("Backend: DIRECT (local mode)"));
  runner->start(config, 12);
  EXPECT_TRUE(logged("RUNNER-1: engine still running from a previous session — restarting it"));
  EXPECT_EQ(library.state.freed, 1);
  runner->stop();
  EXPECT_FALSE(runner->isRunning());
  EXPECT_EQ(runner->tunFd(), -1);
}

// The traffic figures (the statistics reply's and the samples') count the
// engine's open flows while it runs, and none once it stopped.
TEST_F(RunnerTest, TrafficFiguresCountTheEnginesOpenFlows) {
  TrafficMonitor monitor;
  runner.reset();
  BridgeServices bridgeServices;
  bridgeServices.network = std::make_shared<NoIPv6Network>();
  bridgeServices.trafficMonitor = &monitor;
  bridge = std::make_unique<NativeCoreBridge>(library, bridgeServices);
  RunnerServices s;
  s.trafficMonitor = &monitor;
  s.subscriptionFetcher = fetcher;
  runner = std::make_unique<EngineRunner>(*bridge, s);
  library.state.statsLine = "conns=4 udp=1 mitm=0";
  EXPECT_EQ(monitor.snapshot().activeConnections, 0);
  runner->start(EngineConfig{}, 7);
  EXPECT_EQ(monitor.snapshot().activeConnections, 4);
  EXPECT_NE(NativeCoreBridge::statisticsJSON(monitor.snapshot()).find("\"activeConnections\":4}"), std::string::npos);
  library.state.statsLine = "conns=1 udp=0";
  EXPECT_EQ(monitor.currentSample().connectionCount, 1);
  runner->stop();
  EXPECT_EQ(monitor.snapshot().activeConnections, 0);
  runner->start(EngineConfig{}, 8);
  // The byte totals are read out at each snapshot, and a report of the loop
  // that is older than what was read counts nothing twice.
  const int engine = library.state.created - 1;
  library.state.trafficOf[engine] = {120, 1100};
  EXPECT_EQ(monitor.snapshot().rxBytes, 1100u);
  bridge->handleTraffic(100, 1000);
  library.state.trafficOf[engine] = {130, 1500};
  auto later = monitor.snapshot();
  EXPECT_EQ(later.txBytes, 130u);
  EXPECT_EQ(later.rxBytes, 1500u);
  runner.reset();  // the runner takes its source along: the last count stays
  EXPECT_EQ(monitor.snapshot().activeConnections, 1);
}

// The statistics reply carries the groups as the engine routes them, and
// nothing of them without groups or once stopped.
TEST_F(RunnerTest, StatisticsCarryTheEnginesGroups) {
  auto groupsOf = [&]() -> Json {
    auto json = parseJSON(runner->stats());
    return json && json->contains("groups") ? (*json)["groups"] : Json();
  };
  library.state.groupsText = R"({"groups":[{"name":"Auto","type":"fallback","pick":"b",)"
                             R"("members":[{"name":"a","latency":-2},{"name":"b","latency":31}]}]})";
  EXPECT_TRUE(groupsOf().is_null()) << "not running";
  runner->start(EngineConfig{}, 3);
  Json groups = groupsOf();
  ASSERT_TRUE(groups.is_array());
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["pick"], "b");
  EXPECT_EQ(groups[0]["members"][0]["latency"], -2);
  EXPECT_TRUE(parseJSON(runner->stats())->contains("txBytes"));
  for (const char* none : {R"({"groups":[]})", "", "{not json"}) {
    library.state.groupsText = none;
    EXPECT_TRUE(groupsOf().is_null()) << none;
  }
  // Too many to fit one reply: the hand-picked groups are left out, then all.
  auto many = [](const char* type, int count) {
    std::string text = R"({"groups":[)";
    for (int i = 0; i < count; ++i)
      text += std::string(i ? "," : "") + R"({"name":"G)" + std::to_string(i) + R"(","type":")" + type +
              R"(","members":[{"name":")" + std::string(200, 'm') + R"(","latency":-1}]})";
    return text + "]}";
  };
  library.state.groupsText = many("select", 400);
  library.state.groupsText.insert(library.state.groupsText.size() - 2,
                                  R"(,{"name":"Auto","type":"url-test","pick":"a","members":[]})");
  groups = groupsOf();
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]["name"], "Auto");
  library.state.groupsText = many("fallback", 400);
  EXPECT_TRUE(groupsOf().is_null());
  runner->stop();
}

TEST_F(RunnerTest, ReloadBeforeStartChangesNothing) {
  runner->reload(EngineConfig{});
  EXPECT_TRUE(logged("Cannot reload — no TUN fd available"));
  EXPECT_EQ(library.state.created, 0);
}

TEST_F(RunnerTest, RejectedReloadThrowsAndKeepsRunning) {
  runner->start(EngineConfig{}, 3);
  library.state.reloadResult = -1;
  EXPECT_THROW(runner->reload(EngineConfig{}), NativeCoreError);
  EXPECT_TRUE(runner->isRunning());
  EXPECT_TRUE(bridge->isRunning());
  EXPECT_EQ(library.state.created, 1);
}

TEST_F(RunnerTest, InterceptionWithoutHostsDecryptsAll) {
  EngineConfig config;
  config.mitmEnabled = true;
  runner->start(config, 3);
  EXPECT_TRUE(logged("[ENGINE] MitM CA installed (C-core decryption); hosts=ALL"));
  auto calls = library.state.snapshot();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "setMitMCA:set"), calls.end());
  runner->stopForExit();
  EXPECT_FALSE(runner->isRunning());
  EXPECT_TRUE(logged("EngineRunner stopped (exit path)"));
}

TEST_F(RunnerTest, SubscriptionCheckRefreshesOldHTTPSubscriptionsOnly) {
  Date now = Date::now();
  auto make = [&](std::string name, std::string url, std::optional<double> age, bool autoUpdate = true) {
    Subscription s;
    s.name = std::move(name);
    s.url = std::move(url);
    s.autoUpdate = autoUpdate;
    if (age) s.lastUpdated = Date::fromReferenceSeconds(now.referenceSeconds() - *age);
    return s;
  };
  subscriptions = {make("old", "https://sub.example/a", 90000), make("fresh", "https://sub.example/b", 3600),
                   make("never", "http://sub.example/c", std::nullopt), make("file", "file:///etc/passwd", std::nullopt),
                   make("manual", "https://sub.example/d", 90000, false)};
  stored = {server("known.example", 443)};
  fetcher->servers = {server("known.example", 443), server("new.example", 443), server("new.example", 443)};
  runner->start(EngineConfig{}, 3);  // the first check runs at once
  runner->drainBackgroundWork();
  {
    std::lock_guard lock(fetcher->mutex);
    EXPECT_THAT(fetcher->urls, ::testing::ElementsAre("https://sub.example/a", "http://sub.example/c"));
  }
  EXPECT_EQ(appended, 2) << "both new servers of the first fetch; known host and port skipped";
  ASSERT_EQ(updated.size(), 2u);
  EXPECT_TRUE(logged("Auto-update failed for file: only http and https subscription URLs are fetched"));
}

// A refresh whose subscription is not written is not done: it is logged as
// an error and not as an update, and the next check fetches it again.
TEST_F(RunnerTest, ARefreshThatIsNotWrittenIsTriedAgainAtTheNextCheck) {
  struct Case {
    const char* name;
    bool refused;
    std::size_t fetches;  // after two checks
    bool serverRefused = false;
    const char* failure = "the subscription could not be stored";
  };
  const Case cases[] = {{"written", false, 1},
                        {"refused", true, 2},
                        {"a server refused", true, 2, true, "a server could not be stored"}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    Subscription old;
    old.name = "old";
    old.url = "https://sub.example/a";
    old.autoUpdate = true;
    old.lastUpdated = Date::fromReferenceSeconds(Date::now().referenceSeconds() - 90000);
    {
      std::lock_guard lock(mutex);
      subscriptions = {old};
      refuseSubscriptionWrites = test.refused && !test.serverRefused;
      refuseServerWrites = test.serverRefused;
      stored.clear();  // the fetched server is new to each case
      lines.clear();
    }
    {
      std::lock_guard lock(fetcher->mutex);
      fetcher->urls.clear();
    }
    fetcher->servers = {server("new.example", 443)};
    runner->start(EngineConfig{}, 3);  // the first check runs at once
    runner->drainBackgroundWork();
    runner->checkSubscriptions();
    runner->drainBackgroundWork();
    {
      std::lock_guard lock(fetcher->mutex);
      EXPECT_EQ(fetcher->urls.size(), test.fetches);
    }
    EXPECT_EQ(logged(std::string("ERROR: Auto-update failed for old: ") + test.failure), test.refused);
    EXPECT_EQ(logged("Auto-updated subscription: old"), !test.refused);
    runner->stop();
  }
}

TEST_F(RunnerTest, MemoryPressureRequestsRecycleOnlyWhileRunning) {
  runner->shedMemory(MemoryMonitor::Pressure::critical);
  EXPECT_TRUE(logged("[MEM] shedding (level=2)"));
  runner->start(EngineConfig{}, 3);
  runner->shedMemory(MemoryMonitor::Pressure::warning);
  auto calls = library.state.snapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "recycle:1"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "recycle:2"), 0);
}

// Each shed recycles, but the line is written when the level changes: the
// memory monitor sheds again at a sustained level once the footprint grows
// (a large profile's start does so several times), and says each change once.
TEST_F(RunnerTest, RepeatedShedsAtOneLevelAreLoggedOnce) {
  runner->start(EngineConfig{}, 3);
  for (auto level : {Pressure::warning, Pressure::warning, Pressure::warning, Pressure::critical, Pressure::critical,
                     Pressure::warning})
    runner->shedMemory(level);
  auto count = [&](std::string_view text) {
    std::lock_guard lock(mutex);
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  };
  EXPECT_EQ(count("[MEM] shedding (level=1)"), 2);
  EXPECT_EQ(count("[MEM] shedding (level=2)"), 1);
  auto calls = library.state.snapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "recycle:1"), 4);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "recycle:2"), 2);
}

}  // namespace
}  // namespace vindle::enginehost
