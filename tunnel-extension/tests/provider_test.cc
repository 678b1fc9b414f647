#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <future>
#include <stdexcept>

#include "packet_tunnel_provider.h"
#include "recording_log.h"
#include "storage/config_repository.h"
#include "support/json.h"
#include "support/system_log.h"
#include "testing/fake_clock.h"
#include "testing/manual_executor.h"

namespace vindle::tunnel {
namespace {

using testing::RecordingLog;

ProxyServer makeServer(std::string name, std::string host) {
  ProxyServer server;
  server.id = Uuid::random();
  server.name = std::move(name);
  server.host = std::move(host);
  server.port = 8388;
  return server;
}

class FakeStore final : public TunnelStore {
 public:
  std::optional<Uuid> activeID;
  std::vector<storage::ConfigEntry> entries;
  std::optional<ProfileInput> profile;
  std::vector<ProxyServer> serverList;
  std::optional<Uuid> defaultID;
  bool ipv6 = true;
  bool buildFails = false;
  bool proxyEnabled = false;
  std::int64_t proxyPort = 0;
  std::vector<std::pair<bool, std::string>> states;
  std::vector<std::optional<ProxyServer>> builtWith;

  std::optional<Uuid> activeConfigID() override { return activeID; }
  std::vector<storage::ConfigEntry> configEntries() override { return entries; }
  std::optional<ProfileInput> activeProfileInput() override { return profile; }
  std::optional<ResolvedProxyGroups> resolveProxyGroups(const AppConfiguration&) override { return std::nullopt; }
  std::vector<ProxyServer> servers() override { return serverList; }
  std::optional<Uuid> defaultServerID() override { return defaultID; }
  bool ipv6Enabled() override { return ipv6; }
  std::string globalRoutingMode() override { return "Config"; }
  bool localProxyEnabled() override { return proxyEnabled; }
  std::int64_t localProxyPort() override { return proxyPort; }
  bool localProxyAllowLAN() override { return false; }
  enginehost::EngineConfig buildEngineConfig(const AppConfiguration&, const std::optional<ProxyServer>& server,
                                             const std::string&,
                                             const std::optional<enginehost::EngineInput>&) override {
    builtWith.push_back(server);
    if (buildFails) throw std::runtime_error("unsupported protocol");
    enginehost::EngineConfig config;
    if (server && !engineDropsServer) {
      enginehost::ServerConfig engineServer;
      engineServer.host = server->host;
      engineServer.port = server->port;
      config.server = engineServer;
    }
    return config;
  }
  void persistConnectionState(bool connected, const std::string& name) override { states.emplace_back(connected, name); }
  std::optional<std::string> sharedDirectory() override { return std::nullopt; }
  std::optional<std::string> unsafe;
  std::optional<std::string> unsafeConfiguration() override { return unsafe; }
  std::optional<std::string> listProblem;
  std::optional<std::string> unreadableServerList() override { return listProblem; }
  std::optional<std::string> credentialsProblem;
  std::optional<std::string> unreadableCredentials() override { return credentialsProblem; }
  bool engineDropsServer = false;  // a server type the engine cannot run
  std::optional<std::string> localProxyPassword;
  void setLocalProxyPassword(std::optional<std::string> password) override { localProxyPassword = std::move(password); }

  void activate(AppConfiguration configuration) {
    storage::ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = "home.conf";
    entry.configuration = std::move(configuration);
    activeID = entry.id;
    entries.push_back(entry);
  }
};

class FakeNetwork final : public TunnelNetwork {
 public:
  FakeNetwork() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, fds), 0);
    tun_ = UniqueFd(fds[0]);
    peer_ = UniqueFd(fds[1]);
  }
  std::error_code applyError;
  std::vector<TunnelNetworkSettings> applied;
  int reapplies = 0;
  int teardowns = 0;

  std::function<void()> onApply;  // sees what ran when the routes went up
  std::error_code prepareDevice(const TunnelNetworkSettings&) override { return applyError; }
  std::error_code apply(const TunnelNetworkSettings& settings) override {
    applied.push_back(settings);
    if (onApply) onApply();
    return applyError;
  }
  std::error_code reapply() override {
    ++reapplies;
    return {};
  }
  void teardown() override { ++teardowns; }
  int packetFd() const override { return tun_.get(); }
  int interfaceIndex() const override { return 7; }

 private:
  UniqueFd tun_;
  UniqueFd peer_;
};

