// The routing tab's configuration files over the real repositories.

#include "app/routing/routing_services.h"

#include <gtest/gtest.h>

#include "rules/rule_bundles.h"
#include "rules/rule_catalogue.h"
#include "app/tests/repositories_fixture.h"
#include "core_services/core_services.h"
#include "storage/server_repository.h"

namespace vindle::app {
namespace {

class RoutingServicesTest : public testing::RepositoriesTest {
 protected:
  void SetUp() override {
    RepositoriesTest::SetUp();
    routing = std::make_unique<StoreRoutingConfigs>(*store, *profiles, CoreServiceAccess::process().servers(), *configs,
                                                    [this] { ++activeChanges; });
  }
  QString add(const char* name, double unixSeconds) {
    storage::ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = name;
    entry.timestamp = Date::fromUnixSeconds(unixSeconds);
    configs->addEntry(entry);
    return QString::fromStdString(entry.id.string());
  }
  std::unique_ptr<StoreRoutingConfigs> routing;
  int activeChanges = 0;
};

TEST_F(RoutingServicesTest, DeletingTheActiveEntryActivatesTheFirstRemaining) {
  const QString oldest = add("Oldest", 1'700'000'000);
  const QString middle = add("Middle", 1'700'000'100);
  add("Newest", 1'700'000'200);
  routing->use(middle);
  EXPECT_EQ(routing->activeID(), middle);
  EXPECT_EQ(activeChanges, 1);
  routing->remove(middle);
  EXPECT_EQ(routing->entries().size(), 2u);
  EXPECT_EQ(routing->activeID(), oldest);
  EXPECT_EQ(activeChanges, 2);
  // Deleting an entry that is not active changes nothing else.
  routing->remove(QString::fromStdString(configs->entries().back().id.string()));
  EXPECT_EQ(routing->activeID(), oldest);
  EXPECT_EQ(activeChanges, 2);
}

TEST_F(RoutingServicesTest, TheRuleSubscriptionRowCountsTheListsSwitchedOn) {
  EXPECT_EQ(routing->ruleSubscriptionCount(), 0);
  auto lists = rules::ruleSubscriptionSwitch(*store, *configs);
  const auto& catalogue = rules::RuleSubscriptionCatalog::all();
  ASSERT_GE(catalogue.size(), 2u);
  lists.switchOn(catalogue[0].id);
  lists.switchOn(catalogue[1].id);
  EXPECT_EQ(routing->ruleSubscriptionCount(), 2);
  lists.switchOff(catalogue[0].id);
  EXPECT_EQ(routing->ruleSubscriptionCount(), 1);
}

TEST_F(RoutingServicesTest, RestoreDefaultAddsAPlainDefaultEntry) {
  add("Mine", 1'700'000'000);
  const QString id = routing->addDefault().value_or(QString());
  ASSERT_FALSE(id.isEmpty());
  routing->use(id);
  auto entries = configs->entries();
  ASSERT_EQ(entries.size(), 2u);
  const storage::ConfigEntry& made = entries[1];  // the later time stamp
  EXPECT_EQ(made.name, "Default");
  EXPECT_FALSE(made.isDefault);  // the repository's default stays the earlier entry
  EXPECT_TRUE(made.configuration.rules.empty());
  EXPECT_TRUE(made.configuration.diagnostics.enabled);
  EXPECT_EQ(routing->activeID(), id);
  EXPECT_FALSE(routing->activeProfile());
}

}  // namespace
}  // namespace vindle::app
