#include "rules/routing_profile_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>

#include "rules/routing_rules.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "testing/fake_clock.h"
#include "testing/file_size_cap.h"
#include "testing/test_directory.h"

namespace vindle::rules {
namespace {

namespace fs = std::filesystem;
using storage::ConfigEntry;

RoutingProfileLink link(const std::string& json, bool activate = false) {
  auto profile = RoutingProfile::decode(json);
  EXPECT_TRUE(profile) << json;
  return {activate ? RoutingProfileLink::Kind::addAndActivate : RoutingProfileLink::Kind::add, profile};
}

class RoutingProfileStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_unique<storage::AppGroupStore>("group.test", dir_ / "store", dir_ / "suite.plist");
    configs_ = std::make_unique<storage::ConfigRepository>(*store_, clock_);
    profiles_ = std::make_unique<RoutingProfileStore>(*store_, *configs_, clock_);
  }
  void TearDown() override {
    profiles_.reset();
    configs_.reset();
    store_.reset();
  }
  ConfigEntry addEntry(const std::string& name, std::vector<RoutingRule> rules, bool activate = true) {
    ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = name;
    entry.configuration.rules = std::move(rules);
    entry.timestamp = Date::now(clock_);
    configs_->addEntry(entry);
    if (activate) configs_->setActiveConfigID(entry.id);
    return entry;
  }
  ConfigEntry entry(const Uuid& id) {
    for (auto& e : configs_->entries())
      if (e.id == id) return e;
    ADD_FAILURE() << "no entry";
    return {};
  }

  vindle::testing::TempDirectory scratch_{"vindle-routing"};
  const fs::path dir_ = scratch_.path();
  testing::FakeClock clock_;
  std::unique_ptr<storage::AppGroupStore> store_;
  std::unique_ptr<storage::ConfigRepository> configs_;
  std::unique_ptr<RoutingProfileStore> profiles_;
};

const RulePolicy kProxy = RulePolicy::Kind::proxy;
const RulePolicy kDirect = RulePolicy::Kind::direct;

TEST_F(RoutingProfileStoreTest, ActivationPutsRulesBeforeFinalAndDeactivationTakesThemOut) {
  auto original = addEntry("main", {makeRoutingRule(RuleType::domain, "keep.example", kProxy),
                                    makeRoutingRule(RuleType::domainSuffix, "shared.example", kDirect),
                                    makeRoutingRule(RuleType::final, std::nullopt, kProxy)});
  auto outcome = profiles_->apply(link(R"({"name":"Home","globalProxy":false,
      "directSites":["domain:shared.example","full:a.example"],"directIP":["1.2.3.4"],
      "dnsHosts":{"nas.home":"10.0.0.5","printer.home":"10.0.0.6"},"remoteDNSIP":"9.9.9.9"})"));
  EXPECT_EQ(outcome, (RoutingProfileOutcome{RoutingProfileOutcome::Kind::added, "Home", 3, true}));
  auto applied = entry(original.id).configuration;
  EXPECT_EQ(applied.rules, (std::vector<RoutingRule>{makeRoutingRule(RuleType::domain, "keep.example", kProxy),
                                                     makeRoutingRule(RuleType::domainSuffix, "shared.example", kDirect),
                                                     makeRoutingRule(RuleType::domain, "a.example", kDirect),
                                                     makeRoutingRule(RuleType::ipCIDR, "1.2.3.4/32", kDirect, true),
                                                     makeRoutingRule(RuleType::final, std::nullopt, kDirect)}));
  EXPECT_EQ(applied.hosts.at("nas.home"), "10.0.0.5");
  EXPECT_EQ(applied.general.dnsServer, std::vector<std::string>{"9.9.9.9"});
  EXPECT_EQ(profiles_->all().at(0).replacedFinalPolicy, kProxy);

  // The user re-points one host; it survives switching the profile off.
  auto edited = entry(original.id);
  edited.configuration.hosts["printer.home"] = "10.0.0.99";
  configs_->saveEntry(edited);

  EXPECT_EQ(profiles_->apply({RoutingProfileLink::Kind::disable, std::nullopt}).kind,
            RoutingProfileOutcome::Kind::disabled);
  auto reverted = entry(original.id).configuration;
  // A rule the configuration had before goes too, as it equals a profile rule.
  EXPECT_EQ(reverted.rules, (std::vector<RoutingRule>{makeRoutingRule(RuleType::domain, "keep.example", kProxy),
                                                      makeRoutingRule(RuleType::final, std::nullopt, kProxy)}));
  EXPECT_EQ(reverted.hosts, (std::map<std::string, std::string>{{"printer.home", "10.0.0.99"}}));
  EXPECT_EQ(reverted.general.dnsServer, std::vector<std::string>{"9.9.9.9"});
  EXPECT_FALSE(profiles_->all().at(0).isActive);
  EXPECT_FALSE(profiles_->all().at(0).replacedFinalPolicy);
  EXPECT_EQ(profiles_->apply({RoutingProfileLink::Kind::disable, std::nullopt}).kind,
            RoutingProfileOutcome::Kind::noChange);
}