class FakeEngine final : public TunnelEngine {
 public:
  bool startFails = false;
  bool reloadFails = false;
  bool running = false;
  int startedFd = -1;
  int reloads = 0;
  int networkChanges = 0;
  int ipv6Updates = 0;
  int exitStops = 0;

  std::optional<std::string> startedHost;  // the main server of the started configuration

  void start(const enginehost::EngineConfig& config, const std::vector<int>& fds) override {
    startedFd = fds.empty() ? -1 : fds.front();
    if (config.server) startedHost = config.server->host;
    if (startFails) throw std::runtime_error("engine refused the document");
    running = true;
  }
  bool isRunning() override { return running; }
  void reload(const enginehost::EngineConfig&) override {
    ++reloads;
    if (reloadFails) throw std::runtime_error("reload rejected");
  }
  void stopForExit() override {
    ++exitStops;
    running = false;
  }
  std::string stats() override {
    return R"({"txBytes":0,"rxBytes":0,"txSpeed":0.0,"rxSpeed":0.0,"activeConnections":0})";
  }
  void networkChanged() override { ++networkChanges; }
  void updateIPv6Availability() override { ++ipv6Updates; }
  void adoptWireGuardSocket(int fd) override { adopted.push_back(fd); }
  void configureSmartDNS() override {}
  std::vector<int> adopted;
};

class ThrowingAccounts final : public AccountConnector {
 public:
  std::optional<AccountConnectResult> authenticateForConnect(const ProxyServer&, Date) override {
    throw std::runtime_error("sign-in refused");
  }
};

// Answers every account server with a refreshed copy at another host and an
// authenticated socket.
class RefreshingAccounts final : public AccountConnector {
 public:
  std::optional<AccountConnectResult> authenticateForConnect(const ProxyServer& server, Date) override {
    ++calls;
    ProxyServer refreshed = server;
    refreshed.host = "192.0.2.77";
    return AccountConnectResult{refreshed, 1234};
  }
  std::atomic<int> calls{0};
};

struct Published {
  TunnelState state;
  std::optional<int> reason;
};

class ProviderTest : public ::testing::Test {
 protected:
  void SetUp() override { setSystemLogEnabled(false); }

  PacketTunnelProvider& provider() {
    if (!provider_) {
      ProviderDependencies deps{store, network, engine, accounts, log, executor};
      deps.publishState = [this](TunnelState state, std::optional<int> reason) {
        published.push_back({state, reason});
      };
      deps.exitProcess = [this](int status) { exits.push_back(status); };
      deps.resolver = [](const std::string&) { return HostAddresses{}; };
      provider_ = std::make_unique<PacketTunnelProvider>(std::move(deps));
    }
    return *provider_;
  }

  std::optional<std::string> start(std::optional<StartOptions> options = std::nullopt) {
    std::optional<std::string> outcome = std::string("not called");
    int calls = 0;
    provider().startTunnel(options, [&](const std::optional<std::string>& error) {
      outcome = error;
      ++calls;
    });
    EXPECT_EQ(calls, 1);
    return outcome;
  }

  // Starts a provider of its own (kept in `started`) whose default server
  // "Account" belongs to an account, with or without an active configuration.
  // Returns what the start reported, "no answer" when nothing came in ten seconds.
  std::optional<std::string> startAccountServer(FakeStore& accountStore, FakeEngine& accountEngine,
                                                AccountConnector& connector, RecordingLog& accountLog, bool active,
                                                std::unique_ptr<PacketTunnelProvider>& started) {
    ProviderDependencies deps{accountStore, network, accountEngine, connector, accountLog, executor};
    deps.exitProcess = [](int) {};
    deps.resolver = [](const std::string&) { return HostAddresses{}; };
    started = std::make_unique<PacketTunnelProvider>(std::move(deps));
    ProxyServer server = makeServer("Account", "192.0.2.9");
    server.providerRef = "astrill:42";
    accountStore.serverList = {server};
    accountStore.defaultID = server.id;
    if (active) accountStore.activate(AppConfiguration{});
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto future = done->get_future();
    started->startTunnel(std::nullopt, [done](const std::optional<std::string>& error) { done->set_value(error); });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return std::string("no answer");
    return future.get();
  }

