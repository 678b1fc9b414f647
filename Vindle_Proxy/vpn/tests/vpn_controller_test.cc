#include "vpn/controller/vpn_controller.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "cli/messages.h"
#include "enginehost/rule_cache.h"
#include "net/subscription_networking.h"
#include "testing/file_size_cap.h"
#include "vpn/desktop/shortcuts.h"
#include "vpn_fakes.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::vpn {
// What the person reads for the controller's reports.
inline std::optional<std::string> errorText(const VPNController& c) {
  if (!c.lastError()) return std::nullopt;
  return problemText(*c.lastError());
}
inline std::optional<std::string> warningText(const VPNController& c) {
  if (!c.fallbackMessage()) return std::nullopt;
  return trafficWarningText(*c.fallbackMessage());
}
}  // namespace vindle::vpn

namespace vindle::vpn {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::ControllerTest;
using testing::FakeWeb;

std::vector<std::string> keysOf(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// A rule of `type` naming the list (or the set's name) `value`.
RoutingRule listRule(RuleType type, const std::string& value) {
  RoutingRule rule;
  rule.type = type;
  rule.value = value;
  return rule;
}

// Stores a configuration entry of `rules`.
void addRulesEntry(storage::ConfigRepository& configs, std::vector<RoutingRule> rules) {
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "Rules";
  entry.configuration.rules = std::move(rules);
  configs.addEntry(entry);
}

// Stores a configuration entry whose only rule is a RULE-SET list at `url`,
// with the regional lists off: that list is all a connect refreshes.
void keepOnlyOneList(storage::ConfigRepository& configs, storage::AppGroupStore& store, const std::string& url) {
  addRulesEntry(configs, {listRule(RuleType::ruleSet, url)});
  ASSERT_TRUE(store.setRegionalRulesEnabled(false));
}

TEST(VPNTypes, TextsAndRawValues) {
  EXPECT_EQ(statusText(VPNStatus::invalid), "Click to Allow VPN");
  EXPECT_EQ(statusText(VPNStatus::connecting), "Connecting…");
  EXPECT_EQ(statusDescription(7), "unknown(7)");
  EXPECT_EQ(statusFromName("reasserting"), VPNStatus::reasserting);
  EXPECT_EQ(globalRoutingModeFromRawValue("Proxy"), GlobalRoutingMode::proxy);
  for (const char* bad : {"proxy", "PROXY", "", "Direct "}) EXPECT_FALSE(globalRoutingModeFromRawValue(bad)) << bad;
  EXPECT_EQ(onDemandOptionsFromInterface("Wi-Fi Only"), OnDemandOptions::wifiOnly);
  EXPECT_EQ(onDemandOptionsFromInterface("Any"), OnDemandOptions::all);
  EXPECT_EQ(errorDescription(VPNError::managerNotLoaded), "VPN manager is not loaded.");
}

TEST_F(ControllerTest, StartOptionsWithAServerAndInLocalMode) {
  auto& vpn = make();
  // Local mode: exactly the two keys, no override of the DNS servers.
  ASSERT_TRUE(store->setSmartDNSActiveOverrideServers(std::vector<std::string>{"stale"}));
  vpn.connect();
  pump();
  ASSERT_EQ(connection.starts.size(), 1u);
  EXPECT_THAT(keysOf(connection.starts[0]), ElementsAre("routingMode", "appGroup"));
  EXPECT_EQ(connection.starts[0]["appGroup"], "group.com.tassowe.vindleproxy");
  EXPECT_FALSE(store->smartDNSActiveOverrideServers());
  EXPECT_TRUE(log.contains("VPNController: connecting in local mode (no server) — ad-block/DNS only"));
  EXPECT_EQ(vpn.connectionStatus(), VPNStatus::connected);
  vpn.disconnect();
  pump();

  auto server = addDefaultServer();
  vpn.setGlobalRoutingMode(GlobalRoutingMode::proxy);
  vpn.connect();
  pump();
  ASSERT_EQ(connection.starts.size(), 2u);
  const Json& options = connection.starts[1];
  EXPECT_THAT(keysOf(options),
              ElementsAre("routingMode", "appGroup", "serverId", "serverHost", "serverPort", "serverType"));
  EXPECT_EQ(options["routingMode"], "Proxy");
  EXPECT_EQ(options["serverId"], server.id.string());
  EXPECT_EQ(options["serverId"].get<std::string>().size(), 36u);
  EXPECT_EQ(options["serverPort"], 8388);
  EXPECT_EQ(options["serverType"], "Shadowsocks");
  EXPECT_TRUE(log.contains("VPNController: connect requested (routing=Proxy)"));
  EXPECT_EQ(vpn.connectedServerName(), "Tokyo");
  EXPECT_EQ(vpn.connectedServerHost(), "203.0.113.9");
  // The preferences keep what the start sent.
  ASSERT_TRUE(vpn.manager());
  EXPECT_EQ(vpn.manager()->providerConfiguration["serverHost"], "203.0.113.9");
}

TEST_F(ControllerTest, DisconnectDuringActivationWins) {
  auto& vpn = make({.loadAtStart = false});
  addDefaultServer();
  vpn.connect();
  main.runPending();  // the activation waits on its worker
  EXPECT_TRUE(vpn.isLoading());
  vpn.disconnect();
  pump();  // now the activation answers
  EXPECT_TRUE(connection.starts.empty());
  EXPECT_FALSE(vpn.isLoading());
  EXPECT_EQ(vpn.connectionStatus(), VPNStatus::disconnected);
}

TEST_F(ControllerTest, RoutingModePersistenceAndReload) {
  ASSERT_TRUE(store->setGlobalRoutingMode("proxy"));  // not a raw value: ignored, nothing written back
  auto& vpn = make();
  EXPECT_EQ(vpn.globalRoutingMode(), GlobalRoutingMode::config);
  EXPECT_EQ(store->globalRoutingMode(), "proxy");

  vpn.setGlobalRoutingMode(GlobalRoutingMode::direct);  // disconnected: stored only
  pump();
  EXPECT_EQ(store->globalRoutingMode(), "Direct");
  EXPECT_TRUE(connection.messages.empty());

  vpn.connect();
  pump();
  ASSERT_TRUE(vpn.isConnected());
  vpn.setGlobalRoutingMode(GlobalRoutingMode::direct);  // same mode: no reload
  pump();
  EXPECT_TRUE(connection.messages.empty());
  vpn.setGlobalRoutingMode(GlobalRoutingMode::proxy);
  pump();
  EXPECT_THAT(connection.messages, ElementsAre("reload"));
  EXPECT_EQ(store->globalRoutingMode(), "Proxy");
  EXPECT_EQ(connection.stops, 0);  // no reconnect
}

// A mode the store cannot write is not taken: the controller keeps the
// stored one, tells its observers so the screens show it again, and a
// connected tunnel is not reloaded into a mode nothing holds.
TEST_F(ControllerTest, ARefusedRoutingModeIsNotTaken) {
  ASSERT_TRUE(store->setGlobalRoutingMode("Direct"));
  auto& vpn = make();
  vpn.connect();
  pump();
  ASSERT_TRUE(vpn.isConnected());
  int told = 0;
  vpn.addObserver([&](VPNController::Change change) { told += change == VPNController::Change::globalRoutingMode; });
  bool stored = true;
  {
    vindle::testing::FileSizeCap cap(1);
    stored = vpn.setGlobalRoutingMode(GlobalRoutingMode::proxy);
    pump();
  }
  EXPECT_FALSE(stored);
  EXPECT_EQ(vpn.globalRoutingMode(), GlobalRoutingMode::direct);
  EXPECT_EQ(store->globalRoutingMode(), "Direct");
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(connection.messages.empty()) << "no reload";
  EXPECT_TRUE(log.contains("VPNController: the routing mode Proxy could not be stored; it stays Direct"));

  EXPECT_TRUE(vpn.setGlobalRoutingMode(GlobalRoutingMode::proxy)) << "with room";
  pump();
  EXPECT_THAT(connection.messages, ElementsAre("reload"));
}

// The tunnel reads the connection's DNS servers from the store: when they
// cannot be written it does not start with the ones stored before.
TEST_F(ControllerTest, AConnectWhoseDNSServersCannotBeStoredDoesNotStart) {
  auto server = addDefaultServer();
  server.dnsResolverOverride = "custom";
  server.dnsResolverOverrideServers = std::vector<std::string>{"9.9.9.9"};
  ASSERT_TRUE(servers->saveServer(server));
  auto& vpn = make();
  vpn.connect();
  pump();
  ASSERT_EQ(connection.starts.size(), 1u);
  EXPECT_EQ(store->smartDNSActiveOverrideServers(), std::vector<std::string>{"9.9.9.9"});
  vpn.disconnect();
  pump();

  server.dnsResolverOverrideServers = std::vector<std::string>{"149.112.112.112"};
  ASSERT_TRUE(servers->saveServer(server));
  {
    vindle::testing::FileSizeCap cap(1);
    vpn.connect();
    pump();
  }
  EXPECT_EQ(connection.starts.size(), 1u) << "no start with the older servers";
  EXPECT_EQ(store->smartDNSActiveOverrideServers(), std::vector<std::string>{"9.9.9.9"});
  EXPECT_TRUE(vpn.lastError());
  EXPECT_FALSE(vpn.isLoading());
  EXPECT_TRUE(log.contains("The DNS servers for this connection could not be stored"));
}

TEST_F(ControllerTest, StoredRoutingModeIsRestored) {
  ASSERT_TRUE(store->setGlobalRoutingMode("Direct"));
  auto& vpn = make();
  EXPECT_EQ(vpn.globalRoutingMode(), GlobalRoutingMode::direct);
}

TEST_F(ControllerTest, StartErrorsAreJudgedByCode) {
  auto& vpn = make();
  connection.startError = TunnelError{TunnelErrorCode::permissionDenied, "Zugriff verweigert"};
  vpn.connect();
  pump();
  ASSERT_TRUE(vpn.lastError());
  EXPECT_TRUE(errorText(vpn)->starts_with("Your system blocked the VPN.")) << *errorText(vpn);
  EXPECT_TRUE(log.contains("VPNController: Failed to start VPN: Zugriff verweigert"));

  // A description that merely mentions "permission" is not a block.
  connection.startError = TunnelError{TunnelErrorCode::refused, "no permission file"};
  vpn.connect();
  pump();
  EXPECT_EQ(errorText(vpn), "Couldn’t start the VPN: no permission file");
  EXPECT_FALSE(vpn.isLoading());
}

TEST_F(ControllerTest, ActivationStatesBecomeTexts) {
  struct Case {
    const char* name;
    bool accepted;
    ActivationOutcome outcome;
    std::string prefix;
    bool pendingApproval;
  };
  std::vector<Case> cases = {
      {"approval", true, {ActivationOutcome::Kind::needsUserApproval, {}}, "Allow Vindle Proxy to install", true},
      {"relogin", true, {ActivationOutcome::Kind::willCompleteAfterReboot, {}}, "Log out and back in", false},
      {"failed", true, {ActivationOutcome::Kind::failed, "Permission denied"},
       "The tunnel helper could not be installed: Permission denied", false},
      {"location", false, {}, "Vindle Proxy must be installed in a folder that only root can change", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    activation.accepted = c.accepted;
    activation.outcome = c.outcome;
    auto& vpn = make({.loadAtStart = false});
    vpn.connect();
    pump();
    ASSERT_TRUE(vpn.lastError());
    EXPECT_TRUE(errorText(vpn)->starts_with(c.prefix)) << *errorText(vpn);
    EXPECT_EQ(vpn.pendingSystemExtensionApproval(), c.pendingApproval);
    EXPECT_TRUE(connection.starts.empty());
  }
}

TEST_F(ControllerTest, ProviderMessagesNeedAConnectedTunnel) {
  auto& vpn = make();
  std::optional<std::string> stats = "unset";
  vpn.fetchStats([&](auto, auto reply) { stats = reply; });
  vpn.reloadTunnel();
  EXPECT_FALSE(stats);
  EXPECT_TRUE(connection.messages.empty());

  vpn.connect();
  pump();
  connection.replies["stats"] = R"({"txBytes":0,"rxBytes":0,"txSpeed":0.0,"rxSpeed":0.0,"activeConnections":0})";
  vpn.fetchStats([&](auto, auto reply) { stats = reply; });
  struct Case {
    std::optional<std::string> reply;
    bool applied;
  };
  std::vector<bool> applied;
  for (auto reply : {std::optional<std::string>("ok"), std::optional<std::string>("OK"),
                     std::optional<std::string>("ok\n"), std::optional<std::string>()}) {
    connection.replies["smartdns"] = reply;
    vpn.applySmartDNS([&](bool ok) { applied.push_back(ok); });
    pump();
  }
  EXPECT_EQ(stats, connection.replies["stats"]);
  EXPECT_THAT(applied, ElementsAre(true, false, false, false));
}

TEST_F(ControllerTest, StatusTransitionsDriveDateSoundsAndCounters) {
  auto& vpn = make();
  std::vector<std::string> sounds;
  vpn.addObserver([&](VPNController::Change change) {
    if (change == VPNController::Change::sound) sounds.push_back(vpn.lastSound());
  });
  vpn.connect();
  pump();
  ASSERT_TRUE(vpn.connectedDate());
  EXPECT_EQ(store->reviewSuccessfulConnections(), 1);
  advance(30s);
  EXPECT_DOUBLE_EQ(vpn.connectedDuration(), 30);
  passThrough({VPNStatus::reasserting});
  EXPECT_EQ(vpn.connectedDuration(), 0);  // the date stays, the duration counts only while connected
  EXPECT_TRUE(vpn.connectedDate());
  passThrough({VPNStatus::connected, VPNStatus::disconnecting, VPNStatus::disconnected});
  EXPECT_FALSE(vpn.connectedDate());
  EXPECT_THAT(sounds, ElementsAre("vpn_connected", "vpn_connected", "vpn_disconnected"));
  // Back from reasserting is the same connection: it is not counted again.
  EXPECT_EQ(store->reviewSuccessfulConnections(), 1);
  EXPECT_FALSE(vpn.connectedServerName());
  // A connection made anew after the drop is.
  passThrough({VPNStatus::connecting, VPNStatus::connected});
  EXPECT_EQ(store->reviewSuccessfulConnections(), 2);
}

TEST_F(ControllerTest, NotificationPrimingOnlyWhileUndetermined) {
  auto& vpn = make();
  vpn.connect();
  pump();
  EXPECT_TRUE(vpn.showNotificationPriming());
  vpn.declineNotificationPriming();
  pump();
  EXPECT_EQ(notifications.requests, 0);
  vpn.disconnect();
  vpn.connect();
  pump();
  EXPECT_FALSE(vpn.showNotificationPriming());
}

class HealthCheckTest : public ControllerTest {
 protected:
  VPNController& makeWithProbes() {
    return make({.probeURLs = {"https://probe.test/generate_204", "https://198.51.100.1/cdn-cgi/trace"}});
  }
  static constexpr std::string_view kPassed = "VPNController: post-connect health check passed — traffic is flowing.";
};

TEST_F(HealthCheckTest, PassesOnTheSecondAttempt) {
  auto& vpn = makeWithProbes();
  addDefaultServer();
  web.answers["https://probe.test/generate_204"] = FakeWeb::status(503);
  web.answers["https://198.51.100.1/cdn-cgi/trace"] =
      FakeWeb::error(net::HttpErrorCode::cannotConnect, "Connection refused");
  vpn.connect();
  advance(4s);
  EXPECT_EQ(web.requests.size(), 2u);
  web.answers["https://probe.test/generate_204"] = FakeWeb::status(204);
  advance(2s);
  EXPECT_EQ(web.requests.size(), 4u);
  EXPECT_EQ(log.count(kPassed), 1u);
  EXPECT_EQ(web.requests[0].headers.at(0).second, "VindleProxy-HealthCheck");
  EXPECT_FALSE(vpn.fallbackMessage());
}

// A verb's session ends while the post-connect probes are still in flight
// (a large profile makes the connect slow): the teardown cancels them, and
// answers that still come in afterwards, on the web client's thread, touch
// nothing of the controller that is gone.
TEST_F(HealthCheckTest, ProbeAnswersAfterTheControllerIsGoneTouchNothingOfIt) {
  makeWithProbes();
  addDefaultServer();
  controller->connect();
  advance(4s);
  ASSERT_EQ(web.silent.size(), 2u);
  ASSERT_EQ(web.cancels.size(), 2u);
  ASSERT_TRUE(web.cancels[0]);
  EXPECT_FALSE(web.cancels[0]->load());
  controller.reset();
  EXPECT_TRUE(web.cancels[0]->load());
  EXPECT_TRUE(web.cancels[1]->load());
  for (auto& answer : web.silent) answer(FakeWeb::status(204));
  advance(1s);
  EXPECT_EQ(log.count(kPassed), 0u);
}

// A pushed state the connection's thread took just before the controller
// went away reaches its observer afterwards: the observer touches nothing of
// the controller (only the main queue and the alive flag).
TEST_F(ControllerTest, AStateChangeArrivingAfterTheControllerIsGoneTouchesNothingOfIt) {
  make();
  addDefaultServer();
  controller->connect();
  pump();
  auto pending = connection.observer();
  ASSERT_TRUE(pending);
  controller.reset();
  // The sanitizer build stops here on a read of the controller that is gone.
  pending();
  pump();
}

TEST_F(HealthCheckTest, DisconnectWithinTheDelaySendsNoProbe) {
  auto& vpn = makeWithProbes();
  addDefaultServer();
  vpn.connect();
  advance(3s);
  vpn.disconnect();
  advance(60s);
  EXPECT_TRUE(web.requests.empty());
  EXPECT_FALSE(log.contains("health check"));
}

TEST_F(HealthCheckTest, LocalModeRunsNoCheck) {
  auto& vpn = makeWithProbes();
  vpn.connect();
  advance(60s);
  EXPECT_TRUE(web.requests.empty());
}

TEST_F(HealthCheckTest, FailingServerGetsTheWarning) {
  auto& vpn = makeWithProbes();
  addDefaultServer("Tokyo");
  for (const auto& url : {"https://probe.test/generate_204", "https://198.51.100.1/cdn-cgi/trace"}) {
    web.answers[url] = FakeWeb::error(net::HttpErrorCode::timedOut, "timed out");
  }
  vpn.connect();
  advance(4s + 2s + 2s);
  EXPECT_EQ(web.requests.size(), 6u);  // three attempts of two probes
  EXPECT_EQ(warningText(vpn),
            "Connected to “Tokyo”, but Vindle Proxy couldn’t confirm internet traffic is flowing. If pages don’t "
            "load, try a different server.");
  EXPECT_FALSE(vpn.lastError());
  EXPECT_TRUE(vpn.isConnected());
  EXPECT_TRUE(provider.calls.empty());  // not an Astrill server
}

TEST_F(HealthCheckTest, AutoHealIsBoundedPerConnection) {
  auto& vpn = makeWithProbes();
  addDefaultServer("Astrill LA", "astrill:42");
  provider.failWith = "Sign-in expired";
  for (const auto& url : {"https://probe.test/generate_204", "https://198.51.100.1/cdn-cgi/trace"}) {
    web.answers[url] = FakeWeb::status(502);
  }
  vpn.connect();
  for (int i = 0; i < 10; ++i) advance(10s);
  EXPECT_EQ(provider.calls.size(), 2u);
  EXPECT_EQ(connection.starts.size(), 3u);  // the user's connect and two heals
  EXPECT_TRUE(log.contains("VPNController: Astrill re-auth failed: Sign-in expired"));
  ASSERT_TRUE(vpn.fallbackMessage());
  EXPECT_TRUE(warningText(vpn)->starts_with("Connected to “Astrill LA”"));
  EXPECT_TRUE(vpn.isConnected());
}

TEST_F(ControllerTest, ConnectivityTestTexts) {
  struct Case {
    const char* name;
    net::HttpResult answer;
    std::string text;
  };
  std::vector<Case> cases = {
      {"address", FakeWeb::status(200, "198.51.100.7\n"), "198.51.100.7"},
      {"blank", FakeWeb::status(200, " \n\t"), "No response"},
      {"busy", FakeWeb::status(503), "Connectivity failed (HTTP 503)"},
      {"silence", FakeWeb::error(net::HttpErrorCode::timedOut, "The request timed out."), "Test timed out"},
      {"no network", FakeWeb::error(net::HttpErrorCode::cannotConnect, "Network is unreachable"),
       "Test failed: Network is unreachable"},
  };
  auto& vpn = make({.connectivityTestURL = "https://echo.test/ip"});
  for (const auto& c : cases) {
    web.answers["https://echo.test/ip"] = c.answer;
    std::string result;
    vpn.runConnectivityTest([&](const ConnectivityResult& r) { result = connectivityText(r, &cli::transportMessage); });
    pump();
    EXPECT_EQ(result, c.text) << c.name;
  }
  EXPECT_EQ(web.requests.at(0).headers.at(0).second, "curl/8.0");
}

TEST_F(ControllerTest, OnDemandRules) {
  auto& vpn = make();
  using Rule = OnDemandRule;
  std::optional<std::string> error;
  vpn.applyOnDemand(true, OnDemandOptions::wifiOnly, [&](auto e) { error = e; });
  ASSERT_FALSE(error);
  EXPECT_TRUE(vpn.manager()->onDemandEnabled);
  EXPECT_THAT(vpn.manager()->onDemandRules,
              ElementsAre(Rule{Rule::Action::connect, Rule::Interface::wifi, {}},
                          Rule{Rule::Action::disconnect, Rule::Interface::any, {}}));
  vpn.applyOnDemand(false, OnDemandOptions::all, [&](auto e) { error = e; });
  EXPECT_TRUE(vpn.manager()->onDemandRules.empty());
  std::string reason;
  auto stored = preferences->loadAll(reason);
  ASSERT_TRUE(stored && stored->size() == 1);
  EXPECT_FALSE(stored->front().onDemandEnabled);
}

// The lists' hosts are looked up and reached through the tunnel, with the
// chosen resolver: nothing is fetched before it is up.
TEST_F(ControllerTest, RuleListsAreRefreshedOnceTheTunnelIsUp) {
  const RoutingRule ruleSet = listRule(RuleType::ruleSet, "https://lists.test/a.list");
  addRulesEntry(*configs, {ruleSet, ruleSet, listRule(RuleType::domainSet, "local-name"),
                           listRule(RuleType::domainSet, "HTTPS://lists.test/d.txt")});
  ASSERT_TRUE(store->setRegionalRulesEnabled(false));
  ASSERT_TRUE(store->setRegionalRulesEnabled(true));
  connection.connectOnStart = false;
  make().connect();
  pump();
  EXPECT_EQ(connection.starts.size(), 1u);
  EXPECT_EQ(ruleSets.regional, 0);
  EXPECT_TRUE(ruleSets.ruleSets.empty());
  EXPECT_TRUE(ruleSets.domainSets.empty());
  passThrough({VPNStatus::connecting});
  EXPECT_TRUE(ruleSets.ruleSets.empty());
  passThrough({VPNStatus::connected});
  EXPECT_EQ(ruleSets.regional, 1);
  ASSERT_EQ(ruleSets.ruleSets.size(), 1u);
  EXPECT_EQ(ruleSets.ruleSets[0].size(), 2u);
  EXPECT_THAT(ruleSets.domainSets, ElementsAre(ElementsAre("HTTPS://lists.test/d.txt")));
  EXPECT_TRUE(log.contains("VPNController: refreshed 2 RULE-SET subscription(s)"));
  passThrough({VPNStatus::reasserting, VPNStatus::connected});
  EXPECT_EQ(ruleSets.ruleSets.size(), 1u) << "one refresh per connect";
}

// A connect that never reaches the tunnel leaves no refresh waiting: a
// tunnel that comes up later without a connect of this controller (another
// program's) starts no refresh here.
TEST_F(ControllerTest, AFailedConnectLeavesNoListRefreshWaiting) {
  keepOnlyOneList(*configs, *store, "https://lists.test/a.list");
  connection.connectOnStart = false;
  make().connect();
  pump();
  passThrough({VPNStatus::connecting, VPNStatus::disconnected, VPNStatus::connected});
  EXPECT_TRUE(ruleSets.ruleSets.empty());
}

}  // namespace
}  // namespace vindle::vpn

namespace vindle::vpn {
namespace {

using testing::FakeWeb;

// Answers by URL like a server would; anything else fails to connect.
class ListServer final : public net::SubscriptionNetworking {
 public:
  std::map<std::string, std::pair<int, std::string>> answers;
  std::vector<net::FetchRequest> requests;
  net::FetchResult data(const net::FetchRequest& request) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    auto it = answers.find(request.url);
    if (it == answers.end())
      return {std::nullopt, net::FetchError{net::FetchErrorCode::transport, net::HttpError{net::HttpErrorCode::cannotConnect, "down"}}};
    net::FetchResponse response;
    response.status = it->second.first;
    response.body = it->second.second;
    return {response, std::nullopt};
  }