TEST_F(RoutingProfileStoreTest, SecondProfileWaitsUnlessActivated) {
  auto main = addEntry("main", {makeRoutingRule(RuleType::final, std::nullopt, kProxy)});
  profiles_->apply(link(R"({"name":"A","proxySites":["a"]})"));
  auto second = profiles_->apply(link(R"({"name":"B","globalProxy":"no","directSites":["b"]})"));
  EXPECT_EQ(second, (RoutingProfileOutcome{RoutingProfileOutcome::Kind::added, "B", 1, false}));
  EXPECT_EQ(entry(main.id).configuration.rules.size(), 2u);
  profiles_->apply(link(R"({"name":"B","globalProxy":"no","directSites":["b"]})", true));
  EXPECT_EQ(entry(main.id).configuration.rules,
            (std::vector<RoutingRule>{makeRoutingRule(RuleType::domainKeyword, "b", kDirect),
                                      makeRoutingRule(RuleType::final, std::nullopt, kDirect)}));
  auto list = profiles_->all();
  EXPECT_FALSE(list[0].isActive);
  EXPECT_TRUE(list[1].isActive);
  // Re-adding the active profile keeps its place and swaps its rules.
  clock_.advance(std::chrono::hours(1));
  auto again = profiles_->apply(link(R"({"name":"B","globalProxy":"no","directSites":["c"]})"));
  EXPECT_EQ(again, (RoutingProfileOutcome{RoutingProfileOutcome::Kind::updated, "B", 1, true}));
  EXPECT_EQ(entry(main.id).configuration.rules.front(), makeRoutingRule(RuleType::domainKeyword, "c", kDirect));
  EXPECT_EQ(profiles_->all()[1].importedAt, Date::now(clock_));
  // Removing the active one takes it out and restores FINAL.
  EXPECT_EQ(profiles_->remove("B").kind, RoutingProfileOutcome::Kind::disabled);
  EXPECT_EQ(entry(main.id).configuration.rules, std::vector<RoutingRule>{makeRoutingRule(RuleType::final, std::nullopt, kProxy)});
  EXPECT_EQ(profiles_->setActive("nobody", true).kind, RoutingProfileOutcome::Kind::noChange);
}

TEST_F(RoutingProfileStoreTest, WithoutFinalOrEntriesAndAfterSwitchingEntries) {
  // No entries at all: the default entry is made and gains a final rule.
  profiles_->apply(link(R"({"name":"P","globalProxy":true,"proxyIP":["10.0.0.0/8"]})"));
  auto entries = configs_->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "default.conf");
  EXPECT_EQ(entries[0].configuration.rules.back(), makeRoutingRule(RuleType::final, std::nullopt, kProxy));

  auto first = addEntry("first", {makeRoutingRule(RuleType::final, std::nullopt, kProxy)});
  profiles_->setActive("P", false);
  profiles_->setActive("P", true);
  EXPECT_EQ(entry(first.id).configuration.rules.size(), 2u);
  // FINAL already had the profile's policy: nothing to give back later.
  EXPECT_FALSE(profiles_->all()[0].replacedFinalPolicy);

  auto second = addEntry("second", {makeRoutingRule(RuleType::domain, "x.example", kDirect)});
  profiles_->reapplyActive();
  EXPECT_EQ(entry(second.id).configuration.rules,
            (std::vector<RoutingRule>{makeRoutingRule(RuleType::domain, "x.example", kDirect),
                                      makeRoutingRule(RuleType::ipCIDR, "10.0.0.0/8", kProxy, true),
                                      makeRoutingRule(RuleType::final, std::nullopt, kProxy)}));
  EXPECT_EQ(entry(first.id).configuration.rules.size(), 2u);  // the old entry keeps them
  profiles_->setActive("P", false);
  // The final rule the profile added stays.
  EXPECT_EQ(entry(second.id).configuration.rules.back(), makeRoutingRule(RuleType::final, std::nullopt, kProxy));
}