  // The index of the first line that starts with `prefix`; -1 when none.
  int lineIndex(std::string_view prefix) {
    auto lines = log.lines();
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].first.starts_with(prefix)) return static_cast<int>(i);
    return -1;
  }

  vindle::testing::FakeClock clock;
  vindle::testing::ManualExecutor executor{clock};
  FakeStore store;
  FakeNetwork network;
  FakeEngine engine;
  UnavailableAccountConnector accounts;
  RecordingLog log;
  std::vector<Published> published;
  std::vector<int> exits;
  std::unique_ptr<PacketTunnelProvider> provider_;
};

// The engine reads the device before the routes and the resolver point at it,
// and "connected" is said only after that: a device nobody reads holds no
// packets, so the first lookups after "connected" were lost while a fixed
// delay ran before the engine.
TEST_F(ProviderTest, FallbackStartRunsTheEngineBeforeRoutesAndSaysConnectedLast) {
  bool engineRanAtApply = false;
  network.onApply = [&] { engineRanAtApply = engine.running; };
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_EQ(log.matching("Tunnel: started with nil options").size(), 1u);
  EXPECT_EQ(log.matching("Tunnel: no active config — building fallback").size(), 1u);
  EXPECT_EQ(log.matching("Tunnel: fallback — local mode (no server)").size(), 1u);
  ASSERT_EQ(network.applied.size(), 1u);
  EXPECT_EQ(network.applied[0].dnsSettings->servers, std::vector<std::string>{"198.18.0.2"});
  ASSERT_EQ(store.states.size(), 1u);
  EXPECT_EQ(store.states[0], std::make_pair(true, std::string("Local")));
  EXPECT_TRUE(engineRanAtApply);

  // Nothing waits on a timer: the whole start is done when it answers.
  int previous = -1;
  for (std::string step : {"STEP-1:", "STEP-2:", "STEP-3:", "STEP-4:", "STEP-5:", "STEP-6:", "STEP-9:", "STEP-10:",
                           "[after engine starts]", "STEP-11:", "Tunnel: network settings applied successfully",
                           "STEP-7:", "STEP-8:", "STEP-12:", "STEP-13:"}) {
    if (step.starts_with("[")) continue;  // memory lines need a resident-size source
    int index = lineIndex(step);
    EXPECT_GT(index, previous) << step;
    previous = index;
  }
  EXPECT_TRUE(engine.running);
  EXPECT_GE(engine.startedFd, 3);
  EXPECT_TRUE(provider().isPacketPathRunning());
  EXPECT_TRUE(provider().statsServer().isRunning());
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(published[0].state, TunnelState::connecting);
  EXPECT_EQ(published[1].state, TunnelState::connected);
}

TEST_F(ProviderTest, OptionsAreLoggedSortedAndNeverDecideTheStart) {
  StartOptions options{{"serverType", "Shadowsocks"}, {"appGroup", "group"}, {"routingMode", "Direct"},
                       {"serverHost", 5}};
  EXPECT_EQ(start(options), std::nullopt);
  EXPECT_EQ(log.matching("Tunnel: options keys = "),
            std::vector<std::string>{"Tunnel: options keys = appGroup, routingMode, serverHost, serverType"});
  EXPECT_EQ(log.matching("Tunnel: routing mode = "), std::vector<std::string>{"Tunnel: routing mode = Direct"});
  EXPECT_TRUE(log.matching("Tunnel: server = ").empty());
}

// The helper's user may not read the owner's credential file: the local
// proxy's LAN password the start carried reaches the configuration build,
// and no log line.
TEST_F(ProviderTest, StartCarriesTheLocalProxyPasswordToTheBuild) {
  auto lab = makeServer("Lab", "lab.example");
  store.serverList = {lab};
  StartOptions options{{"serverId", lab.id.string()},
                       {"credentials", Json{{lab.id.string(), "server-pw"}, {"local-proxy-password", "lan-pw"}}}};
  EXPECT_EQ(start(options), std::nullopt);
  EXPECT_EQ(store.localProxyPassword, "lan-pw");
  for (const auto& [line, level] : log.lines()) EXPECT_EQ(line.find("lan-pw"), std::string::npos) << line;
}

