// The bridge over a recording engine: lifecycle order, reload, interception
// patterns, captured bodies, connection records, name resolution and scripts.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <numeric>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "enginehost/host_network.h"
#include "http_body/http_body.h"
#include "enginehost/native_core_bridge.h"
#include "fake_engine.h"
#include "storage/sqlite_store.h"

namespace vindle::enginehost {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::FakeEngineLibrary;

class RecordingCron final : public CronScheduling {
 public:
  std::atomic<int> scheduled{0};
  std::atomic<int> cancelled{0};
  std::atomic<std::size_t> lastCount{0};
  void schedule(const std::vector<CronScriptConfig>& scripts) override {
    ++scheduled;
    lastCount = scripts.size();
  }
  void cancelAll() override { ++cancelled; }
};

class FixedNetwork final : public NetworkFacts {
 public:
  bool global = false;
  bool path = false;
  int test = 1;
  std::atomic<std::uint32_t> defaultInterface{7};
  std::uint32_t dnsInterfaceIndex() override { return defaultInterface.load(); }
  bool hasGlobalIPv6Address() override { return global; }
  bool systemPathSupportsIPv6() override { return path; }
  int testIPv6Server() override { return test; }
};

class RecordingSmartDNS final : public SmartDNSService {
 public:
  using Completion = std::function<void(std::optional<std::vector<std::uint8_t>>)>;
  bool on = false;
  // Keeps each forwarded query's completion until answer() instead of answering at once.
  bool hold = false;
  std::mutex mutex;
  std::vector<std::string> forwarded;
  std::vector<Completion> held;
  bool enabled() override { return on; }
  bool hasNameserverPolicy() override { return false; }
  bool policyMatches(const std::string&) override { return false; }
  void resolveRealIP(const std::string&) override {}
  void fetchECHConfig(const std::string&) override {}
  void forwardQuery(const std::vector<std::uint8_t>&, const std::string& upstream,
                    std::function<void(std::optional<std::vector<std::uint8_t>>)> completion) override {
    {
      std::lock_guard lock(mutex);
      forwarded.push_back(upstream);
      if (hold) {
        held.push_back(std::move(completion));
        return;
      }
    }
    completion(std::vector<std::uint8_t>{1, 2, 3});
    completion(std::vector<std::uint8_t>{4});  // a second answer must not reach the engine
  }
  void reloadConfiguration() override {}
  void setNameserverPolicy(const std::map<std::string, std::vector<std::string>>&) override {}
  // Answers the n-th query held with `size` bytes.
  void answer(std::size_t n, std::size_t size) {
    Completion completion;
    {
      std::lock_guard lock(mutex);
      completion = held.at(n);
    }
    completion(std::vector<std::uint8_t>(size, 0));
  }
};

// Blocks every lookup until released; records how many ran at once.
class GatedResolver final : public HostResolver {
 public:
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int maxRunning = 0;
  int lookups = 0;
  ResolvedAddresses resolve(const std::string& name) override {
    std::unique_lock lock(mutex);
    ++lookups;
    ++running;
    maxRunning = std::max(maxRunning, running);
    cv.wait(lock, [&] { return open; });
    --running;
    if (name.starts_with("missing")) return {};
    return {std::string("192.0.2.1"), std::string("2001:db8::1")};
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    services.fileLog = [this](std::string_view message, std::string_view level) {
      std::lock_guard lock(logMutex);
      logLines.push_back("[" + std::string(level) + "] " + std::string(message));
    };
    services.logConnections = [this](std::vector<storage::ConnectionLog> logs) {
      std::lock_guard lock(logMutex);
      for (auto& log : logs) connections.push_back(std::move(log));
    };
    services.logHTTPRequest = [this](storage::HTTPRequestLog log) {
      std::lock_guard lock(logMutex);
      requests.push_back(std::move(log));
    };
    services.smartDNSSetting = [this] { return smartDNSSetting; };
    services.smartDNS = smart;
    services.cron = cron;
    services.network = network;
    services.systemResolver = resolver;
  }

  NativeCoreBridge& bridge() {
    if (!bridge_) bridge_ = std::make_unique<NativeCoreBridge>(library, services);
    return *bridge_;
  }
  void start(const std::string& json = "{}", int fd = 5) {
    std::lock_guard lock(bridge().lock());
    bridge().start(json, fd);
  }
  bool logged(std::string_view text) {
    std::lock_guard lock(logMutex);
    return std::any_of(logLines.begin(), logLines.end(), [&](const std::string& l) {
      return l.find(text) != std::string::npos;
    });
  }

