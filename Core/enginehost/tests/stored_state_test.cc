#include "enginehost/stored_state.h"

#include <gtest/gtest.h>

#include "../../storage/tests/storage_fixture.h"
#include "golden_cases.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "testing/fake_clock.h"

namespace vindle::enginehost {
namespace {

using storage::AppGroupStore;
using storage::ServerRepository;

class StoredStateTest : public storage::testing::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    store = std::make_unique<AppGroupStore>("group.test", std::nullopt, suiteFile());
    repository = std::make_unique<ServerRepository>(*store, keychain, nullptr, clock);
  }
  void TearDown() override {
    repository.reset();
    store.reset();
    StorageTest::TearDown();
  }

  vindle::testing::FakeClock clock;
  storage::KeychainStore keychain{"test", std::nullopt};
  std::unique_ptr<AppGroupStore> store;
  std::unique_ptr<ServerRepository> repository;
};

TEST_F(StoredStateTest, ServeDocumentUsesTheDefaultServerElseDirect) {
  auto direct = parseJSON(buildServeEngineDocument(*store, *repository, 8080));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->count("outbound"), 0u);
  EXPECT_EQ((*direct)["localProxy"], Json({{"port", 8080}, {"allowLAN", false}}));
  EXPECT_EQ((*direct)["route"]["rules"].back(), Json({{"type", "final"}, {"value", ""}, {"action", "direct"}}));

  auto server = testing::hysteria2();
  repository->addServer(server);
  repository->setDefaultServerID(server.id);
  auto proxied = parseJSON(buildServeEngineDocument(*store, *repository, 8080));
  ASSERT_TRUE(proxied);
  EXPECT_EQ((*proxied)["outbound"]["type"], "hysteria2");
  EXPECT_EQ((*proxied)["outbound"]["password"], "hy2-secret");
  EXPECT_EQ((*proxied)["localProxy"]["port"], 8080);

  StoredEngineRequest unknown;
  unknown.serverID = Uuid::random();
  EXPECT_THROW(buildStoredEngineConfig(*store, *repository, unknown), StoredServerNotFound);
}

}  // namespace
}  // namespace vindle::enginehost