// A start that names a server runs that server with the secret it carried,
// or fails with the reason: it never runs DIRECT under the server's name.
TEST_F(ProviderTest, RequestedServerRunsWithItsSecretOrTheStartFails) {
  ProxyServer lab = makeServer("Lab", "192.0.2.5");
  ProxyServer other = makeServer("Other", "192.0.2.6");
  lab.password = "stored";
  struct Case {
    const char* name;
    std::vector<ProxyServer> list;
    std::optional<std::string> listProblem;
    std::optional<std::string> credentialsProblem;
    bool sendCredentials;
    bool engineDropsServer;
    std::optional<std::string> password;  // what the engine got; unset when the start must fail
    std::string error;
  };
  std::vector<Case> cases = {
      {"secret from the start", {other, lab}, {}, "Permission denied", true, false, "from-app", ""},
      {"stored secret when none is sent", {lab}, {}, {}, false, false, "stored", ""},
      {"list unreadable", {}, "/shared: Permission denied", {}, true, false, {},
       "is not in the server list the tunnel helper can read: /shared: Permission denied"},
      {"server missing", {other}, {}, {}, true, false, {}, "is not in the server list the tunnel helper can read"},
      {"credentials unreadable, none sent", {lab}, {}, "Permission denied", false, false, {},
       "the tunnel helper cannot read the password of “Lab” (Permission denied) and the start did not carry it"},
      {"engine cannot run it", {lab}, {}, {}, true, true, {}, "the engine cannot run the server “Lab”"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    provider_.reset();
    network.applied.clear();
    store.builtWith.clear();
    published.clear();
    store.serverList = row.list;
    store.defaultID = other.id;  // the request decides, not the stored default
    store.listProblem = row.listProblem;
    store.credentialsProblem = row.credentialsProblem;
    store.engineDropsServer = row.engineDropsServer;
    StartOptions options{{"serverId", lab.id.string()}, {"appGroup", "group"}};
    // The other secrets ride along as "<server id>:<field>".
    if (row.sendCredentials)
      options["credentials"] = Json{{lab.id.string(), "from-app"},
                                    {lab.id.string() + ":option:token", "from-app-token"},
                                    {lab.id.string() + ":wgPresharedKey", "from-app-psk"},
                                    {other.id.string() + ":wgPresharedKey", "from-app-other"}};
    auto error = start(options);
    // The secret is never logged with the options.
    EXPECT_EQ(log.matching("Tunnel: options keys = ").back(), "Tunnel: options keys = appGroup, serverId");
    if (row.password) {
      EXPECT_EQ(error, std::nullopt);
      ASSERT_FALSE(store.builtWith.empty());
      ASSERT_TRUE(store.builtWith.back());
      EXPECT_EQ(store.builtWith.back()->name, "Lab");
      EXPECT_EQ(store.builtWith.back()->password, row.password);
      if (row.sendCredentials) {
        EXPECT_EQ(store.builtWith.back()->wgPresharedKey, "from-app-psk");
        ASSERT_TRUE(store.builtWith.back()->pluginOptions);
        EXPECT_EQ(store.builtWith.back()->pluginOptions->at("token"), "from-app-token");
      }
    } else {
      ASSERT_TRUE(error);
      EXPECT_THAT(*error, ::testing::HasSubstr(row.error));
      EXPECT_TRUE(network.applied.empty());
      ASSERT_FALSE(published.empty());
      EXPECT_EQ(published.back().state, TunnelState::disconnected);
    }
  }
  for (const auto& line : log.lines()) EXPECT_EQ(line.first.find("from-app"), std::string::npos) << line.first;
}

TEST_F(ProviderTest, ActiveEntryWithDefaultServerExcludesItAndCopiesTheRouteFields) {
  AppConfiguration configuration;
  configuration.general.tunExcludedRoutes = std::vector<std::string>{"203.0.113.0/24"};
  configuration.general.tunIncludedRoutes = {"100.64.0.0/10"};
  store.activate(configuration);
  ProxyServer server = makeServer("Tokyo", "192.0.2.7");
  store.serverList = {server};
  store.defaultID = server.id;
  EXPECT_EQ(start(), std::nullopt);
  ASSERT_EQ(network.applied.size(), 1u);
  const auto& excluded = network.applied[0].ipv4Settings->excludedRoutes;
  std::vector<IPv4Route> expected{{"10.0.0.0", "255.0.0.0"},
                                  {"172.16.0.0", "255.240.0.0"},
                                  {"192.168.0.0", "255.255.0.0"},
                                  {"192.0.2.7", "255.255.255.255"},
                                  {"203.0.113.0", "255.255.255.0"}};
  EXPECT_EQ(excluded, expected);
  EXPECT_EQ(network.applied[0].ipv4Settings->includedRoutes.back(), (IPv4Route{"100.64.0.0", "255.192.0.0"}));
  EXPECT_EQ(store.states.back(), std::make_pair(true, std::string("Tokyo")));
  EXPECT_EQ(log.matching("Tunnel: selected server = ").size(), 1u);
}

TEST_F(ProviderTest, BuildFailureEndsTheStartWithTheBuildersError) {
  store.activate(AppConfiguration{});
  store.buildFails = true;
  EXPECT_EQ(start(), std::optional<std::string>("unsupported protocol"));
  EXPECT_TRUE(network.applied.empty());
  EXPECT_EQ(log.matching("Tunnel: engine config build failed — unsupported protocol").size(), 1u);
  EXPECT_EQ(published.back().state, TunnelState::disconnected);
}

TEST_F(ProviderTest, ConfigurationOthersCanWriteIsRefused) {
  store.activate(AppConfiguration{});
  store.unsafe = "/shared/config-entries.json is writable by others";
  auto error = start();
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, ::testing::HasSubstr("writable by others"));
  EXPECT_TRUE(network.applied.empty());
  EXPECT_FALSE(provider().dispatchAppMessage("reload").ok);
  EXPECT_EQ(engine.reloads, 0);
}