  FakeEngineLibrary library;
  std::shared_ptr<RecordingCron> cron = std::make_shared<RecordingCron>();
  std::shared_ptr<FixedNetwork> network = std::make_shared<FixedNetwork>();
  std::shared_ptr<RecordingSmartDNS> smart = std::make_shared<RecordingSmartDNS>();
  std::shared_ptr<GatedResolver> resolver = std::make_shared<GatedResolver>();
  bool smartDNSSetting = false;
  BridgeServices services;
  std::mutex logMutex;
  std::vector<std::string> logLines;
  std::vector<storage::ConnectionLog> connections;
  std::vector<storage::HTTPRequestLog> requests;
  std::unique_ptr<NativeCoreBridge> bridge_;
};

TEST_F(BridgeTest, StartRegistersCallbacksThenNetworkFactsThenStarts) {
  start(R"({"cronScripts":[{"schedule":"* * * * *","scriptPath":"/a.js"}]})");
  EXPECT_THAT(library.state.snapshot(),
              ElementsAre("create", "setLogCallback", "setTrafficCallback", "setInterceptCallback",
                          "setHTTPLogCallback", "setConnLogCallback", "setDNSLogCallback", "setScriptCallback",
                          "setRealIPCallback", "setDNSInterface:7", "setIPv6Available:0", "start:5"));
  EXPECT_NE(library.state.userData, nullptr);  // the bridge's ticket
  EXPECT_TRUE(bridge().isRunning());
  EXPECT_EQ(cron->lastCount.load(), 1u);
  EXPECT_TRUE(logged("BRIDGE-6: engine started successfully, isRunning=true"));
}

// The default route moved to another interface (the first uplink went
// down): the proxy sockets of the next dials are bound to the new one, and
// without any default route to none.
TEST_F(BridgeTest, NetworkChangeRebindsTheEnginesToTheDefaultRoutesInterface) {
  start();
  network->defaultInterface = 9;
  bridge().notifyNetworkChanged();
  auto calls = library.state.snapshot();
  auto bound = std::find(calls.begin(), calls.end(), "setDNSInterface:9");
  ASSERT_NE(bound, calls.end());
  EXPECT_NE(std::find(bound, calls.end(), "networkChanged"), calls.end());
  EXPECT_TRUE(logged("BRIDGE: network changed — new dials leave through interface 9"));
  network->defaultInterface = 0;
  bridge().notifyNetworkChanged();
  EXPECT_TRUE(logged("BRIDGE: network changed — no default route, dials wait for a path"));
}

TEST_F(BridgeTest, EngineLogLevelIsSetBeforeStartFromTheSettingElseInfo) {
  start();
  EXPECT_EQ(library.state.logLevel.load(), VC_LOG_INFO);
  EXPECT_EQ(library.state.crashHandlerInstalls.load(), 0);
  bridge_.reset();
  services.engineLogLevel = [] { return engineLogLevelNamed("DEBUG"); };
  services.crashHandlers = true;
  start();
  EXPECT_EQ(library.state.logLevel.load(), VC_LOG_DEBUG);
  EXPECT_EQ(library.state.crashHandlerInstalls.load(), 1);
}

TEST(EngineLogLevelNamed, StoredTexts) {
  struct Row {
    const char* text;
    int level;
  };
  for (const Row& row : {Row{"trace", VC_LOG_TRACE}, Row{"debug", VC_LOG_DEBUG}, Row{"info", VC_LOG_INFO},
                         Row{"Warning", VC_LOG_WARNING}, Row{"warn", VC_LOG_WARNING}, Row{"ERROR", VC_LOG_ERROR},
                         Row{"", VC_LOG_INFO}, Row{"verbose", VC_LOG_INFO}})
    EXPECT_EQ(engineLogLevelNamed(row.text), row.level) << row.text;
}

TEST_F(BridgeTest, SmartDNSSettingRegistersEchAndForwardCallbacks) {
  smartDNSSetting = true;
  start();
  auto calls = library.state.snapshot();
  auto at = std::find(calls.begin(), calls.end(), "setRealIPCallback");
  ASSERT_NE(at, calls.end());
  EXPECT_EQ(*(at + 1), "setSmartDNSCallback");
  EXPECT_EQ(*(at + 2), "setDNSForwardCallback");
}

TEST_F(BridgeTest, FailedStartThrowsTheCodeAndCancelsItsCronScripts) {
  library.state.startResult = -1;
  try {
    start();
    FAIL() << "start must throw";
  } catch (const NativeCoreError& e) {
    EXPECT_EQ(e.kind(), NativeCoreError::Kind::startFailed);
    EXPECT_EQ(std::string(e.what()), "vc_engine_start failed with code -1");
  }
  EXPECT_EQ(cron->cancelled.load(), 1);
  EXPECT_FALSE(bridge().isRunning());
  EXPECT_EQ(bridge().statsText(), "engine=stopped");
  // The next start frees the failed handle first.
  library.state.startResult = 0;
  start();
  EXPECT_EQ(library.state.freed, 1);
  EXPECT_TRUE(bridge().isRunning());
}

TEST_F(BridgeTest, RejectedHotReloadKeepsTheRunningEngineAndReports) {
  start(R"({"a":1})");
  library.state.reloadResult = -1;
  try {
    bridge().reload(R"({"a":2})", 5);
    FAIL() << "reload must throw";
  } catch (const NativeCoreError& e) {
    EXPECT_EQ(e.kind(), NativeCoreError::Kind::reloadRejected);
  }
  auto calls = library.state.snapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create"), 1) << "no restart";
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "stop"), 0);
  EXPECT_TRUE(bridge().isRunning());
  EXPECT_EQ(bridge().runningConfigJSON(), std::optional<std::string>(R"({"a":1})"));
}

TEST_F(BridgeTest, HotReloadAndRestartWithoutEngine) {
  bridge().reload(R"({"b":1})", 9);  // nothing runs: a plain start
  EXPECT_TRUE(bridge().isRunning());
  bridge().reload(R"({"b":2})", 9);
  auto calls = library.state.snapshot();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "create"), 1);
  EXPECT_EQ(calls.back(), "reload");
  EXPECT_EQ(bridge().runningConfigJSON(), std::optional<std::string>(R"({"b":2})"));
}

TEST_F(BridgeTest, ExitStopSignalsWithoutFreeing) {
  start();
  bridge().shutdownForExit();
  EXPECT_EQ(library.state.snapshot().back(), "stop");
  EXPECT_EQ(library.state.freed, 0);
  EXPECT_TRUE(bridge().isRunning());
}

