#include <gtest/gtest.h>

#include <map>

#include "app_models/profiles/config_editor_model.h"
#include "app_models/testing/config_editor_fakes.h"
#include "app_models/testing/routing_fakes.h"

namespace vindle::app {
namespace {

using K = RulePolicy::Kind;
using T = RuleType;

using testing::rule;

using FakeEntryStore = testing::FakeConfigEntries;

struct Binding {
  std::vector<RoutingRule> rules;
  int writes = 0;
  SectionBinding<std::vector<RoutingRule>> get() {
    return {&rules, [this] { ++writes; }};
  }
};

// -- detail screen ----------------------------------------------------------------

class ConfigDetail : public ::testing::Test {
 protected:
  FakeEntryStore store;
  testing::FakeRoutingConfigs configs;
};

TEST_F(ConfigDetail, CountsEachSectionFromTheWorkingCopy) {
  struct Case {
    const char* name;
    std::function<void(AppConfiguration&)> shape;
    QStringList counts;  // General, Rule, Hosts, URL Rewrite, HTTPS Decryption, Filter
  } cases[] = {
      {"empty lists",
       [](AppConfiguration& c) {
         c.general.skipProxy.clear();
         c.general.dnsServer.clear();
       },
       {"5", "0", "0", "0", "0", "0"}},
      {"both general lists",
       [](AppConfiguration& c) {
         c.rules = {rule(T::final, std::nullopt)};
         c.hosts = {{"a", "1"}, {"b", "2"}};
         c.urlRewrites.resize(3);
         c.filters.resize(1);
       },
       {"7", "1", "2", "3", "0", "1"}},
      {"decryption off with hosts",
       [](AppConfiguration& c) {
         c.general.dnsServer.clear();
         c.httpsDecryption.hostnames = {"a", "b"};
       },
       {"6", "0", "0", "0", "0", "0"}},
      {"decryption on with three hosts",
       [](AppConfiguration& c) {
         c.httpsDecryption.enabled = true;
         c.httpsDecryption.hostnames = {"a", "b", "c"};
       },
       {"7", "0", "0", "0", "3", "0"}},
  };
  for (const auto& c : cases) {
    FakeEntryStore entries;
    testing::FakeRoutingConfigs routing;
    EditedEntry entry{"e1", "My, config!", {}};
    c.shape(entry.configuration);
    entries.stored["e1"] = entry;
    ConfigDetailModel model(entries, routing, "e1");
    ASSERT_TRUE(model.isValid()) << c.name;
    QStringList counts;
    for (const auto& row : model.sections()) counts << row.count;
    EXPECT_EQ(counts, c.counts) << c.name;
    EXPECT_EQ(model.title(), "My, config!");
  }
}

TEST_F(ConfigDetail, ClosingAnEditorStoresTheCopyAndTheCountsFollowAtOnce) {
  store.stored["e1"] = EditedEntry{"e1", "a.conf", {}};
  ConfigDetailModel model(store, configs, "e1");
  int changes = 0;
  QObject::connect(&model, &ConfigDetailModel::changed, [&] { ++changes; });

  auto rules = model.binding(&AppConfiguration::rules);
  RuleFormModel form(rules, std::nullopt);
  form.setValue("example.com");
  ASSERT_TRUE(form.save());
  EXPECT_EQ(model.sections()[1].count, "1");
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(store.saves.empty());  // nothing stored before the editor closes

  model.editorClosed();
  ASSERT_EQ(store.saves.size(), 1u);
  EXPECT_EQ(store.saves[0].configuration.rules.size(), 1u);
  model.editorClosed();  // closing without a change stores again
  EXPECT_EQ(store.saves.size(), 2u);
}

// An editor's copy the store does not take: the screen goes back to the
// stored entry and says so, and the next save that succeeds clears that.
TEST_F(ConfigDetail, ACopyTheStoreRefusesIsDroppedAndTold) {
  store.stored["e1"] = EditedEntry{"e1", "a.conf", {}};
  ConfigDetailModel model(store, configs, "e1");
  auto rules = model.binding(&AppConfiguration::rules);
  RuleFormModel form(rules, std::nullopt);
  form.setValue("example.com");
  ASSERT_TRUE(form.save());
  ASSERT_EQ(model.sections()[1].count, "1");
  store.refuses = true;
  int changes = 0;
  QObject::connect(&model, &ConfigDetailModel::changed, [&] { ++changes; });
  model.editorClosed();
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(store.saves.empty());
  EXPECT_EQ(model.sections()[1].count, "0") << "the screen shows the stored entry";
  EXPECT_TRUE(model.configuration().rules.empty());
  ASSERT_TRUE(model.saveProblem());
  EXPECT_TRUE(model.saveProblem()->contains(QStringLiteral("a.conf")));
  store.refuses = false;
  model.editorClosed();
  EXPECT_EQ(store.saves.size(), 1u);
  EXPECT_EQ(model.saveProblem(), std::nullopt);
}

TEST_F(ConfigDetail, UseIsOfferedUnlessTheEntryIsActiveAndDeleteNeedsConfirmation) {
  store.stored["e1"] = EditedEntry{"e1", "a.conf", {}};
  ConfigDetailModel model(store, configs, "e1");
  int closes = 0;
  QObject::connect(&model, &ConfigDetailModel::closeRequested, [&] { ++closes; });
  EXPECT_TRUE(model.showsUse());  // no active id
  configs.active = "e2";
  EXPECT_TRUE(model.showsUse());
  model.use();
  EXPECT_FALSE(model.showsUse());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(model.deleteTitle(), "Delete a.conf?");
  EXPECT_EQ(configs.calls, QStringList{"use:e1"});
  model.confirmDelete();
  EXPECT_EQ(configs.calls, (QStringList{"use:e1", "remove:e1"}));
  EXPECT_EQ(closes, 2);
}

TEST_F(ConfigDetail, AMissingEntryIsNeverStored) {
  ConfigDetailModel model(store, configs, "gone");
  EXPECT_FALSE(model.isValid());
  model.editorClosed();
  model.confirmDelete();
  EXPECT_TRUE(store.saves.empty());
  EXPECT_TRUE(configs.calls.isEmpty());
}

// -- rule list ------------------------------------------------------------------

std::vector<RoutingRule> numbered(int n) {
  std::vector<RoutingRule> rules;
  for (int i = 0; i < n; ++i) rules.push_back(rule(T::domainSuffix, "r" + std::to_string(i) + ".example"));
  return rules;
}

TEST(RuleEditor, PagesByOneHundredFifty) {
  struct Step {
    const char* action;
    std::size_t rows;
    bool more;
    int moreCount;
  };
  struct Case {
    int rules;
    std::vector<Step> steps;
  } cases[] = {
      {0, {{"start", 0, false, 0}}},
      {150, {{"start", 150, false, 0}}},
      {300, {{"start", 150, true, 150}, {"more", 300, false, 0}}},
      {400, {{"start", 150, true, 150}, {"more", 300, true, 100}, {"more", 400, false, 0}}},
      {400, {{"start", 150, true, 150}, {"all", 400, false, 0}}},
  };
  for (const auto& c : cases) {
    Binding b;
    b.rules = numbered(c.rules);
    RuleEditorModel model(b.get());
    for (const Step& s : c.steps) {
      if (std::string_view(s.action) == "more") model.showMore();
      if (std::string_view(s.action) == "all") model.showAll();
      EXPECT_EQ(model.shownRows().size(), s.rows) << c.rules << " " << s.action;
      EXPECT_EQ(model.hasMore(), s.more) << c.rules << " " << s.action;
      if (s.more) {
        EXPECT_EQ(model.moreCount(), s.moreCount) << c.rules << " " << s.action;
        EXPECT_EQ(model.allTitle(), QStringLiteral("Show all %1").arg(c.rules));
      }
    }
  }
  Binding b;
  b.rules = numbered(400);
  RuleEditorModel model(b.get());
  model.showMore();
  model.setSearch("r1");  // a new search goes back to the first page
  EXPECT_EQ(model.shown(), 150);
  EXPECT_EQ(model.header(), "111 of 400 rules");
}

TEST(RuleEditor, FiltersBySearchCategoryAndPolicy) {
  Binding b;
  b.rules = {rule(T::domainSuffix, "ads.example", K::reject),
             rule(T::domain, "rejected.example", K::direct),
             rule(T::ipCIDR, "10.0.0.0/8", K::rejectNoDrop),
             rule(T::domainSet, "https://lists.example/set", K::rejectDrop),
             rule(T::domainWildcard, "*.ex", K::rejectTinyGif),
             rule(T::geoip, "CN", RulePolicy::custom("Streaming")),
             rule(T::final, std::nullopt, K::proxy)};
  RuleEditorModel model(b.get());
  struct Case {
    const char* name;
    QString search;
    RuleCategory category;
    std::optional<QString> policy;
    std::vector<int> expected;
  } cases[] = {
      {"no filter", "", RuleCategory::all, std::nullopt, {0, 1, 2, 3, 4, 5, 6}},
      {"reject with spaces: every reject policy and the value", " reject ", RuleCategory::all, std::nullopt,
       {0, 1, 2, 3, 4}},
      {"tabs trimmed, case folded", "\tSUFFIX\t", RuleCategory::all, std::nullopt, {0}},
      {"domain category leaves out set and wildcard", "", RuleCategory::domain, std::nullopt, {0, 1}},
      {"ip category", "", RuleCategory::ip, std::nullopt, {2, 5}},
      {"final category", "", RuleCategory::final, std::nullopt, {6}},
      {"policy filter is exact", "", RuleCategory::all, QString("REJECT"), {0}},
      {"custom policy name", "stream", RuleCategory::all, std::nullopt, {5}},
      {"all three at once", "example", RuleCategory::domain, QString("DIRECT"), {1}},
  };
  for (const auto& c : cases) {
    model.setSearch(c.search);
    model.setCategory(c.category);
    model.setPolicyFilter(c.policy);
    EXPECT_EQ(model.matching(), c.expected) << c.name;
  }
  EXPECT_EQ(model.policyOptions(), (QStringList{"Any", "DIRECT", "PROXY", "REJECT", "REJECT-DROP", "REJECT-NO-DROP",
                                                "REJECT-TINYGIF", "Streaming"}));
}

TEST(RuleEditor, DeleteAndMoveReachTheRightStoredRows) {
  Binding b;
  b.rules = {rule(T::domain, "a", K::direct), rule(T::domain, "b", K::reject), rule(T::domain, "c", K::direct),
             rule(T::domain, "d", K::reject), rule(T::final, std::nullopt)};
  RuleEditorModel model(b.get());
  auto values = [&] {
    std::string out;
    for (const auto& r : b.rules) out += r.value.value_or("F");
    return out;
  };

  model.setPolicyFilter(QString("REJECT"));  // shown: b, d
  EXPECT_FALSE(model.canMove());
  EXPECT_EQ(model.footer(), "Reordering is available when no filter is active.");
  EXPECT_FALSE(model.move({0}, 2));
  model.removeShown({1});  // the second shown row is d
  EXPECT_EQ(values(), "abcF");
  EXPECT_EQ(b.writes, 1);
  EXPECT_EQ(model.matching(), std::vector<int>{1});

  model.setPolicyFilter(std::nullopt);
  EXPECT_EQ(model.footer(), "First match wins.");
  ASSERT_TRUE(model.move({0}, 3));  // first to just before FINAL
  EXPECT_EQ(values(), "bcaF");
  ASSERT_TRUE(model.move({3}, 0));
  EXPECT_EQ(values(), "Fbca");
  ASSERT_TRUE(model.move({0, 1}, 4));
  EXPECT_EQ(values(), "caFb");
  EXPECT_EQ(b.writes, 4);
  model.removeShown({0, 3, 9});
  EXPECT_EQ(values(), "aF");
}

TEST(RuleEditor, RowsNameTheirPositionAndBadge) {
  Binding b;
  b.rules = {rule(T::final, std::nullopt, RulePolicy::custom("Group")), rule(T::domain, "x", K::rejectTinyGif)};
  RuleEditorModel model(b.get());
  auto rows = model.shownRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].value, QString::fromUtf8("\u2014"));
  EXPECT_EQ(rows[0].badge, PolicyBadge::orange);
  EXPECT_EQ(rows[1].badge, PolicyBadge::red);
  EXPECT_EQ(rows[1].accessibleLabel, "Rule 2, DOMAIN x to REJECT-TINYGIF");
}

