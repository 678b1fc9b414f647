#include "rules/rule_bundles.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "rules/rule_catalogue.h"
#include "storage/settings_store.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"

namespace vindle::rules {
namespace {

namespace fs = std::filesystem;
using storage::ConfigEntry;

std::vector<std::size_t> indexes(const std::vector<const RulePack*>& packs) {
  std::vector<std::size_t> out;
  for (const auto* p : packs) out.push_back(static_cast<std::size_t>(p - RulePackCatalog::all().data()));
  return out;
}

TEST(RuleCatalogues, PacksAndTheirOrders) {
  const auto& packs = RulePackCatalog::all();
  ASSERT_EQ(packs.size(), 11u);
  std::size_t total = 0;
  for (const auto& p : packs) {
    total += p.rules.size();
    for (const auto& r : p.rules) {
      EXPECT_EQ(r.policy, p.rules.front().policy) << p.id;  // one policy per pack
      EXPECT_EQ(r.noResolve, r.type == RuleType::geoip || r.type == RuleType::ipCIDR) << p.id;
    }
  }
  EXPECT_EQ(total, 124u);
  using V = std::vector<std::size_t>;
  EXPECT_EQ(indexes(RulePackCatalog::recommended("cn")), (V{5, 0, 1, 2, 3, 4, 10, 6, 7, 8, 9}));
  for (std::optional<std::string_view> code : {std::optional<std::string_view>("DE"), std::optional<std::string_view>(""),
                                               std::optional<std::string_view>()})
    EXPECT_EQ(indexes(RulePackCatalog::recommended(code)), (V{0, 1, 2, 3, 4, 10, 5, 6, 7, 8, 9}));
  EXPECT_EQ(indexes(RulePackCatalog::recommended("Ir")), indexes(RulePackCatalog::recommended("IR")));

  struct Case {
    const char* code;
    const char* id;
  };
  for (const auto& c : std::vector<Case>{{"AE", "unblock-whatsapp"}, {"cn", "unblock-whatsapp"},
                                         {"ir", "region-ir-direct"}, {"RU", "region-ru-direct"},
                                         {"IN", "region-in-direct"}, {"DE", nullptr}, {"", nullptr}}) {
    const auto* p = RulePackCatalog::spotlight(c.code);
    EXPECT_EQ(p ? p->id : std::string("none"), c.id ? c.id : "none") << c.code;
  }
  EXPECT_EQ(RulePackCatalog::pack("block-Ads"), nullptr);
  EXPECT_EQ(regionFromRawValue("T\u00fcrkiye"), std::nullopt);
  EXPECT_EQ(regionFromRawValue("turkiye"), PackRegion::turkiye);
}

TEST(RuleCatalogues, SubscriptionsAndPresets) {
  std::size_t total = 0;
  for (auto origin : {SubscriptionOrigin::clash, SubscriptionOrigin::surge, SubscriptionOrigin::quantumult,
                      SubscriptionOrigin::community})
    total += RuleSubscriptionCatalog::grouped(origin).size();
  EXPECT_EQ(total, 11u);
  auto order = [](std::optional<std::string_view> code) {
    std::vector<std::string> ids;
    for (const auto* s : RuleSubscriptionCatalog::ordered(code)) ids.push_back(s->id);
    return ids;
  };
  EXPECT_EQ(order("cn").at(0), "tamberlin-direct");
  EXPECT_EQ(order("cn").at(1), "tamberlin-cncidr");
  EXPECT_EQ(order("cn").at(2), "tamberlin-proxy");
  EXPECT_EQ(order("IR").at(0), "iran-hosted-domains");
  EXPECT_EQ(order("DE"), order(std::nullopt));
  EXPECT_EQ(RuleSubscriptionCatalog::subscription("Russia-Blocked"), nullptr);
  auto reject = RuleSubscriptionCatalog::subscription("tamberlin-reject")->rule();
  EXPECT_EQ(reject.policy.kind(), RulePolicy::Kind::reject);
  EXPECT_EQ(reject.type, RuleType::ruleSet);
  EXPECT_EQ(StreamingCatalog::all().size(), 8u);
  EXPECT_EQ(StreamingCatalog::preset("hulu")->rules().size(), 3u);
}

class RuleBundleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_ / "store", dir_ / "suite.plist");
    configs_ = std::make_unique<storage::ConfigRepository>(*store_, clock_);
  }
  void TearDown() override {
    configs_.reset();
    store_.reset();
  }
  ConfigEntry addEntry(std::vector<RoutingRule> rules) {
    ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = "main";
    entry.configuration.rules = std::move(rules);
    entry.timestamp = Date::now(clock_);
    configs_->addEntry(entry);
    configs_->setActiveConfigID(entry.id);
    return entry;
  }
  std::vector<RoutingRule> rulesOf(const Uuid& id) {
    for (auto& e : configs_->entries())
      if (e.id == id) return e.configuration.rules;
    return {};
  }
  static RoutingRule final(RulePolicy policy = RulePolicy::Kind::proxy) {
    RoutingRule r;
    r.type = RuleType::final;
    r.policy = policy;
    return r;
  }
  static std::size_t count(const std::vector<RoutingRule>& rules, const RoutingRule& rule) {
    return static_cast<std::size_t>(
        std::count_if(rules.begin(), rules.end(), [&](const RoutingRule& r) { return sameRoutingRule(r, rule); }));
  }

  vindle::testing::TempDirectory scratch_{"vindle-bundles"};
  const fs::path dir_ = scratch_.path();
  testing::FakeClock clock_;
  std::unique_ptr<storage::AppGroupStore> store_;
  std::unique_ptr<storage::ConfigRepository> configs_;
};