 private:
  std::mutex mutex_;
};

TEST_F(ControllerTest, DownloadedListsAreCachedAndAFailureKeepsTheOldOne) {
  ListServer server;
  server.answers["https://lists.test/a.list"] = {200, "# comment\nDOMAIN-SUFFIX,example.com\r\n\n  IP-CIDR,10.0.0.0/8\n"};
  server.answers["https://lists.test/gone.list"] = {404, ""};
  std::string gone = enginehost::ruleSetCacheKey("https://lists.test/gone.list");
  Json kept = Json::parse(R"([{"matchType":"domain","value":"kept.example"}])");
  store->save(kept, gone);
  std::promise<void> finished;
  {
    DownloadingRuleSetResolver resolver(*store, server);
    resolver.refreshRuleSets(
        {"https://lists.test/a.list", "https://lists.test/gone.list", "https://lists.test/a.list"},
        [&] { finished.set_value(); });
  }  // waits for the worker
  EXPECT_EQ(finished.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
  ASSERT_EQ(server.requests.size(), 2u);  // each URL once
  EXPECT_EQ(server.requests[0].headers.at(0).second, "VindleProxy/1.0");
  EXPECT_TRUE(server.requests[0].revalidate);
  auto cached = store->load(enginehost::ruleSetCacheKey("https://lists.test/a.list"));
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, Json::parse(R"([{"matchType":"domainSuffix","value":"example.com"},)"
                                 R"({"matchType":"ipCIDR","value":"10.0.0.0/8"}])"));
  EXPECT_EQ(*store->load(gone), kept);
}

TEST_F(ControllerTest, ConnectDoesNotWaitForTheListDownloads) {
  keepOnlyOneList(*configs, *store, "https://lists.test/slow.list");
  ruleSets.holdRuleSets = true;
  make().connect();
  pump();
  EXPECT_EQ(ruleSets.ruleSets.size(), 1u);
  EXPECT_EQ(connection.starts.size(), 1u);
  for (auto& done : ruleSets.held) done();
  pump();
  EXPECT_TRUE(log.contains("VPNController: refreshed 1 RULE-SET subscription(s)"));
}

}  // namespace
}  // namespace vindle::vpn