TEST(ListMoves, FirstOfThreeToTheEnd) {
  std::vector<int> list{1, 2, 3};
  moveItems(list, {0}, 3);
  EXPECT_EQ(list, (std::vector<int>{2, 3, 1}));
  moveItems(list, {2}, 0);
  EXPECT_EQ(list, (std::vector<int>{1, 2, 3}));
  removeItems(list, {1});
  EXPECT_EQ(list, (std::vector<int>{1, 3}));
}

// -- rule form ------------------------------------------------------------------

TEST(RuleForm, ValidatesPerTypeAndSavesTrimmed) {
  struct Case {
    const char* name;
    RuleType type;
    QString value;
    bool canSave;
    std::optional<std::string> stored;
  } cases[] = {
      {"empty suffix", T::domainSuffix, "", false, {}},
      {"spaces and tabs only", T::domain, " \t ", false, {}},
      {"a line break is not blank", T::domainKeyword, "\n", true, "\n"},
      {"spaces around are dropped", T::domain, "  a.example\t", true, "a.example"},
      {"FINAL needs no value and stores none", T::final, "typed before", true, std::nullopt},
      {"RULE-SET", T::ruleSet, "https://x.example/r.list", true, "https://x.example/r.list"},
      {"IP-CIDR blank", T::ipCIDR, " ", false, {}},
  };
  for (const auto& c : cases) {
    Binding b;
    RuleFormModel form(b.get(), std::nullopt);
    EXPECT_EQ(form.title(), "Add rule");
    EXPECT_EQ(form.type(), T::domainSuffix);
    EXPECT_EQ(form.policy(), "PROXY");
    EXPECT_FALSE(form.canSave());
    form.setType(c.type);
    form.setValue(c.value);
    EXPECT_EQ(form.canSave(), c.canSave) << c.name;
    EXPECT_EQ(form.problem().has_value(), !c.canSave) << c.name;
    EXPECT_EQ(form.save(), c.canSave) << c.name;
    if (!c.canSave) {
      EXPECT_TRUE(b.rules.empty()) << c.name;
      EXPECT_EQ(b.writes, 0) << c.name;
      continue;
    }
    ASSERT_EQ(b.rules.size(), 1u) << c.name;
    EXPECT_EQ(b.rules[0].value, c.stored) << c.name;
    EXPECT_EQ(form.showsValueField(), c.type != T::final) << c.name;
  }
}