// An entry the store cannot take: switching a bundle on or off, or
// toggling it, says so and leaves both the entry and the bundle's state.
TEST_F(RuleBundleTest, ASwitchWhoseEntryIsNotWrittenKeepsEverything) {
  constexpr rlim_t kCap = 16 * 1024;
  std::vector<RoutingRule> many;
  for (int i = 0; i < 1000; ++i) {
    RoutingRule r;
    r.type = RuleType::domainSuffix;
    r.value = "host" + std::to_string(i) + ".test";
    r.policy = RulePolicy::Kind::direct;
    many.push_back(std::move(r));
  }
  many.push_back(final());
  auto entry = addEntry(std::move(many));
  auto packs = rulePackSwitch(*store_, *configs_);
  ASSERT_TRUE(packs.switchOn("block-trackers").written);
  struct Case {
    const char* name;
    std::function<bool()> saysNotWritten;
  };
  const Case cases[] = {
      {"on", [&] { return !packs.switchOn("block-ads").written; }},
      {"off", [&] { return !packs.switchOff("block-trackers"); }},
      {"toggle on", [&] { return !packs.toggle("block-ads"); }},
      {"toggle off", [&] { return packs.toggle("block-trackers"); }},
  };
  for (const auto& c : cases) {
    const auto rules = rulesOf(entry.id);
    const auto on = packs.ids();
    bool told = false;
    {
      vindle::testing::FileSizeCap cap(kCap);
      told = c.saysNotWritten();
    }
    EXPECT_TRUE(told) << c.name;
    EXPECT_EQ(rulesOf(entry.id), rules) << c.name;
    EXPECT_EQ(packs.ids(), on) << c.name;
  }
  EXPECT_TRUE(packs.switchOff("block-trackers")) << "with room the same change is made";
}

// The list of bundles refused while the entry takes its change: the entry
// is put back, so its rules and the list still agree.
TEST_F(RuleBundleTest, ASwitchWhoseListIsNotWrittenPutsTheEntryBack) {
  auto entry = addEntry({final()});
  auto packs = rulePackSwitch(*store_, *configs_);
  ASSERT_TRUE(packs.switchOn("block-trackers").written);
  const auto rules = rulesOf(entry.id);
  // A folder where the list's file goes: its write fails, also for root.
  const auto list = store_->fileURL("rulestore.installedPackIDs");
  ASSERT_TRUE(list);
  fs::remove(*list);
  fs::create_directories(*list / "in-the-way");
  const auto added = packs.switchOn("block-ads");
  EXPECT_FALSE(added.written);
  EXPECT_FALSE(added.entryLeftChanged);
  EXPECT_EQ(rulesOf(entry.id), rules) << "on";
  EXPECT_FALSE(packs.switchOff("block-trackers"));
  EXPECT_EQ(rulesOf(entry.id), rules) << "off";
  fs::remove_all(*list);
}