TEST_F(ProviderTest, RefusedNetworkSettingsEndTheStartBeforeTheBridge) {
  network.applyError = std::make_error_code(std::errc::operation_not_permitted);
  auto error = start();
  ASSERT_TRUE(error);
  EXPECT_EQ(lineIndex("STEP-1"), -1);
  EXPECT_EQ(log.matching("Tunnel: setTunnelNetworkSettings failed — ").size(), 1u);
}

// A launch that fails is a failed start (never "connected" first), and the
// tunnel goes down.
TEST_F(ProviderTest, FailedLaunchClosesBothEndsAndStopsTheTunnel) {
  engine.startFails = true;
  EXPECT_EQ(start(), std::optional<std::string>("engine refused the document"));
  EXPECT_TRUE(network.applied.empty());
  EXPECT_EQ(published.back().state, TunnelState::disconnected);
  executor.advance(std::chrono::seconds(1));
  EXPECT_EQ(log.matching("STEP-FAIL: engine start threw: engine refused the document").size(), 1u);
  EXPECT_EQ(lineIndex("STEP-10"), -1);
  EXPECT_EQ(provider().engineFd(), -1);
  // The engine's end went with the failed launch.
  EXPECT_EQ(::fcntl(engine.startedFd, F_GETFD), -1);
  EXPECT_EQ(log.matching("STOP-1: stopTunnel called, reason=2").size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_EQ(network.teardowns, 1);
  EXPECT_EQ(store.states.back(), std::make_pair(false, std::string("Direct")));
}

TEST_F(ProviderTest, StopTearsDownInOrderAndReportsTheReason) {
  EXPECT_EQ(start(), std::nullopt);
  executor.advance(std::chrono::seconds(1));
  provider().stopTunnel(kStopReasonNoNetwork);
  int previous = -1;
  for (std::string step : {"STOP-1: stopTunnel called, reason=3", "STOP-2:", "STOP-3: engine TUN descriptor fd=",
                           "STOP-4: stopping EngineRunner", "STOP-5:", "Tunnel: network settings removed", "STOP-6:",
                           "STOP-7:"}) {
    int index = lineIndex(step);
    EXPECT_GT(index, previous) << step;
    previous = index;
  }
  EXPECT_EQ(engine.exitStops, 1);
  EXPECT_FALSE(provider().statsServer().isRunning());
  EXPECT_EQ(network.teardowns, 1);
  EXPECT_EQ(store.states.back(), std::make_pair(false, std::string("Direct")));
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().state, TunnelState::disconnected);
  EXPECT_EQ(published.back().reason, std::optional<int>(3));
  EXPECT_EQ(exits, std::vector<int>{0});
  // A second stop is ignored.
  provider().stopTunnel(kStopReasonUserInitiated);
  EXPECT_EQ(exits.size(), 1u);
}