TEST_F(BridgeTest, InterceptionQueryDoesNotWaitForTheBridgeLock) {
  start();
  bridge().setMitMHostnames({"example.com"});
  std::lock_guard held(bridge().lock());  // as a stop joining the loop thread would
  int answer = -1;
  std::thread loop([&] { answer = library.state.intercept(library.state.userData, "A.Example.com", 443); });
  loop.join();
  EXPECT_EQ(answer, 1);
}

// Each bridge's engine hands back its own user data, and each callback
// reaches the bridge that registered it, not the one started last; a
// callback carrying the user data of a bridge that is gone reaches nobody
// (the engine's process-wide log sink may still hold it).
TEST(BridgeCallbacks, TwoBridgesInOneProcessEachGetTheirOwn) {
  struct Side {
    FakeEngineLibrary library;
    std::mutex mutex;
    std::vector<std::string> lines;
    std::unique_ptr<NativeCoreBridge> bridge;
    explicit Side(std::set<std::string> patterns) {
      BridgeServices services;
      services.fileLog = [this](std::string_view message, std::string_view) {
        std::lock_guard lock(mutex);
        if (message.starts_with("[C-CORE/")) lines.emplace_back(message);
      };
      services.network = std::make_shared<testing::NoIPv6Network>();
      bridge = std::make_unique<NativeCoreBridge>(library, std::move(services));
      bridge->setMitMHostnames(std::move(patterns));
      std::lock_guard lock(bridge->lock());
      bridge->start("{}", 5);
    }
    std::vector<std::string> logged() {
      std::lock_guard lock(mutex);
      return lines;
    }
  };
  Side a(std::set<std::string>{"a.example"});
  Side b(std::set<std::string>{"b.example"});
  ASSERT_NE(a.library.state.userData, b.library.state.userData);

  a.library.state.log(a.library.state.userData, 2, "to a");
  b.library.state.log(b.library.state.userData, 2, "to b");
  EXPECT_THAT(a.logged(), ElementsAre("[C-CORE/INFO] to a"));
  EXPECT_THAT(b.logged(), ElementsAre("[C-CORE/INFO] to b"));
  EXPECT_EQ(a.library.state.intercept(a.library.state.userData, "a.example", 443), 1);
  EXPECT_EQ(b.library.state.intercept(b.library.state.userData, "a.example", 443), 0);

  void* gone = a.library.state.userData;
  vc_log_cb log = a.library.state.log;
  vc_intercept_cb intercept = a.library.state.intercept;
  a.bridge.reset();
  log(gone, 2, "late");
  EXPECT_EQ(intercept(gone, "a.example", 443), 0);
  EXPECT_THAT(b.logged(), ElementsAre("[C-CORE/INFO] to b"));
}

TEST_F(BridgeTest, CoreLogLevelsMapToFileLogLevels) {
  bridge().handleCoreLog(3, "[DNS] slow");
  bridge().handleCoreLog(7, "[X] odd");
  bridge().handleCoreLog(2, nullptr);
  std::lock_guard lock(logMutex);
  EXPECT_THAT(logLines, ElementsAre("[WARNING] [C-CORE/WARN] [DNS] slow", "[INFO] [C-CORE/LOG] [X] odd"));
}

TEST_F(BridgeTest, ConnectionRecordsUseDestinationWhenNoHostAndClampCounts) {
  bridge().handleConnectionLog("", "203.0.113.5", 443, UINT64_MAX, 7);
  bridge().handleConnectionLog(nullptr, nullptr, 80, 1, 1);
  bridge().handleConnectionLog("example.com", "198.51.100.1", 8443, 10, 20);
  bridge().drainBackgroundWork();
  std::lock_guard lock(logMutex);
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].domain, "203.0.113.5");
  EXPECT_EQ(connections[0].bytesUp, INT64_MAX);
  EXPECT_EQ(connections[0].status, "closed");
  EXPECT_EQ(connections[1].domain, "example.com");
  EXPECT_EQ(connections[1].destinationIP, "198.51.100.1");
  EXPECT_EQ(connections[1].policy, "Proxy");
}

// The tunnel's DNS answers reach the log store that the DNS log screen
// reads: the engine's callback, through the bridge's queue, into a real
// store's "dns_logs".
TEST_F(BridgeTest, TheTunnelsDNSAnswersReachTheLogStore) {
  auto dir = std::filesystem::temp_directory_path() / ("bridge-dns-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    storage::SQLiteStore store("group.test", dir);
    services.logDNS = [&](std::vector<storage::DNSLog> logs) {
      for (const auto& log : logs) store.logDNS(log);
    };
    start();
    ASSERT_NE(library.state.dnsLog, nullptr);
    library.state.dnsLog(library.state.userData, "example.com", "198.18.0.7", "Local", 0);
    library.state.dnsLog(library.state.userData, "direct.test", "203.0.113.9", "System", 45);
    library.state.dnsLog(library.state.userData, "", "198.18.0.8", "Local", 0);  // no name: nothing
    bridge().drainBackgroundWork();
    auto rows = store.getRecentDNSLogs(10);
    ASSERT_EQ(rows.size(), 2u);
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.domain < b.domain; });
    EXPECT_EQ(rows[0].domain, "direct.test");
    EXPECT_EQ(rows[0].resolvedIP, "203.0.113.9");
    EXPECT_EQ(rows[0].server, "System");
    EXPECT_DOUBLE_EQ(rows[0].duration, 0.045);
    EXPECT_EQ(rows[1].domain, "example.com");
    EXPECT_EQ(rows[1].server, "Local");
    EXPECT_NE(rows[0].id, rows[1].id);
    bridge_.reset();
  }
  std::filesystem::remove_all(dir);
}