TEST_F(RuleBundleTest, PacksShareRulesAndKeepThemWhileOneHoldsThem) {
  auto entry = addEntry({final()});
  auto packs = rulePackSwitch(*store_, *configs_);
  auto trackers = packs.switchOn("block-trackers");
  EXPECT_EQ(trackers.rulesAdded, 11);
  EXPECT_EQ(packs.switchOn("block-ads").rulesAdded, 9);  // DoubleClick is there already
  auto rules = rulesOf(entry.id);
  EXPECT_EQ(rules.size(), 21u);
  EXPECT_EQ(rules.back().type, RuleType::final);
  const RoutingRule doubleclick = RulePackCatalog::pack("block-ads")->rules[2];
  EXPECT_EQ(count(rules, doubleclick), 1u);

  packs.switchOff("block-ads");
  EXPECT_EQ(count(rulesOf(entry.id), doubleclick), 1u);  // block-trackers still holds it
  EXPECT_EQ(rulesOf(entry.id).size(), 12u);
  packs.switchOff("block-trackers");
  EXPECT_EQ(rulesOf(entry.id), std::vector<RoutingRule>{final()});

  packs.switchOn("region-ir-direct");
  packs.switchOn("block-ads");
  EXPECT_EQ(store_->load("rulestore.installedPackIDs"), Json::parse(R"(["block-ads","region-ir-direct"])"));
  EXPECT_FALSE(packs.toggle("block-ads"));
  EXPECT_TRUE(packs.toggle("block-ads"));
}

TEST_F(RuleBundleTest, WithoutEntriesTheDefaultEntryIsMade) {
  auto packs = rulePackSwitch(*store_, *configs_);
  auto added = packs.switchOn("stream-youtube");
  EXPECT_EQ(added.entry.name, "default.conf");
  EXPECT_EQ(configs_->entries().size(), 1u);
  auto rules = configs_->entries()[0].configuration.rules;
  // Before the first FINAL of the built-in rules.
  auto final = std::find_if(rules.begin(), rules.end(), [](const RoutingRule& r) { return r.type == RuleType::final; });
  ASSERT_NE(final, rules.end());
  EXPECT_TRUE(sameRoutingRule(*(final - 1), RulePackCatalog::pack("stream-youtube")->rules.back()));
}

TEST_F(RuleBundleTest, SubscriptionsAreOneRuleSetRuleWithThePurposesPolicy) {
  const auto* reject = RuleSubscriptionCatalog::subscription("tamberlin-reject");
  RoutingRule handWritten = reject->rule();
  handWritten.policy = RulePolicy::Kind::proxy;
  auto entry = addEntry({handWritten, final()});
  auto lists = ruleSubscriptionSwitch(*store_, *configs_);
  lists.switchOn("tamberlin-reject");
  auto rules = rulesOf(entry.id);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[1].policy.kind(), RulePolicy::Kind::reject);
  EXPECT_EQ(rules[1].value, reject->url);
  lists.switchOn("russia-blocked");
  lists.switchOn("iran-hosted-domains");
  EXPECT_EQ(store_->load("rulesubscription.subscribedIDs"),
            Json::parse(R"(["iran-hosted-domains","russia-blocked","tamberlin-reject"])"));
  lists.switchOff("tamberlin-reject");
  EXPECT_EQ(rulesOf(entry.id).front(), handWritten);  // another policy: not the list's rule
  EXPECT_EQ(count(rulesOf(entry.id), reject->rule()), 0u);
}

TEST_F(RuleBundleTest, PresetsCountOnlyTheRulesTheyAdd) {
  const auto* hulu = StreamingCatalog::preset("hulu");
  RoutingRule present = hulu->rules()[0];
  RoutingRule direct = hulu->rules()[1];
  direct.policy = RulePolicy::Kind::direct;
  RoutingRule a;
  a.type = RuleType::domain;
  a.value = "a.example";
  a.policy = RulePolicy::Kind::direct;
  auto entry = addEntry({a, present, direct, final(), a});
  auto presets = streamingPresetSwitch(*store_, *configs_);
  EXPECT_EQ(presets.switchOn("hulu").rulesAdded, 2);
  auto rules = rulesOf(entry.id);
  ASSERT_EQ(rules.size(), 7u);
  EXPECT_EQ(rules[5].type, RuleType::final);  // A, present, direct, two new, FINAL, A
  EXPECT_EQ(presets.switchOn("hulu").rulesAdded, 0);
  store_->save(Json::parse(R"(["hulu","unknown-preset"])"), "streaming.appliedPresetIDs");
  presets.switchOff("hulu");
  EXPECT_EQ(rulesOf(entry.id), (std::vector<RoutingRule>{a, direct, final(), a}));
  EXPECT_EQ(store_->load("streaming.appliedPresetIDs"), Json::parse(R"(["unknown-preset"])"));
}

}  // namespace
}  // namespace vindle::rules