TEST_F(ProviderTest, StopBeforeTheBridgeSkipsWhatIsMissing) {
  provider().stopTunnel(kStopReasonUserInitiated);
  EXPECT_EQ(log.matching("STOP-3: engine TUN descriptor already -1, nothing to close").size(), 1u);
  EXPECT_EQ(log.matching("STOP-4: EngineRunner not running, skip").size(), 1u);
  EXPECT_EQ(exits, std::vector<int>{0});
}

TEST_F(ProviderTest, AppMessages) {
  store.activate(AppConfiguration{});
  struct Case {
    const char* name;
    std::string message;
    bool ok;
    std::string body;
  } cases[] = {
      {"stats with white space", " STATS \n", true,
       R"({"txBytes":0,"rxBytes":0,"txSpeed":0.0,"rxSpeed":0.0,"activeConnections":0})"},
      {"unknown word", "stat", false, "Unsupported app message."},
      {"empty", " \n", false, "empty or undecodable message"},
      {"not UTF-8", "\xFF\xFE", false, "empty or undecodable message"},
      {"smart DNS", "smartdns", true, "ok"},
      {"reload", "Reload", true, "ok"},
  };
  for (const auto& c : cases) {
    auto outcome = provider().dispatchAppMessage(c.message);
    EXPECT_EQ(outcome.ok, c.ok) << c.name;
    EXPECT_EQ(outcome.body, c.body) << c.name;
  }
  // "smartdns" and "reload" both rebuild the engine's configuration.
  EXPECT_EQ(engine.reloads, 2);
  EXPECT_EQ(provider().handleAppMessage("stat"), std::nullopt);
}

// The Smart DNS choice lives in the engine's configuration: "smartdns"
// rebuilds it from the store, and says "ok" only when the engine took it.
TEST_F(ProviderTest, SmartDnsMessageReloadsTheStoredChoice) {
  store.activate(AppConfiguration{});
  EXPECT_TRUE(provider().dispatchAppMessage("smartdns").ok);
  EXPECT_EQ(engine.reloads, 1);
  engine.reloadFails = true;
  auto rejected = provider().dispatchAppMessage("smartdns");
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.body, "engine reload failed: reload rejected");
}

TEST_F(ProviderTest, ReloadAnswersOkOnlyWhenTheEngineTookTheConfiguration) {
  // Nothing active: the fallback configuration the start used is rebuilt and
  // reloaded (a routing-mode change must reach the running engine).
  EXPECT_TRUE(provider().dispatchAppMessage("reload").ok);
  EXPECT_EQ(engine.reloads, 1);

  store.activate(AppConfiguration{});
  store.buildFails = true;
  auto failedBuild = provider().dispatchAppMessage("reload");
  EXPECT_FALSE(failedBuild.ok);
  EXPECT_EQ(engine.reloads, 1);
  EXPECT_EQ(log.matching("Tunnel: reload failed — engine configuration build failed").size(), 1u);

  store.buildFails = false;
  engine.reloadFails = true;
  auto rejected = provider().dispatchAppMessage("reload");
  EXPECT_FALSE(rejected.ok);
  EXPECT_EQ(rejected.body, "engine reload failed: reload rejected");
  EXPECT_EQ(store.states.back(), std::make_pair(false, std::string("Direct")));
}

// "connect" is answered once the engine runs: a reload right after it (the
// user switches routing at once) goes to that engine.
TEST_F(ProviderTest, ReloadRightAfterTheStartReachesTheRunningEngine) {
  ProxyServer first = makeServer("First", "192.0.2.1");
  ProxyServer second = makeServer("Second", "192.0.2.2");
  store.serverList = {first, second};
  store.defaultID = first.id;
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(engine.running);
  EXPECT_EQ(engine.startedHost, "192.0.2.1");
  store.defaultID = second.id;
  EXPECT_TRUE(provider().dispatchAppMessage("reload").ok);
  EXPECT_EQ(engine.reloads, 1);
  EXPECT_EQ(store.states.back(), std::make_pair(true, std::string("Second")));
}