namespace vindle::vpn {
namespace {

TEST_F(ControllerTest, ShortcutsLeaveOnlyTheLastRequest) {
  auto& vpn = make();
  // As a launcher action leaves its request: the later one replaces the
  // earlier.
  ASSERT_TRUE(store->setPendingIntentAction(std::string(pendingActionWord(ShortcutAction::connect))));
  ASSERT_TRUE(store->setPendingIntentAction(std::string(pendingActionWord(ShortcutAction::disconnect))));
  EXPECT_EQ(store->pendingIntentAction(), "disconnect");
  ASSERT_TRUE(store->setPendingIntentServerID(std::string("ABC")));
  EXPECT_EQ(takePendingShortcut(*store, vpn), "disconnect");
  EXPECT_FALSE(store->pendingIntentAction());
  EXPECT_FALSE(store->pendingIntentServerID());  // removed with the action
  EXPECT_FALSE(takePendingShortcut(*store, vpn));

  // The routing request: the mode is stored before it.
  ASSERT_TRUE(store->setGlobalRoutingMode(std::string(rawValue(GlobalRoutingMode::proxy))));
  ASSERT_TRUE(store->setPendingIntentAction(std::string(pendingActionWord(ShortcutAction::routing))));
  EXPECT_EQ(store->globalRoutingMode(), "Proxy");
  EXPECT_EQ(takePendingShortcut(*store, vpn), "routing");
  EXPECT_EQ(vpn.globalRoutingMode(), GlobalRoutingMode::proxy);

  ASSERT_TRUE(store->setGlobalRoutingMode("proxy"));  // not a raw value: ignored
  ASSERT_TRUE(store->setPendingIntentAction(std::string("routing")));
  takePendingShortcut(*store, vpn);
  EXPECT_EQ(vpn.globalRoutingMode(), GlobalRoutingMode::proxy);
  EXPECT_EQ(routingModeTitle(GlobalRoutingMode::config), "Smart (Config)");
}

TEST_F(ControllerTest, TheStartUpLoadIsNoConnect) {
  auto& vpn = make_without_pump();
  std::vector<bool> loading;
  vpn.addObserver([&](VPNController::Change change) {
    if (change == VPNController::Change::isLoading) loading.push_back(vpn.isLoading());
  });
  main.runPending();  // the start-up activation is on its worker now
  EXPECT_FALSE(vpn.isLoading());
  pump();
  EXPECT_TRUE(vpn.manager());
  EXPECT_TRUE(loading.empty()) << "the screens would flash \"Connecting\u2026\"";
  EXPECT_EQ(vpn.connectionStatus(), VPNStatus::disconnected);
}

TEST_F(ControllerTest, ConnectDuringTheStartUpActivationWaitsForIt) {
  // The controller activates the helper as it starts; a connect clicked
  // before that answer arrives is carried out once it does.
  auto& vpn = make_without_pump();
  addDefaultServer();
  main.runPending();  // the start-up activation is on its worker now
  vpn.connect();
  pump();
  EXPECT_EQ(activation.activations, 1);
  EXPECT_EQ(connection.starts.size(), 1u);
  EXPECT_FALSE(vpn.lastError());
  EXPECT_EQ(vpn.connectionStatus(), VPNStatus::connected);
}

}  // namespace
}  // namespace vindle::vpn

