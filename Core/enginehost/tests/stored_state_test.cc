#include "enginehost/stored_state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "../../storage/tests/storage_fixture.h"
#include "golden_cases.h"

namespace vindle::enginehost {
namespace {

using StoredStateTest = storage::testing::ServerStoreTest;

// The document serve runs is the one engine-config prints (and the helper
// builds), apart from the local proxy's port.
Json withoutLocalProxy(Json document) {
  document.erase("localProxy");
  return document;
}

TEST_F(StoredStateTest, ServeDocumentUsesTheDefaultServerElseRunsWithoutOne) {
  storage::ConfigRepository configs(*store, clock);
  auto direct = parseJSON(buildServeEngineDocument(*store, configs, *repository, 8080));
  ASSERT_TRUE(direct);
  EXPECT_EQ(direct->count("outbound"), 0u);
  EXPECT_EQ((*direct)["localProxy"], Json({{"port", 8080}, {"allowLAN", false}}));
  auto printed = parseJSON(toJSON(buildStoredEngineConfig(*store, configs, *repository, {})));
  ASSERT_TRUE(printed);
  EXPECT_EQ(withoutLocalProxy(*direct), withoutLocalProxy(*printed));

  auto server = testing::hysteria2();
  repository->addServer(server);
  repository->setDefaultServerID(server.id);
  auto proxied = parseJSON(buildServeEngineDocument(*store, configs, *repository, 8080));
  ASSERT_TRUE(proxied);
  EXPECT_EQ((*proxied)["outbound"]["type"], "hysteria2");
  EXPECT_EQ((*proxied)["outbound"]["password"], "hy2-secret");
  EXPECT_EQ((*proxied)["localProxy"]["port"], 8080);

  StoredEngineRequest unknown;
  unknown.serverID = Uuid::random();
  EXPECT_THROW(buildStoredEngineConfig(*store, configs, *repository, unknown), StoredServerNotFound);
}

TEST_F(StoredStateTest, TheActiveEntrysRulesReachEveryDocument) {
  storage::ConfigRepository configs(*store, clock);
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "mine.conf";
  entry.timestamp = Date::now(clock);
  RoutingRule reject;
  reject.type = RuleType::ipCIDR;
  reject.value = "198.51.100.7/32";
  reject.policy = RulePolicy::Kind::reject;
  entry.configuration.rules = {reject};
  configs.addEntry(entry);
  ASSERT_EQ(configs.activeConfigID(), entry.id);

  auto rules = [](const Json& document) {
    std::vector<std::string> values;
    for (const auto& rule : document["route"]["rules"]) values.push_back(rule.value("value", ""));
    return values;
  };
  auto printed = parseJSON(toJSON(buildStoredEngineConfig(*store, configs, *repository, {})));
  auto served = parseJSON(buildServeEngineDocument(*store, configs, *repository, 8080));
  ASSERT_TRUE(printed && served);
  EXPECT_THAT(rules(*printed), ::testing::Contains("198.51.100.7/32"));
  EXPECT_EQ(withoutLocalProxy(*served), withoutLocalProxy(*printed));

  // No entry active any more: the fallback configuration, without the rule.
  configs.setActiveConfigID(std::nullopt);
  auto fallback = parseJSON(toJSON(buildStoredEngineConfig(*store, configs, *repository, {})));
  ASSERT_TRUE(fallback);
  EXPECT_THAT(rules(*fallback), ::testing::Not(::testing::Contains("198.51.100.7/32")));
}

}  // namespace
}  // namespace vindle::enginehost