TEST(RuleForm, EditsInPlaceAndKeepsReadOnlyTypes) {
  Binding b;
  b.rules = {rule(T::processName, "curl", K::direct), rule(T::ipCIDR, "10.0.0.0/8", RulePolicy::custom("Group")),
             rule(T::final, std::nullopt)};
  b.rules[1].noResolve = true;

  RuleFormModel process(b.get(), 0);
  EXPECT_EQ(process.title(), "Edit rule");
  EXPECT_FALSE(process.typeEditable());
  EXPECT_FALSE(process.showsValueField());
  process.setType(T::domain);  // not offered: ignored
  process.setPolicy("REJECT-DROP");
  ASSERT_TRUE(process.save());
  EXPECT_EQ(b.rules[0].type, T::processName);
  EXPECT_EQ(b.rules[0].value, "curl");
  EXPECT_EQ(b.rules[0].policy, RulePolicy(K::rejectDrop));
  EXPECT_EQ(b.rules.size(), 3u);

  RuleFormModel group(b.get(), 1);
  EXPECT_EQ(group.policy(), "Group");
  EXPECT_EQ(group.policyOptions(), (QStringList{"PROXY", "DIRECT", "REJECT", "REJECT-NO-DROP", "REJECT-DROP",
                                                "REJECT-TINYGIF", "Group"}));
  EXPECT_TRUE(group.showsNoResolve());
  group.setType(T::domain);
  EXPECT_FALSE(group.showsNoResolve());
  EXPECT_EQ(group.hint()->left(6), "DOMAIN");
  ASSERT_TRUE(group.save());
  EXPECT_EQ(b.rules[1].type, T::domain);
  EXPECT_TRUE(b.rules[1].noResolve);
  EXPECT_EQ(b.rules[1].policy, RulePolicy::custom("Group"));

  RuleFormModel outside(b.get(), 7);  // past the end: an add
  EXPECT_EQ(outside.title(), "Add rule");
  outside.setValue("new.example");
  ASSERT_TRUE(outside.save());
  ASSERT_EQ(b.rules.size(), 4u);
  EXPECT_EQ(b.rules[2].value, "new.example");  // before FINAL, which ends the walk
  EXPECT_EQ(b.rules[3].type, T::final);

  RuleFormModel shrunk(b.get(), 3);
  b.rules.pop_back();  // the rule went away while the form was open
  shrunk.setPolicy("DIRECT");
  ASSERT_TRUE(shrunk.save());
  EXPECT_EQ(b.rules.size(), 4u);
  EXPECT_EQ(b.rules[3].policy, RulePolicy(K::direct));
}

