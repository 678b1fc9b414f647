#include "enginehost/stored_state.h"

#include <gtest/gtest.h>

#include "../../storage/tests/storage_fixture.h"
#include "golden_cases.h"

namespace vindle::enginehost {
namespace {

using StoredStateTest = storage::testing::ServerStoreTest;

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