namespace vindle::vpn {
namespace {

using testing::ControllerTest;

// The pre-connect check: raised while the check of the server runs, the
// start waits for it and happens whatever it found; no server, no check.
TEST_F(ControllerTest, ConnectVerifiesTheServerFirst) {
  auto& vpn = make();
  std::vector<std::function<void(bool)>> checks;
  std::vector<std::string> checked;
  vpn.setServerCheck([&](const ProxyServer& server, std::function<void(bool)> done) {
    checked.push_back(server.host);
    checks.push_back(std::move(done));
  });
  std::vector<bool> seen;
  vpn.addObserver([&](VPNController::Change change) {
    if (change == VPNController::Change::isVerifying) seen.push_back(vpn.isVerifying());
  });

  // Local mode: nothing to check.
  vpn.connect();
  pump();
  EXPECT_TRUE(checks.empty());
  EXPECT_FALSE(vpn.isVerifying());
  EXPECT_EQ(connection.starts.size(), 1u);
  vpn.disconnect();
  pump();

  addDefaultServer();
  struct Case {
    const char* name;
    bool reachable;
  } cases[] = {{"reachable", true}, {"unreachable still starts", false}};
  for (const auto& c : cases) {
    std::size_t starts = connection.starts.size();
    vpn.connect();
    pump();
    ASSERT_EQ(checks.size(), 1u) << c.name;
    EXPECT_EQ(checked.back(), "203.0.113.9");
    EXPECT_TRUE(vpn.isVerifying()) << c.name;
    EXPECT_EQ(connection.starts.size(), starts) << c.name;  // waits for the check
    auto done = std::move(checks.front());
    checks.clear();
    done(c.reachable);
    done(c.reachable);  // a second answer is ignored
    pump();
    EXPECT_FALSE(vpn.isVerifying()) << c.name;
    EXPECT_EQ(connection.starts.size(), starts + 1) << c.name;
    vpn.disconnect();
    pump();
  }
  EXPECT_TRUE(log.contains("VPNController: 203.0.113.9:8388 did not answer the check; starting anyway"));

  // A disconnect while checking lowers the flag and nothing starts.
  std::size_t starts = connection.starts.size();
  vpn.connect();
  pump();
  ASSERT_EQ(checks.size(), 1u);
  vpn.disconnect();
  EXPECT_FALSE(vpn.isVerifying());
  checks.front()(true);
  pump();
  EXPECT_EQ(connection.starts.size(), starts);
  EXPECT_FALSE(vpn.isLoading());
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false, true, false}));
}

}  // namespace
}  // namespace vindle::vpn