// Stores of their own in `dir`, for a case that needs a fresh start.
struct Stores {
  Stores(const fs::path& dir, const Clock& clock)
      : store("group.test", dir / "store", dir / "suite.plist"), configs(store, clock), profiles(store, configs, clock) {}

  ConfigEntry addEntry(const std::string& name, std::vector<RoutingRule> rules, const Clock& clock) {
    ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = name;
    entry.configuration.rules = std::move(rules);
    entry.timestamp = Date::now(clock);
    EXPECT_TRUE(configs.addEntry(entry));
    EXPECT_TRUE(configs.setActiveConfigID(entry.id));
    return entry;
  }

  storage::AppGroupStore store;
  storage::ConfigRepository configs;
  RoutingProfileStore profiles;
};

std::vector<RoutingRule> manyRules(const std::string& prefix, int count) {
  std::vector<RoutingRule> out;
  for (int i = 0; i < count; ++i)
    out.push_back(makeRoutingRule(RuleType::domainSuffix, prefix + std::to_string(i) + ".test", kDirect));
  return out;
}

std::string manySites(int count) {
  std::string sites;
  for (int i = 0; i < count; ++i) sites += (i ? ",\"" : "\"") + ("domain:big" + std::to_string(i) + ".test\"");
  return sites;
}

// Each verb against a store that refuses the entry (a large rule list) or
// the profile list (a large inactive profile): the verb says which write was
// refused, and the entries and the list read back as they were. With room
// the same verb makes its change.
TEST_F(RoutingProfileStoreTest, AVerbWhoseWriteIsRefusedKeepsTheEntryAndTheListAndSaysSo) {
  using Store = RoutingProfileOutcome::Store;
  constexpr rlim_t kCap = 8 * 1024;  // 200 rules take about 16 KiB
  struct Case {
    const char* name;
    std::function<RoutingProfileOutcome(Stores&)> verb;
    bool anotherEntry = false;  // the verb follows the user to a second entry
  };
  const Case cases[] = {
      {"add and activate",
       [](Stores& s) { return s.profiles.apply(link(R"({"name":"C","directSites":["c.example"]})", true)); }},
      {"update the active one",
       [](Stores& s) { return s.profiles.apply(link(R"({"name":"A","directSites":["a2.example"]})")); }},
      {"switch all off", [](Stores& s) { return s.profiles.apply({RoutingProfileLink::Kind::disable, std::nullopt}); }},
      {"switch one on", [](Stores& s) { return s.profiles.setActive("B", true); }},
      {"switch one off", [](Stores& s) { return s.profiles.setActive("A", false); }},
      {"remove the active one", [](Stores& s) { return s.profiles.remove("A"); }},
      {"follow to another entry", [](Stores& s) { return s.profiles.reapplyActive(); }, true},
  };
  int round = 0;
  for (const auto& c : cases) {
    for (Store refused : {Store::entry, Store::list}) {
      const std::string name = std::string(c.name) + (refused == Store::entry ? ", entry refused" : ", list refused");
      Stores s(dir_ / std::to_string(round++), clock_);
      const int filler = refused == Store::entry ? 200 : 0;
      auto rules = manyRules("main", filler);
      rules.push_back(makeRoutingRule(RuleType::final, std::nullopt, kProxy));
      s.addEntry("main", rules, clock_);
      ASSERT_EQ(s.profiles.apply(link(R"({"name":"A","globalProxy":false,"directSites":["a.example"],
          "dnsHosts":{"nas.home":"10.0.0.5"}})")).active, true) << name;
      s.profiles.apply(link(R"({"name":"B","directSites":["b.example"]})"));
      if (refused == Store::list)
        s.profiles.apply(link(R"({"name":"Big","directSites":[)" + manySites(200) + "]}"));
      if (c.anotherEntry) {
        // A FINAL of another policy, so that the profile also remembers a
        // new replaced policy and the list is written too.
        rules = manyRules("second", filler);
        rules.push_back(makeRoutingRule(RuleType::final, std::nullopt, RulePolicy::Kind::reject));
        s.addEntry("second", rules, clock_);
      }
      const auto entries = s.configs.entries();
      const auto list = s.store.load(RoutingProfileStore::kListKey);
      RoutingProfileOutcome outcome;
      {
        vindle::testing::FileSizeCap cap(kCap);
        outcome = c.verb(s);
      }
      EXPECT_EQ(outcome.kind, RoutingProfileOutcome::Kind::notWritten) << name;
      EXPECT_EQ(outcome.refused, refused) << name;
      EXPECT_FALSE(outcome.entryLeftChanged) << name;
      EXPECT_EQ(s.configs.entries(), entries) << name;
      EXPECT_EQ(s.store.load(RoutingProfileStore::kListKey), list) << name;

      auto made = c.verb(s);
      EXPECT_NE(made.kind, RoutingProfileOutcome::Kind::notWritten) << name << ", with room";
      EXPECT_NE(s.configs.entries(), entries) << name << ", with room";
    }
  }
}

// Switching a third profile on while two are on (as a list from elsewhere
// may hold) takes both out and puts the third in with one entry write.
TEST_F(RoutingProfileStoreTest, OneVerbWritesTheEntryOnce) {
  struct Case {
    const char* name;
    std::function<RoutingProfileOutcome(RoutingProfileStore&)> verb;
  };
  const Case cases[] = {
      {"switch one on", [](RoutingProfileStore& p) { return p.setActive("C", true); }},
      {"add and activate",
       [](RoutingProfileStore& p) {
         return p.apply(link(R"({"name":"C","globalProxy":true,"directSites":["full:c.example"]})", true));
       }},
  };
  int round = 0;
  for (const auto& c : cases) {
    Stores s(dir_ / ("once" + std::to_string(round++)), clock_);
    auto main = s.addEntry("main", {makeRoutingRule(RuleType::final, std::nullopt, kProxy)}, clock_);
    for (const char* profile : {R"({"name":"A","globalProxy":true,"directSites":["full:a.example"]})",
                                R"({"name":"B","globalProxy":true,"directSites":["full:b.example"]})",
                                R"({"name":"C","globalProxy":true,"directSites":["full:c.example"]})"})
      s.profiles.apply(link(profile));
    auto list = s.store.load(RoutingProfileStore::kListKey);
    ASSERT_TRUE(list && list->size() == 3u) << c.name;
    (*list)[1]["isActive"] = true;
    ASSERT_TRUE(s.store.save(*list, RoutingProfileStore::kListKey));
    auto both = *s.configs.entry(main.id);
    auto& rules = both.configuration.rules;
    rules.insert(rules.begin(), makeRoutingRule(RuleType::domain, "b.example", kDirect));
    ASSERT_TRUE(s.configs.saveEntry(both));

    int writes = 0;
    s.configs.setPushRequester([&] { ++writes; });
    auto outcome = c.verb(s.profiles);
    EXPECT_EQ(outcome.kind, RoutingProfileOutcome::Kind::updated) << c.name;
    EXPECT_EQ(writes, 1) << c.name;
    EXPECT_EQ(s.configs.entry(main.id)->configuration.rules,
              (std::vector<RoutingRule>{makeRoutingRule(RuleType::domain, "c.example", kDirect),
                                        makeRoutingRule(RuleType::final, std::nullopt, kProxy)}))
        << c.name;
    auto stored = s.profiles.all();
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const auto& r) { return r.isActive; }), 1) << c.name;
    EXPECT_TRUE(stored.at(2).isActive) << c.name;
  }
}

}  // namespace
}  // namespace vindle::rules