// Connections that close while the store is still writing the last batch
// are stored together, in the order they closed, each with its own id.
TEST_F(BridgeTest, ConnectionsClosedWhileTheStoreWritesArriveAsOneBatch) {
  std::mutex gate;
  std::condition_variable changed;
  bool storing = false, released = false;
  std::vector<std::size_t> batches;
  services.logConnections = [&](std::vector<storage::ConnectionLog> logs) {
    {
      std::unique_lock wait(gate);
      storing = true;
      changed.notify_all();
      changed.wait(wait, [&] { return released; });
    }
    std::lock_guard lock(logMutex);
    batches.push_back(logs.size());
    for (auto& log : logs) connections.push_back(std::move(log));
  };
  bridge().handleConnectionLog("first.test", "198.51.100.1", 443, 1, 1);
  {
    std::unique_lock wait(gate);
    changed.wait(wait, [&] { return storing; });
  }
  // The store is inside the first batch while 100 more close.
  for (int i = 0; i < 100; ++i) {
    bridge().handleConnectionLog(("c" + std::to_string(i) + ".test").c_str(), "198.51.100.2", 80, 1, 1);
  }
  {
    std::lock_guard wait(gate);
    released = true;
  }
  changed.notify_all();
  bridge().drainBackgroundWork();
  std::lock_guard lock(logMutex);
  EXPECT_THAT(batches, ElementsAre(1u, 100u));
  ASSERT_EQ(connections.size(), 101u);
  EXPECT_EQ(connections[0].domain, "first.test");
  for (std::size_t i = 1; i < connections.size(); ++i) {
    EXPECT_EQ(connections[i].domain, "c" + std::to_string(i - 1) + ".test");
  }
  std::set<std::string> ids;
  for (const auto& c : connections) ids.insert(c.id.string());
  EXPECT_EQ(ids.size(), connections.size());
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> gzipped(const std::vector<std::uint8_t>& plain) {
  z_stream s{};
  deflateInit2(&s, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::vector<std::uint8_t> out(deflateBound(&s, plain.size()) + 32);
  s.next_in = const_cast<Bytef*>(plain.data());
  s.avail_in = static_cast<uInt>(plain.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

TEST_F(BridgeTest, CapturedExchangeIsDecodedOffTheLoopAndStored) {
  auto body = gzipped(bytes("hello"));
  std::string chunked = "a\r\n" + std::string(body.begin(), body.begin() + 10) + "\r\n" +
                        std::to_string(body.size() - 10) + "\r\n";
  // sizes are hex: write the second one properly
  char size[16];
  snprintf(size, sizeof size, "%zx", body.size() - 10);
  chunked = "a\r\n" + std::string(body.begin(), body.begin() + 10) + "\r\n" + size + "\r\n" +
            std::string(body.begin() + 10, body.end()) + "\r\n0\r\n\r\n";
  std::string headers = "Content-Type: text/plain\r\nTransfer-Encoding: chunked\r\nContent-Encoding: gzip\r\n";
  bridge().handleHTTPLog("", "https://example.com/x", 200, "Host: example.com\r\n", headers.c_str(), nullptr, 0,
                         reinterpret_cast<const std::uint8_t*>(chunked.data()),
                         static_cast<std::uint32_t>(chunked.size()));
  bridge().drainBackgroundWork();
  std::lock_guard lock(logMutex);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_FALSE(requests[0].requestBody);
  EXPECT_EQ(requests[0].responseBody, std::optional<std::string>("hello"));
}

struct BodyCase {
  const char* name;
  std::string body;
  std::string headers;
  std::string expected;
};

TEST(LoggedBody, DecodingTable) {
  std::string wiki = "4\r\nWiki\r\n5;ext=1\r\npedia\r\n0\r\n\r\n";
  std::vector<BodyCase> cases = {
      {"chunked", wiki, "Transfer-Encoding: chunked", "Wikipedia"},
      {"truncated chunk keeps the raw bytes", "4\r\nWi", "Transfer-Encoding: chunked", "4\r\nWi"},
      {"bad size line keeps the raw bytes", "-1\r\nxx\r\n", "Transfer-Encoding: chunked", "-1\r\nxx\r\n"},
      {"chunked named only in another header", wiki, "X-Note: chunked\r\nTransfer-Encoding: identity", wiki},
      {"not chunked stays", "plain", "Content-Type: text/plain", "plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = NativeCoreBridge::decodeLoggedBody(bytes(c.body), c.headers);
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expected);
  }
}

TEST(LoggedBody, GzipBeyondTheBoundPassesThrough) {
  std::vector<std::uint8_t> big(3u << 20, 'a');
  auto packed = gzipped(big);
  auto bounded = NativeCoreBridge::decodeLoggedBody(packed, "Content-Encoding: gzip", 1u << 20);
  EXPECT_EQ(bounded, packed);
  auto inflated = NativeCoreBridge::decodeLoggedBody(packed, "Content-Encoding: gzip", 4u << 20);
  EXPECT_EQ(inflated.size(), big.size());
}

TEST(StatisticsText, ShortestDoublesWithFraction) {
  EXPECT_EQ(NativeCoreBridge::statisticsJSON(TrafficMonitor::Snapshot{}),
            R"({"txBytes":0,"rxBytes":0,"txSpeed":0.0,"rxSpeed":0.0,"activeConnections":0})");
  TrafficMonitor::Snapshot s;
  s.txBytes = 12;
  s.rxBytes = 34;
  s.txSpeed = 1500.5;
  s.rxSpeed = 0.1;
  s.activeConnections = 3;
  EXPECT_EQ(NativeCoreBridge::statisticsJSON(s),
            R"({"txBytes":12,"rxBytes":34,"txSpeed":1500.5,"rxSpeed":0.1,"activeConnections":3})");
}

TEST(MitMPatterns, ParseTable) {
  struct Case {
    const char* text;
    bool exclusion;
    const char* host;
    int port;
  } cases[] = {
      {"*.Example.com", false, "example.com", 443},
      {"-bank.example:8443", true, "bank.example", 8443},
      {"https://user@api.example.com:444/path", false, "api.example.com", 444},
      {"[2001:db8::1]:8443", false, "[2001:db8::1]", 8443},
      {"api.*.example.com", false, "api.*.example.com", 443},
      {"[::1]", false, "[::1]", 443},
      {"host:", false, "host:", 443},
      {"host:80a", false, "host:80a", 443},
      {"host:70000", false, "host:70000", 443},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto p = NativeCoreBridge::MitMPattern::parse(c.text);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->isExclusion, c.exclusion);
    EXPECT_EQ(p->host, c.host);
    EXPECT_EQ(p->port, c.port);
  }
  EXPECT_FALSE(NativeCoreBridge::MitMPattern::parse("  "));
  EXPECT_FALSE(NativeCoreBridge::MitMPattern::parse("-*."));
}

TEST(MitMPatterns, DecisionTable) {
  struct Case {
    const char* name;
    std::set<std::string> patterns;
    const char* host;
    std::uint16_t port;
    bool intercept;
  } cases[] = {
      {"empty set takes 443", {}, "any.example", 443, true},
      {"empty set leaves 80", {}, "any.example", 80, false},
      {"exclusion only", {"-bank.example"}, "www.bank.example", 443, false},
      {"exclusion only, other host", {"-bank.example"}, "shop.example", 443, true},
      {"inclusion matches subdomain", {"example.com", "-login.example.com"}, "a.example.com", 443, true},
      {"exclusion wins", {"example.com", "-login.example.com"}, "login.example.com", 443, false},
      {"suffix needs a dot", {"example.com"}, "badexample.com", 443, false},
      {"port pattern elsewhere", {"example.com:8443"}, "example.com", 443, false},
      {"port pattern stops other 443", {"example.com:8443"}, "other.com", 443, false},
      {"star prefix matches apex", {"*.example.com"}, "example.com", 443, true},
      {"star without dot", {"*example.com"}, "badexample.com", 443, true},
      {"star alone", {"*"}, "anything", 443, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NativeCoreBridge::shouldIntercept(c.host, c.port, c.patterns), c.intercept);
  }
  EXPECT_EQ(NativeCoreBridge::normalizeMitMHost("  HTTPS://u@*.Example.com:8443/x "), "example.com");
}

TEST_F(BridgeTest, SystemResolutionOncePerNameAndAtMostSixAtOnce) {
  bridge().handleRealIPRequest("Printer.Local");
  bridge().handleRealIPRequest("printer.local");
  for (int i = 0; i < 12; ++i) bridge().handleRealIPRequest(("host" + std::to_string(i) + ".test").c_str());
  bridge().handleRealIPRequest("missing.test");
  // Wait until the pool is saturated before opening the gate.
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(resolver->mutex);
      if (resolver->running == 6) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  resolver->release();
  bridge().drainBackgroundWork();
  EXPECT_EQ(resolver->maxRunning, 6);
  EXPECT_EQ(resolver->lookups, 14);
  auto answers = library.state.answerSnapshot();
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "put:printer.local:192.0.2.1:2001:db8::1:300"), 1);
  EXPECT_EQ(std::count(answers.begin(), answers.end(), "failed:missing.test"), 1);
  EXPECT_EQ(answers.size(), 14u);
}

// Scripts' names are judged on the answers the engine's direct connections
// use: the system resolver's, the one a later setSystemResolver installs.
TEST_F(BridgeTest, ResolutionOutsideTheTunnelAsksTheSystemResolver) {
  resolver->release();
  EXPECT_EQ(bridge().resolveOutsideTunnel("Web.Test"), (std::vector<std::string>{"192.0.2.1", "2001:db8::1"}));
  EXPECT_TRUE(bridge().resolveOutsideTunnel("missing.test").empty());
  auto uplink = std::make_shared<GatedResolver>();
  bridge().setSystemResolver(uplink);
  uplink->release();
  bridge().resolveOutsideTunnel("other.test");
  EXPECT_EQ(uplink->lookups, 1);
  EXPECT_EQ(resolver->lookups, 2);
}

// The uplink resolvers the helper saved before taking DNS over reach every
// engine the bridge starts, before it starts.
TEST_F(BridgeTest, SavedUplinkResolversAreHandedToEachEngineBeforeStart) {
  std::vector<std::string> saved{"192.0.2.53", "192.0.2.54"};
  bridge().setSystemResolver(std::make_shared<UplinkDNSResolver>(saved, 0));
  for (int run = 0; run < 2; ++run) {
    start();
    std::vector<std::string> calls = library.state.snapshot();
    auto given = std::find(calls.begin(), calls.end(), "setSystemResolvers:192.0.2.53:192.0.2.54");
    auto started = std::find(calls.begin(), calls.end(), "start:5");
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setSystemResolvers:192.0.2.53:192.0.2.54"), run + 1);
    EXPECT_LT(given - calls.begin(), started - calls.begin());
  }
}

TEST_F(BridgeTest, ForwardedQueriesAreAnsweredExactlyOnce) {
  start();
  std::uint8_t q[2] = {0, 1};
  bridge().handleDNSForward(1, "tls://x", q, 0);
  bridge().handleDNSForward(2, "SMARTDNS:", q, 2);
  bridge().handleDNSForward(3, "H3://dns.example/dns-query", q, 2);
  bridge().handleDNSForward(4, "not a url", q, 2);
  EXPECT_THAT(library.state.answerSnapshot(), ElementsAre("forward:1:0", "forward:2:3", "forward:3:3", "forward:4:0"));
  std::lock_guard lock(smart->mutex);
  EXPECT_THAT(smart->forwarded, ElementsAre("smartdns:", "https://dns.example/dns-query"));
}

TEST_F(BridgeTest, ScriptRequestsWithoutScriptHostPassThrough) {
  bridge().handleScriptRequest(R"({"reqId":0,"kind":0})", nullptr, 0);
  bridge().handleScriptRequest("not json", nullptr, 0);
  bridge().handleScriptRequest(R"({"reqId":7,"kind":1,"url":"https://a/","headers":{"X":"1"}})", nullptr, 0);
  std::string junk = "xyz";
  bridge().handleScriptRequest(R"({"reqId":8,"headers":{"content-encoding":"zstd"}})",
                               reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size());
  bridge().drainBackgroundWork();
  EXPECT_THAT(library.state.answerSnapshot(), ElementsAre("script:7:0:0:::{}:", "script:8:0:0:::{}:"));
}

class RecordingScripts final : public scripting::ScriptRunner {
 public:
  scripting::ScriptItemConfig item;
  scripting::ScriptMessageData message;
  void run(const scripting::ScriptItemConfig& i, scripting::ScriptKind, const scripting::ScriptMessageData& m,
           std::function<void(scripting::ScriptOutcome)> completion) override {
    item = i;
    message = m;
    scripting::ScriptOutcome outcome;
    outcome.kind = scripting::ScriptOutcome::Kind::mockResponse;
    outcome.status = 418;
    outcome.headers = {{"A", "b"}};
    outcome.body = bytes("tea");
    completion(outcome);
  }
};

TEST_F(BridgeTest, ScriptBodyIsInflatedAndOutcomePosted) {
  auto scripts = std::make_shared<RecordingScripts>();
  services.scripts = scripts;
  auto body = gzipped(bytes("{\"k\":1}"));
  bridge().handleScriptRequest(R"({"reqId":9,"kind":1,"method":"GET","headers":{"Content-Encoding":"gzip","N":5}})",
                               body.data(), body.size());
  bridge().drainBackgroundWork();
  EXPECT_EQ(scripts->item.type, scripting::ScriptKind::httpResponse);
  EXPECT_EQ(scripts->item.timeout, 10);
  EXPECT_EQ(scripts->item.maxSize, 131072);
  EXPECT_EQ(std::string(scripts->message.body.begin(), scripts->message.body.end()), "{\"k\":1}");
  EXPECT_TRUE(scripts->message.headers.empty()) << "encoding header removed, non-text header dropped";
  EXPECT_THAT(library.state.answerSnapshot(), ElementsAre(R"(script:9:2:418:::{"A":"b"}:tea)"));
}

TEST(ConfigSections, CronScriptsAndNameserverPolicy) {
  auto cron = NativeCoreBridge::cronScripts(
      R"({"cronScripts":[{"schedule":"0 * * * *"},{"name":"n","schedule":"0 * * * *","scriptPath":"/s.js","timeout":"x"}]})");
  ASSERT_EQ(cron.size(), 1u);
  EXPECT_EQ(cron[0].name, "n");
  EXPECT_EQ(cron[0].timeout, 10);
  EXPECT_TRUE(NativeCoreBridge::cronScripts("nope").empty());
  auto policy = NativeCoreBridge::nameserverPolicy(R"({"route":{"nameserverPolicy":{"+.lan":["10.0.0.1"]}}})");
  EXPECT_EQ(policy["+.lan"], std::vector<std::string>{"10.0.0.1"});
  EXPECT_TRUE(NativeCoreBridge::nameserverPolicy(R"({"route":{"nameserverPolicy":{"+.lan":"10.0.0.1"}}})").empty());
}

TEST_F(BridgeTest, IPv6ProbeAppliesOnlyChanges) {
  network->global = true;
  network->path = true;
  network->test = 0;  // the test name has no IPv6 address
  start();            // starts with IPv6 available (global address), probe pending
  bridge().drainBackgroundWork();
  EXPECT_EQ(library.state.snapshot().back(), "setIPv6Available:0");
  EXPECT_TRUE(logged("BRIDGE: only ipv6 support changed -> false (ipv6 transition count 1)"));
  bridge().updateIPv6Availability();  // later probes skip the test name
  bridge().drainBackgroundWork();
  EXPECT_EQ(library.state.snapshot().back(), "setIPv6Available:1");
  EXPECT_TRUE(logged("transition count 2"));
}

}  // namespace
}  // namespace vindle::enginehost