TEST(RuleForm, AnAddedRuleGoesBeforeTheFinalRuleItWouldNeverPass) {
  struct Case {
    const char* name;
    std::vector<RoutingRule> before;
    RuleType added;
    std::size_t at;
  } cases[] = {
      {"empty list", {}, T::domain, 0},
      {"no FINAL: at the end", {rule(T::domain, "a.example", K::direct)}, T::domain, 1},
      {"FINAL last", {rule(T::domain, "a.example", K::direct), rule(T::final, std::nullopt)}, T::domain, 1},
      {"before the first of two FINAL rules",
       {rule(T::final, std::nullopt), rule(T::domain, "a.example", K::direct), rule(T::final, std::nullopt)},
       T::domainSuffix,
       0},
      {"a new FINAL goes last", {rule(T::final, std::nullopt), rule(T::domain, "a.example", K::direct)}, T::final, 2},
  };
  for (const auto& c : cases) {
    Binding b;
    b.rules = c.before;
    RuleFormModel form(b.get(), std::nullopt);
    form.setType(c.added);
    form.setValue("new.example");
    ASSERT_TRUE(form.save()) << c.name;
    ASSERT_EQ(b.rules.size(), c.before.size() + 1) << c.name;
    EXPECT_EQ(b.rules[c.at].type, c.added) << c.name;
    EXPECT_EQ(b.writes, 1) << c.name;
  }
}

