// The helper's stored data: an active imported profile, or the active entry's
// own proxy groups, reach the start and the reload as engine input.
#include "stored_tunnel_store.h"

#include <gtest/gtest.h>

#include "../../Core/storage/tests/storage_fixture.h"
#include "profiles/profile_store.h"
#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/profile_repository.h"
#include "testing/file_size_cap.h"

namespace vindle::tunnel {
namespace {

class StoredTunnelStoreTest : public storage::testing::ServerStoreTest {
 protected:
  void SetUp() override {
    ServerStoreTest::SetUp();
    configs = std::make_unique<storage::ConfigRepository>(*store);
    profiles = std::make_unique<storage::ProfileRepository>(*store);
    tunnelStore = std::make_unique<StoredTunnelStore>(*store, *configs, *repository);
  }
  void TearDown() override {
    tunnelStore.reset();
    profiles.reset();
    configs.reset();
    ServerStoreTest::TearDown();
  }
  std::unique_ptr<storage::ConfigRepository> configs;
  std::unique_ptr<storage::ProfileRepository> profiles;
  std::unique_ptr<StoredTunnelStore> tunnelStore;
};

TEST_F(StoredTunnelStoreTest, ActiveProfileAndEntryGroups) {
  EXPECT_FALSE(tunnelStore->activeProfileInput());
  profiles::ProfileStore profileStore(*store, *profiles, *repository, *configs);
  auto imported = profileStore.importText(R"(proxies:
  - {name: ss-a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}
proxy-groups:
  - {name: GroupA, type: select, proxies: [DIRECT, ss-a]}
rules:
  - DOMAIN,a.test,GroupA
)",
                                          "p", std::nullopt);
  profileStore.activate(imported.record.id);
  profiles->setGroupSelection(imported.record.id, "GroupA", "ss-a");
  auto input = tunnelStore->activeProfileInput();
  ASSERT_TRUE(input);
  ASSERT_EQ(input->input.outbounds.size(), 1u);
  EXPECT_EQ(input->input.outbounds[0].tag, "ss-a");
  EXPECT_EQ(input->input.outbounds[0].server.password, "pw");  // from the credential file
  ASSERT_EQ(input->input.policyGroups.size(), 1u);
  EXPECT_EQ(input->input.policyGroups[0].selected, 1);
  EXPECT_EQ(input->primaryServer->name, "ss-a");

  profileStore.deactivate();
  EXPECT_FALSE(tunnelStore->activeProfileInput());
  AppConfiguration conf;
  conf.proxyGroups = {ConfProxyGroup{"G", "select", {"SS-A"}, {}}};
  conf.rules = {{RuleType::domain, "a.test", RulePolicy::custom("g"), false}};
  auto resolved = tunnelStore->resolveProxyGroups(conf);
  ASSERT_TRUE(resolved);
  EXPECT_EQ(resolved->input.input.policyGroups[0].members, std::vector<std::string>{"ss-a"});
  EXPECT_EQ(resolved->configuration.rules[0].policy, RulePolicy::custom("G"));
  EXPECT_FALSE(tunnelStore->resolveProxyGroups(AppConfiguration{}));
}

// A connection state the suite cannot take is not claimed: the file log
// says it was not written and the suite keeps what it held.
TEST_F(StoredTunnelStoreTest, AConnectionStateTheSuiteCannotTakeIsLogged) {
  auto& log = storage::FileLogger::shared();
  auto release = log.blockQueueForTesting();
  {
    vindle::testing::FileSizeCap cap(64);
    tunnelStore->persistConnectionState(true, "Tokyo");
  }
  release();
  log.flush();
  const std::string text = log.readLog();
  EXPECT_NE(text.find("ERROR"), std::string::npos) << text;
  EXPECT_NE(text.find("the connection state (connected) could not be written"), std::string::npos) << text;
  EXPECT_FALSE(store->defaults()->object("vpn_connected"));
  tunnelStore->persistConnectionState(true, "Tokyo");
  EXPECT_EQ(store->defaults()->object("vpn_connected"), storage::PlistValue(true));
}

}  // namespace
}  // namespace vindle::tunnel
