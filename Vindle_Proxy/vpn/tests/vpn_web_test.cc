// The connectivity test and the health check over the real HTTP client
// against nginx on loopback.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "cli/messages.h"
#include "testing/local_nginx.h"
#include "vpn_fakes.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::vpn {
namespace {

using namespace std::chrono_literals;

class ControllerWebTest : public storage::testing::StorageTest {
 protected:
  void SetUp() override {
    if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx and openssl are needed";
    StorageTest::SetUp();
    std::string why;
    ASSERT_TRUE(nginx.start(&why)) << why;
    net::HttpClientOptions trust;
    trust.caFile = nginx.caFile();
    web = std::make_unique<ThreadedWebClient>(trust);
    store = std::make_unique<storage::AppGroupStore>("group.test", std::nullopt, suiteFile());
    servers = std::make_unique<storage::ServerRepository>(*store, keychain);
    configs = std::make_unique<storage::ConfigRepository>(*store);
    preferences = std::make_unique<StoredTunnelPreferences>(*store);
    extension = std::make_unique<SystemExtensionManager>(main, main, activation);
  }
  void TearDown() override {
    if (controller) main.sync([&] { controller.reset(); });
    main.drain();
    web.reset();
    StorageTest::TearDown();
  }

  void make(VPNControllerOptions options) {
    options.loadAtStart = false;
    main.sync([&] {
      controller = std::make_unique<VPNController>(
          VPNControllerServices{main, systemClock(), *store, *servers, *configs, *preferences, connection, *extension,
                                ruleSets, *web, provider, notifications, defaults, log},
          options);
    });
  }

  std::string connectivity() {
    std::promise<std::string> result;
    main.post([&] {
      controller->runConnectivityTest([&](const ConnectivityResult& r) { result.set_value(connectivityText(r, &cli::transportMessage)); });
    });
    auto future = result.get_future();
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
  }

  // Connects with a default server and waits for the health check to end.
  void connectAndCheck() {
    ProxyServer server;
    server.id = Uuid::random();
    server.name = "Lab";
    server.host = "127.0.0.1";
    server.port = 8388;
    servers->addServer(server);
    servers->setDefaultServerID(server.id);
    auto finished = std::make_shared<std::promise<void>>();
    main.sync([&] {
      controller->addObserver([finished, done = std::make_shared<bool>(false)](VPNController::Change change) {
        if (change == VPNController::Change::healthCheckFinished && !*done) {
          *done = true;
          finished->set_value();
        }
      });
      controller->connect();
    });
    EXPECT_EQ(finished->get_future().wait_for(60s), std::future_status::ready);
  }

  vindle::testing::LocalNginx nginx;
  SerialQueue main{"test.main"};
  storage::KeychainStore keychain{"com.tassowe.vindleproxy", std::nullopt};
  std::unique_ptr<storage::AppGroupStore> store;
  std::unique_ptr<storage::ServerRepository> servers;
  std::unique_ptr<storage::ConfigRepository> configs;
  std::unique_ptr<StoredTunnelPreferences> preferences;
  testing::FakeConnection connection{main};
  testing::FakeActivation activation;
  std::unique_ptr<SystemExtensionManager> extension;
  testing::FakeRuleSets ruleSets;
  std::unique_ptr<ThreadedWebClient> web;
  testing::FakeProviderSession provider;
  testing::FakeNotifications notifications;
  MemoryInterfaceDefaults defaults;
  testing::RecordingVPNLog log;
  std::unique_ptr<VPNController> controller;
};

TEST_F(ControllerWebTest, ConnectivityTestTexts) {
  struct Case {
    std::string url;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{{nginx.https("/ip"), "198.51.100.7"},
                                         {nginx.https("/blank"), "No response"},
                                         {nginx.http("/busy"), "Connectivity failed (HTTP 503)"},
                                         {nginx.silent("/ip"), "Test timed out"}}) {
    make({.connectivityTestURL = c.url});
    EXPECT_EQ(connectivity(), c.text) << c.url;
  }
}

TEST_F(ControllerWebTest, HealthCheckPassesThroughAnAnsweringEndpoint) {
  make({.probeURLs = {nginx.http("/busy"), nginx.https("/generate_204")}});
  connectAndCheck();
  EXPECT_TRUE(log.contains("VPNController: post-connect health check passed — traffic is flowing."));
  main.sync([&] { EXPECT_FALSE(controller->fallbackMessage()); });
}

TEST_F(ControllerWebTest, HealthCheckWarnsWhenNothingAnswers) {
  int refused = vindle::testing::LocalNginx::freePort();
  make({.probeURLs = {nginx.http("/busy"), "http://127.0.0.1:" + std::to_string(refused) + "/generate_204"}});
  connectAndCheck();
  main.sync([&] {
    ASSERT_TRUE(controller->fallbackMessage());
    EXPECT_TRUE(trafficWarningText(*controller->fallbackMessage())
                    .starts_with("Connected to “Lab”, but Vindle Proxy couldn’t confirm"));
  });
}

}  // namespace
}  // namespace vindle::vpn