TEST_F(ProviderTest, StartAndReloadChooseTheSameServer) {
  ProxyServer defaultServer = makeServer("Default", "192.0.2.1");
  ProxyServer primary = makeServer("Primary", "192.0.2.2");
  store.serverList = {defaultServer};
  store.defaultID = defaultServer.id;
  store.profile = ProfileInput{{}, primary};
  store.activate(AppConfiguration{});
  EXPECT_EQ(start(), std::nullopt);
  EXPECT_TRUE(provider().dispatchAppMessage("reload").ok);
  ASSERT_EQ(store.builtWith.size(), 2u);
  EXPECT_EQ(store.builtWith[0]->name, "Default");
  EXPECT_EQ(store.builtWith[1]->name, "Default");

  store.defaultID.reset();
  auto selection = selectTunnelConfiguration(store, nullptr);
  EXPECT_EQ(selection.server->name, "Primary");
}

TEST_F(ProviderTest, AccountSignInFailureContinuesWithTheStoredServer) {
  ThrowingAccounts throwing;
  std::unique_ptr<PacketTunnelProvider> started;
  ASSERT_EQ(startAccountServer(store, engine, throwing, log, true, started), std::nullopt);
  EXPECT_EQ(log.matching("Tunnel: Astrill connect auth failed for Account: sign-in refused").size(), 1u);
  EXPECT_EQ(log.matching("Tunnel: engine config built — backend=").size(), 1u);
}

// An account server authenticates at connect whether or not a configuration
// is active: the engine is built with the refreshed server and adopts the
// authenticated socket.
TEST_F(ProviderTest, AccountServerAuthenticatesAtConnectWithAndWithoutAnActiveConfig) {
  for (bool active : {true, false}) {
    SCOPED_TRACE(active ? "active configuration" : "fallback");
    FakeStore accountStore;
    FakeEngine accountEngine;
    RefreshingAccounts refreshing;
    RecordingLog accountLog;
    std::unique_ptr<PacketTunnelProvider> started;
    ASSERT_EQ(startAccountServer(accountStore, accountEngine, refreshing, accountLog, active, started), std::nullopt);
    EXPECT_EQ(refreshing.calls, 1);
    EXPECT_EQ(accountEngine.adopted, std::vector<int>{1234});
    ASSERT_EQ(accountStore.builtWith.size(), 1u);
    ASSERT_TRUE(accountStore.builtWith[0]);
    EXPECT_EQ(accountStore.builtWith[0]->host, "192.0.2.77");
  }
}

TEST_F(ProviderTest, SleepAndWakeOnlyMoveTheStatsServer) {
  provider().sleep();
  provider().wake();
  EXPECT_FALSE(provider().statsServer().isRunning());
  engine.running = true;
  provider().wake();
  EXPECT_TRUE(provider().statsServer().isRunning());
  provider().sleep();
  EXPECT_FALSE(provider().statsServer().isRunning());
}

NetworkPath path(PathStatus status, std::vector<InterfaceKind> kinds) {
  NetworkPath result;
  result.status = status;
  int index = 2;
  for (auto kind : kinds) result.interfaces.push_back({"if" + std::to_string(index), index++, kind});
  return result;
}

TEST_F(ProviderTest, PathChangesReapplyOnlyOnInterfaceKindChanges) {
  EXPECT_EQ(start(), std::nullopt);
  auto wifi = path(PathStatus::satisfied, {InterfaceKind::wifi});
  auto wired = path(PathStatus::satisfied, {InterfaceKind::wiredEthernet});
  // Before the monitor has settled updates are only recorded.
  provider().handlePathUpdate(wifi);
  provider().handlePathUpdate(wired);
  EXPECT_EQ(engine.networkChanges, 0);
  executor.advance(std::chrono::seconds(3));
  published.clear();

  provider().handlePathUpdate(wifi);
  EXPECT_EQ(engine.networkChanges, 1);
  EXPECT_EQ(network.reapplies, 1);
  EXPECT_EQ(log.matching("Tunnel: path change ([wiredEthernet] -> [wifi])").size(), 1u);
  EXPECT_EQ(log.matching("Tunnel: re-apply after path change committed").size(), 1u);
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0].state, TunnelState::reasserting);
  EXPECT_EQ(published[1].state, TunnelState::connected);

  // Lost, then back with the same kind: an interface change again.
  provider().handlePathUpdate(path(PathStatus::unsatisfied, {}));
  EXPECT_EQ(network.reapplies, 1);
  provider().handlePathUpdate(wifi);
  EXPECT_EQ(network.reapplies, 2);
  // Unsatisfied with other kinds, then satisfied with the same: restored.
  provider().handlePathUpdate(path(PathStatus::unsatisfied, {InterfaceKind::wifi, InterfaceKind::other}));
  provider().handlePathUpdate(wifi);
  EXPECT_EQ(log.matching("Tunnel: network restored ([wifi])").size(), 1u);
  EXPECT_EQ(network.reapplies, 2);
  EXPECT_EQ(engine.ipv6Updates, 7);
}