namespace vindle::enginehost {
namespace {

// A script's stop request goes to whoever stops the whole tunnel; without one
// the engine alone stops.
TEST_F(BridgeTest, ScriptStopRequestStopsTheTunnelThroughItsHandler) {
  start();
  int stops = 0;
  bridge().setTunnelStopHandler([&] { ++stops; });
  bridge().requestTunnelStop();
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(bridge().isRunning()) << "the handler decides; the bridge does not stop on its own";
  bridge().setTunnelStopHandler({});
  bridge().requestTunnelStop();
  EXPECT_FALSE(bridge().isRunning());
}

// ---- Several engines, one per TUN queue -------------------------------------

class EngineQueuesTest : public BridgeTest {
 protected:
  void startQueues(const std::vector<std::int32_t>& fds, const std::string& json = "{}") {
    std::lock_guard lock(bridge().lock());
    bridge().start(json, fds);
  }
  void* userDataOf(int engine) {
    std::lock_guard lock(library.state.mutex);
    return library.state.userDataOf.at(engine);
  }
  std::vector<std::string> forwardAnswers() {
    std::lock_guard lock(library.state.mutex);
    return library.state.forwardAnswers;
  }
  long count(const std::string& call) {
    auto calls = library.state.snapshot();
    return std::count(calls.begin(), calls.end(), call);
  }
};

TEST_F(EngineQueuesTest, EachQueueGetsAnEngineWithTheSameSetUpAndItsOwnTicket) {
  smartDNSSetting = true;
  startQueues({5, 6});
  std::vector<std::string> calls = library.state.snapshot();
  auto second = std::find(calls.begin() + 1, calls.end(), "create");
  ASSERT_NE(second, calls.end());
  std::vector<std::string> first(calls.begin(), second);
  std::vector<std::string> other(second, calls.end());
  ASSERT_EQ(first.size(), other.size());
  EXPECT_EQ(first.back(), "start:5");
  EXPECT_EQ(other.back(), "start:6");
  first.pop_back();
  other.pop_back();
  EXPECT_EQ(first, other);
  EXPECT_NE(userDataOf(0), userDataOf(1));
  EXPECT_EQ(bridge().engineCount(), 2u);
  EXPECT_EQ(cron->scheduled.load(), 1) << "the host's own services are set up once";

  // Both engines' lines reach the one log with their text.
  library.state.log(userDataOf(0), 2, "[FLOW] from the first");
  library.state.log(userDataOf(1), 2, "[FLOW] from the second");
  EXPECT_TRUE(logged("[INFO] [C-CORE/INFO] [FLOW] from the first"));
  EXPECT_TRUE(logged("[INFO] [C-CORE/INFO] [FLOW] from the second"));
}

TEST_F(EngineQueuesTest, StatisticsAndTrafficAreSummedOverTheEngines) {
  TrafficMonitor monitor;
  services.trafficMonitor = &monitor;
  library.state.statsLineOf[0] = "conns=3 udp=1 mitm=0 mitm_cap=4KB declined=2 rules=7 heap_used=900KB vmess=1 ws=0";
  library.state.statsLineOf[1] = "conns=5 udp=2 mitm=1 mitm_cap=6KB declined=0 rules=7 heap_used=900KB vmess=0 ws=2";
  startQueues({5, 6});
  EXPECT_EQ(bridge().statsText(),
            "conns=8 udp=3 mitm=1 mitm_cap=10KB declined=2 rules=7 heap_used=900KB vmess=1 ws=2");
  EXPECT_EQ(connectionCountFromStats(bridge().statsText()), 8);

  // Each engine reports its own running totals.
  library.state.traffic(userDataOf(0), 100, 1000);
  library.state.traffic(userDataOf(1), 50, 500);
  library.state.traffic(userDataOf(0), 120, 1100);
  EXPECT_EQ(monitor.snapshot().txBytes, 170u);
  EXPECT_EQ(monitor.snapshot().rxBytes, 1600u);
}

TEST(EngineStatsSum, Lines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::string expected;
  };
  const Case cases[] = {
      {"one engine's line is kept as it is", {"conns=1 odd"}, "conns=1 odd"},
      {"process-wide figures come from the first", {"rules=3 heap_used=10KB", "rules=3 heap_used=12KB"},
       "rules=3 heap_used=10KB"},
      {"a counter another line lacks keeps its own", {"conns=2 udp=1", "conns=4"}, "conns=6 udp=1"},
      {"a value that is no number is not summed", {"conns=x", "conns=4"}, "conns=x"},
      {"no lines", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(NativeCoreBridge::sumEngineStats(c.lines), c.expected) << c.name;
}

TEST_F(EngineQueuesTest, CommandsReachEveryEngineAndStopFreesThemAll) {
  startQueues({5, 6, 7});
  bridge().reload(R"({"a":2})", {5, 6, 7});
  bridge().requestRecycle(2);
  bridge().notifyNetworkChanged();
  bridge().setMitMCA({1}, {2});
  EXPECT_EQ(count("reload"), 3);
  EXPECT_EQ(count("recycle:2"), 3);
  EXPECT_EQ(count("networkChanged"), 3);
  EXPECT_EQ(count("setMitMCA:set"), 3);
  bridge().shutdownForExit();
  EXPECT_EQ(count("stop"), 3) << "the exit path signals every engine";
  EXPECT_EQ(library.state.freed, 0);
  {
    std::lock_guard lock(bridge().lock());
    bridge().stop();
  }
  EXPECT_EQ(library.state.freed, 3);
  EXPECT_EQ(bridge().engineCount(), 0u);
  EXPECT_EQ(bridge().statsText(), "engine=stopped");
}

TEST_F(EngineQueuesTest, AStartFailureOfAnyEngineStopsAndFreesAllAndReports) {
  library.state.startResultOf[1] = -1;
  try {
    startQueues({5, 6, 7});
    FAIL() << "start must throw";
  } catch (const NativeCoreError& e) {
    EXPECT_EQ(e.kind(), NativeCoreError::Kind::startFailed);
    EXPECT_EQ(e.code(), -1);
  }
  EXPECT_EQ(library.state.created, 2) << "no engine is made after the one that failed";
  EXPECT_EQ(library.state.freed, 2);
  EXPECT_EQ(count("stop"), 2);
  EXPECT_EQ(cron->cancelled.load(), 1);
  EXPECT_FALSE(bridge().isRunning());
  EXPECT_TRUE(logged("BRIDGE-FAIL: vc_engine_start failed with code -1"));

  // More queues than engines the bridge runs: nothing is made.
  std::vector<std::int32_t> tooMany(NativeCoreBridge::kMaxEngines + 1);
  std::iota(tooMany.begin(), tooMany.end(), 1);
  EXPECT_THROW(startQueues(tooMany), NativeCoreError);
  EXPECT_THROW(startQueues({}), NativeCoreError);
  EXPECT_EQ(library.state.created, 2);
}

TEST_F(EngineQueuesTest, AReloadOneEngineRejectsTakesTheOthersBackToTheRunningDocument) {
  startQueues({5, 6}, R"({"a":1})");
  library.state.reloadResultOf[1] = -1;
  EXPECT_THROW(bridge().reload(R"({"a":2})", {5, 6}), NativeCoreError);
  EXPECT_EQ(count("reload"), 3) << "the first took it, the second refused, the first went back";
  EXPECT_TRUE(bridge().isRunning());
  EXPECT_EQ(bridge().runningConfigJSON(), std::optional<std::string>(R"({"a":1})"));
}

TEST(EngineQueuesFor, AnOutboundWithOneSessionPerPeerRunsOnOneEngine) {
  struct Case {
    const char* name;
    const char* document;
    std::size_t queues;
    std::size_t engines;
  };
  const Case cases[] = {
      {"no outbounds", "{}", 2, 2},
      {"proxies only", R"({"outbound":{"type":"vless"},"outbounds":[{"type":"shadowsocks"},{"type":"trojan"}]})", 4, 4},
      {"a WireGuard outbound", R"({"outbounds":[{"type":"shadowsocks"},{"type":"wireguard"}]})", 4, 1},
      {"the primary is OpenConnect", R"({"outbound":{"type":"openconnect"}})", 2, 1},
      {"an AnyConnect hop of a chain", R"({"outbounds":[{"type":"chain","hops":[{"type":"anyconnect"}]}]})", 3, 1},
      {"a rule merely named so", R"({"outbounds":[{"type":"vmess","tag":"wireguard"}],"rules":[{"type":"wireguard"}]})",
       2, 2},
      {"one queue", R"({"outbounds":[{"type":"wireguard"}]})", 1, 1},
      {"not a document", "[", 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NativeCoreBridge::enginesFor(c.document, c.queues), c.engines) << c.name;
  }
}

TEST_F(EngineQueuesTest, ADocumentWithAWireGuardOutboundRunsOneEngineAndAReloadChangesTheCount) {
  const std::string wireguard = R"({"outbounds":[{"type":"wireguard"}]})";
  startQueues({5, 6}, wireguard);
  EXPECT_EQ(bridge().engineCount(), 1u);
  EXPECT_EQ(count("start:5"), 1);
  EXPECT_EQ(count("start:6"), 0) << "no engine for the second queue";
  EXPECT_TRUE(logged("1 engine loop for 2 TUN queues"));

  // Without it the engines are started again, one per queue.
  bridge().reload(R"({"outbounds":[{"type":"trojan"}]})", {5, 6});
  EXPECT_EQ(bridge().engineCount(), 2u);
  EXPECT_EQ(count("start:6"), 1);
  EXPECT_EQ(count("reload"), 0) << "another number of engines restarts them";

  // The same count again: a hot reload of both.
  bridge().reload(R"({"outbounds":[{"type":"vless"}]})", {5, 6});
  EXPECT_EQ(count("reload"), 2);
  bridge().reload(wireguard, {5, 6});
  EXPECT_EQ(bridge().engineCount(), 1u);
  EXPECT_EQ(count("start:5"), 3);
}

TEST_F(EngineQueuesTest, AForwardedAnswerGoesToTheEngineThatAskedAndNotToItsSuccessor) {
  smart->on = true;
  smart->hold = true;
  startQueues({5, 6});
  std::uint8_t q[2] = {0, 1};
  // Both engines use the same request id: ids are unique per engine only.
  library.state.dnsForward(userDataOf(1), 42, "smartdns:", q, 2);
  library.state.dnsForward(userDataOf(0), 42, "smartdns:", q, 2);
  smart->answer(0, 7);
  smart->answer(1, 9);
  EXPECT_THAT(forwardAnswers(), ElementsAre("1:42:7", "0:42:9"));

  // An answer that comes after its engine was replaced reaches nobody.
  library.state.dnsForward(userDataOf(1), 43, "smartdns:", q, 2);
  startQueues({5, 6});
  smart->answer(2, 5);
  EXPECT_THAT(forwardAnswers(), ElementsAre("1:42:7", "0:42:9"));
}

}  // namespace
}  // namespace vindle::enginehost