TEST(RuleForm, PolicyNamesAreExact) {
  EXPECT_EQ(RuleFormModel::policyFromName("REJECT-TINYGIF"), RulePolicy(K::rejectTinyGif));
  EXPECT_EQ(RuleFormModel::policyFromName("proxy"), RulePolicy::custom("proxy"));
  EXPECT_EQ(RuleFormModel::policyFromName("REJECT-NO-DROP"), RulePolicy(K::rejectNoDrop));
}

// -- rule test ------------------------------------------------------------------

TEST(RuleTest, AnswersByHostWithTheRouterTests) {
  const std::vector<RoutingRule> mixed{rule(T::ipCIDR, "0.0.0.0/0", K::reject),
                                       rule(T::domain, "Exact.Example", K::direct),
                                       rule(T::domainSuffix, "example.com", RulePolicy::custom("Media")),
                                       rule(T::domainKeyword, "tube", K::rejectTinyGif)};
  std::vector<RoutingRule> withFinal = mixed;
  withFinal.push_back(rule(T::final, std::nullopt, K::proxy));
  std::vector<RoutingRule> finalWithValue = mixed;
  finalWithValue.push_back(rule(T::final, "odd", K::reject));
  struct Case {
    const char* name;
    const std::vector<RoutingRule>& rules;
    QString url;
    QString result;
    std::optional<QString> matched;
  } cases[] = {
      {"bare domain has no host", withFinal, "example.com", "Invalid URL", std::nullopt},
      {"empty text", withFinal, "", "Invalid URL", std::nullopt},
      {"exact host in capitals", mixed, "https://EXACT.example/x", "DIRECT", "DOMAIN, Exact.Example, DIRECT"},
      {"suffix itself", mixed, "http://example.com", "Media", "DOMAIN-SUFFIX, example.com, Media"},
      {"suffix subdomain", mixed, "https://a.b.example.com:8443/p", "Media", "DOMAIN-SUFFIX, example.com, Media"},
      {"longer name without a dot", mixed, "https://badexample.com", "DIRECT (FINAL)", std::nullopt},
      {"keyword anywhere", mixed, "https://www.youtube.com", "REJECT-TINYGIF", "DOMAIN-KEYWORD, tube, REJECT-TINYGIF"},
      {"value-less FINAL decides", withFinal, "https://other.org", "PROXY", "FINAL, , PROXY"},
      {"FINAL with a value is shown but not taken", finalWithValue, "https://other.org", "DIRECT (FINAL)",
       "FINAL, odd, REJECT"},
  };
  for (const auto& c : cases) {
    RuleTestModel model(c.rules);
    EXPECT_EQ(model.url(), RuleTestModel::defaultURL());
    EXPECT_FALSE(model.result());
    model.setURL(c.url);
    model.run();
    EXPECT_EQ(model.result(), c.result) << c.name;
    EXPECT_EQ(model.matchedText(), c.matched) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