// Two wired uplinks; the first goes down and the default route moves to the
// second. The kinds stay the same, yet the engine must hear of it (its proxy
// sockets are bound to the default route's interface); a path that is gone
// is said in the log and the status, not hidden behind "connected".
TEST_F(ProviderTest, EveryMoveOfTheDefaultRouteReachesTheEngine) {
  EXPECT_EQ(start(), std::nullopt);
  auto both = path(PathStatus::satisfied, {InterfaceKind::wiredEthernet, InterfaceKind::wiredEthernet});
  both.defaultInterfaceIndex = 2;
  auto second = both;
  second.interfaces.erase(second.interfaces.begin());
  second.defaultInterfaceIndex = 3;
  provider().handlePathUpdate(both);
  executor.advance(std::chrono::seconds(3));
  published.clear();

  provider().handlePathUpdate(second);
  EXPECT_EQ(engine.networkChanges, 1);
  EXPECT_EQ(network.reapplies, 0);
  EXPECT_EQ(log.matching("Tunnel: default route moved (interface 2 -> 3)").size(), 1u);
  provider().handlePathUpdate(second);  // nothing moved
  EXPECT_EQ(engine.networkChanges, 1);

  auto none = path(PathStatus::unsatisfied, {InterfaceKind::wiredEthernet});
  provider().handlePathUpdate(none);
  EXPECT_EQ(engine.networkChanges, 2);
  EXPECT_EQ(log.matching("Tunnel: no network path").size(), 1u);
  ASSERT_FALSE(published.empty());
  EXPECT_EQ(published.back().state, TunnelState::reasserting);
  // The statistics the status reads say so too, for as long as it lasts.
  auto networkPath = [&]() -> std::string {
    auto stats = parseJSON(provider().dispatchAppMessage("stats").body);
    if (!stats || !stats->is_object()) return "unreadable";
    return stats->contains("networkPath") ? (*stats)["networkPath"].get<std::string>() : "";
  };
  EXPECT_EQ(networkPath(), "none");
  auto back = path(PathStatus::satisfied, {InterfaceKind::wiredEthernet});
  back.defaultInterfaceIndex = 2;
  provider().handlePathUpdate(back);
  EXPECT_EQ(engine.networkChanges, 3);
  EXPECT_EQ(published.back().state, TunnelState::connected);
  EXPECT_EQ(networkPath(), "");
}

TEST(AccountServerID, ReadsOnlyDecimalReferences) {
  ProxyServer server;
  EXPECT_EQ(accountServerID(server), std::nullopt);
  server.providerRef = "astrill:42";
  EXPECT_EQ(accountServerID(server), std::optional<std::int64_t>(42));
  server.providerRef = "astrill:abc";
  EXPECT_EQ(accountServerID(server), std::nullopt);
  server.providerRef = "other:42";
  EXPECT_EQ(accountServerID(server), std::nullopt);
}

TEST(StopReasons, NotifyOnlyForUnexpectedStops) {
  for (int reason : {0, 2, 3, 4, 6, 7, 8, 14, 17}) EXPECT_TRUE(stopReasonNotifies(reason)) << reason;
  for (int reason : {1, 5, 9, 10, 11, 12, 13, 15, 16}) EXPECT_FALSE(stopReasonNotifies(reason)) << reason;
}

}  // namespace
}  // namespace vindle::tunnel
