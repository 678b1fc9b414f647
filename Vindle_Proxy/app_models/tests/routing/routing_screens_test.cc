#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/routing/routing_profiles_model.h"
#include "app_models/routing/routing_screen_model.h"
#include "app_models/routing/rule_browser_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {
namespace {

using testing::group;
using testing::rule;

// -- host tester and rule browser ---------------------------------------------

TEST(HostTester, AnswersByTheFirstDomainRuleThatTakesTheHost) {
  using T = RuleType;
  const std::vector<RoutingRule> domainThenFinal{rule(T::domain, "a.example", RulePolicy::Kind::direct),
                                                 rule(T::final, std::nullopt, RulePolicy::custom("Proxies"))};
  const std::vector<RoutingRule> finalFirst{rule(T::final, std::nullopt, RulePolicy::Kind::rejectNoDrop),
                                            rule(T::domain, "a.example")};
  const std::vector<RoutingRule> keywordThenSuffix{rule(T::ipCIDR, "10.0.0.0/8"), rule(T::geoip, "CN"),
                                                   rule(T::domainKeyword, "Tube", RulePolicy::Kind::direct),
                                                   rule(T::domainRegex, ".*"),
                                                   rule(T::domainSuffix, "youtube.com")};
  const std::vector<RoutingRule> onlyUnsupported{rule(T::ipCIDR, "10.0.0.0/8"), rule(T::geosite, "google"),
                                                 rule(T::domainRegex, ".*"), rule(T::domainWildcard, "*.example"),
                                                 rule(T::ruleSet, "ads"), rule(T::logical, "AND,((DOMAIN,x))"),
                                                 rule(T::processName, "curl")};
  const std::vector<RoutingRule> suffix{rule(T::domainSuffix, "Example.COM", RulePolicy::Kind::rejectDrop)};
  const QString noMatch = QString::fromUtf8("No rule matched \u2014 traffic follows the final policy.");
  struct Case {
    const char* name;
    const std::vector<RoutingRule>& rules;
    QString host;
    std::optional<QString> answer;
  } cases[] = {
      {"exact domain", domainThenFinal, "a.example", QString::fromUtf8("Rule 1: DOMAIN,a.example \u2192 DIRECT")},
      {"falls to FINAL with a group", domainThenFinal, "b.example",
       QString::fromUtf8("Rule 2: FINAL \u2192 Proxies")},
      {"FINAL before a DOMAIN rule wins", finalFirst, "a.example", QString::fromUtf8("Rule 1: FINAL \u2192 REJECT")},
      {"first keyword wins over a later suffix", keywordThenSuffix, "www.youtube.com",
       QString::fromUtf8("Rule 3: DOMAIN-KEYWORD,tube \u2192 DIRECT")},
      {"unsupported types are passed over", onlyUnsupported, "x.example", noMatch},
      {"empty list", {}, "x.example", noMatch},
      {"suffix equal to the host", suffix, "example.com",
       QString::fromUtf8("Rule 1: DOMAIN-SUFFIX,example.com \u2192 REJECT-DROP")},
      {"suffix after a dot, mixed case and spaces", suffix, " \tWWW.Example.com  ",
       QString::fromUtf8("Rule 1: DOMAIN-SUFFIX,example.com \u2192 REJECT-DROP")},
      {"a suffix needs the dot", suffix, "badexample.com", noMatch},
      {"blank input is no test", suffix, " \t ", std::nullopt},
      {"a line break is not trimmed", suffix, "example.com\n", noMatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hostTestAnswer(c.rules, c.host), c.answer) << c.name;
  }
}

TEST(RuleBrowser, FiltersSearchesAndKeepsPositions) {
  using T = RuleType;
  RuleBrowserModel model({rule(T::domain, "a.example"), rule(T::domainWildcard, "*.b.example"),
                          rule(T::domainSet, "set"), rule(T::domainSuffix, "c.example", RulePolicy::Kind::direct),
                          rule(T::subRule, "(x)"), rule(T::logical, "AND"), rule(T::ipCIDR, "10.0.0.0/8"),
                          rule(T::final, std::nullopt, RulePolicy::custom("Auto"))});
  auto indices = [&] {
    std::vector<int> out;
    for (const auto& row : model.visibleRows()) out.push_back(row.index);
    return out;
  };
  struct Case {
    RuleCategory filter;
    QString search;
    std::vector<int> rows;
  } cases[] = {
      {RuleCategory::all, "", {1, 2, 3, 4, 5, 6, 7, 8}},
      {RuleCategory::domain, "", {1, 4}},  // no wildcard, no set
      {RuleCategory::logical, "", {5, 6}},
      {RuleCategory::ip, "", {7}},
      {RuleCategory::final, "", {8}},
      {RuleCategory::all, "suffix", {4}},  // the keyword is searched too
      {RuleCategory::all, "EXAMPLE", {1, 2, 4}},
      {RuleCategory::domain, "c.", {4}},
      {RuleCategory::all, "auto", {}},  // the policy is not searched
  };
  for (const Case& c : cases) {
    model.setFilter(c.filter);
    model.setSearch(c.search);
    EXPECT_EQ(indices(), c.rows) << qPrintable(ruleCategoryTitle(c.filter)) << " " << qPrintable(c.search);
  }
  model.setFilter(RuleCategory::domain);
  model.setSearch({});
  EXPECT_EQ(model.countText(), QStringLiteral("2 rules"));
  auto last = RuleBrowserModel::row(8, rule(T::final, std::nullopt, RulePolicy::Kind::rejectNoDrop));
  EXPECT_EQ(last.value, QString::fromUtf8("\u2014"));
  EXPECT_EQ(last.policy, QStringLiteral("REJECT"));
  EXPECT_EQ(last.tint, PolicyTint::red);
  EXPECT_EQ(RuleBrowserModel::row(1, rule(T::processName, "curl")).unsupported, true);
  EXPECT_EQ(RuleBrowserModel::row(1, rule(T::domain, "x", RulePolicy::custom("G"))).tint, PolicyTint::brand);
  EXPECT_EQ(ruleCategoryFromRaw(QStringLiteral("IP")), RuleCategory::ip);
  EXPECT_EQ(ruleCategoryFromRaw(QStringLiteral("ip")), std::nullopt);
}

TEST(RuleBrowser, BlankHostKeepsThePreviousAnswer) {
  RuleBrowserModel model({rule(RuleType::domain, "a.example")});
  EXPECT_FALSE(model.canTest());
  model.setTestHost(QStringLiteral("a.example"));
  model.runHostTest();
  ASSERT_TRUE(model.testResult());
  model.setTestHost(QStringLiteral("   "));
  EXPECT_TRUE(model.canTest());
  model.runHostTest();
  EXPECT_EQ(*model.testResult(), QString::fromUtf8("Rule 1: DOMAIN,a.example \u2192 PROXY"));
}

// -- groups -------------------------------------------------------------------

TEST(LatencyChip, BandsAndStates) {
  struct Case {
    std::int64_t ms;
    ChipBand band;
  } bands[] = {{-3, ChipBand::fast},  {149, ChipBand::fast}, {150, ChipBand::good},
               {399, ChipBand::good}, {400, ChipBand::slow}, {799, ChipBand::slow},
               {800, ChipBand::poor}, {5000, ChipBand::poor}};
  for (const Case& c : bands) EXPECT_EQ(chipBand(c.ms), c.band) << c.ms;

  std::map<std::string, std::optional<std::int64_t>> latencies{{"a", 42}, {"failed", std::nullopt}, {"busy", 10}};
  std::set<std::string> probing{"busy"};
  auto a = latencyChip(latencies, probing, "a");
  EXPECT_EQ(a.state, LatencyChip::State::measured);
  EXPECT_EQ(a.text, QStringLiteral("42 ms"));
  auto failed = latencyChip(latencies, probing, "failed");
  EXPECT_EQ(failed.state, LatencyChip::State::failed);
  EXPECT_EQ(failed.text, QStringLiteral("timeout"));
  EXPECT_EQ(latencyChip(latencies, probing, "busy").state, LatencyChip::State::probing);
  EXPECT_EQ(latencyChip(latencies, probing, "unknown").state, LatencyChip::State::none);
}

TEST(Groups, MemberOrdersAndTheCurrentMember) {
  auto g = group("G", PolicyGroup::GroupType::select, {"b80", "failed", "none", "a40", "Zeta", "alpha"});
  std::map<std::string, std::optional<std::int64_t>> latencies{{"b80", 80}, {"failed", std::nullopt}, {"a40", 40}};
  EXPECT_EQ(orderedMembers(g, MemberSort::latency, latencies),
            (std::vector<std::string>{"a40", "b80", "failed", "none", "Zeta", "alpha"}));
  EXPECT_EQ(orderedMembers(g, MemberSort::name, latencies),
            (std::vector<std::string>{"Zeta", "a40", "alpha", "b80", "failed", "none"}));
  EXPECT_EQ(orderedMembers(g, MemberSort::config, latencies), g.members);
  for (std::int64_t selected : {-1, 6, 100}) {
    g.selected = selected;
    EXPECT_EQ(currentMember(g), "b80") << selected;
  }
  g.selected = 3;
  EXPECT_EQ(currentMember(g), "a40");
  EXPECT_EQ(currentMember(group("E", PolicyGroup::GroupType::select, {})), std::nullopt);
  EXPECT_EQ(memberSortFromRaw(QStringLiteral("Latency")), MemberSort::latency);
  EXPECT_EQ(memberSortFromRaw(QStringLiteral("latency")), std::nullopt);
}

TEST(Groups, ListCardsHideHiddenGroupsAndNameTheCurrentMember) {
  testing::FakePolicyGroups store;
  auto hidden = group("Hidden", PolicyGroup::GroupType::select, {"x"});
  hidden.hidden = true;
  store.list = {group("Proxies", PolicyGroup::GroupType::select, {"A", "B"}, 7), hidden,
                group("Empty", PolicyGroup::GroupType::fallback, {})};
  store.measured = {{"A", 120}};
  GroupListModel list(store);
  auto cards = list.cards();
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].current, QStringLiteral("A"));
  ASSERT_TRUE(cards[0].chip);
  EXPECT_EQ(cards[0].chip->text, QStringLiteral("120 ms"));
  EXPECT_EQ(cards[1].current, QString::fromUtf8("\u2014"));
  EXPECT_FALSE(cards[1].chip);
  EXPECT_EQ(cards[1].accessibleLabel, QStringLiteral("Empty, fallback, current none"));
  store.list = {hidden};
  EXPECT_FALSE(list.hasVisibleGroups());

  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'000'000);
  store.held = PolicyGroups::Override{QStringLiteral("B"), now.addSecs(59)};
  EXPECT_EQ(list.overrideText(now), QString::fromUtf8("Overridden to B \u00b7 reverts in 0 min"));
  store.held->expiresAt = now.addSecs(-30);
  EXPECT_EQ(list.overrideText(now), QString::fromUtf8("Overridden to B \u00b7 reverts in 0 min"));
  store.held->expiresAt = now.addSecs(601);
  EXPECT_EQ(list.overrideText(now), QString::fromUtf8("Overridden to B \u00b7 reverts in 10 min"));
  store.progress = std::make_pair(3, 10);
  EXPECT_EQ(list.testingText(), QStringLiteral("Testing 3/10"));
}

// The profile card's subtitle: only the first visible group counts; an
// out-of-range pick shows the first member; otherwise the group count.
TEST(Groups, SummaryNamesTheFirstVisibleGroupsMemberOrCountsTheGroups) {
  PolicyGroup hidden = group("Hidden", PolicyGroup::GroupType::select, {"H"});
  hidden.hidden = true;
  const PolicyGroup picked = group("Proxies", PolicyGroup::GroupType::select, {"A", "B"}, 1);
  const PolicyGroup outOfRange = group("Proxies", PolicyGroup::GroupType::select, {"A", "B"}, 7);
  const PolicyGroup empty = group("Empty", PolicyGroup::GroupType::fallback, {});
  const struct {
    std::vector<PolicyGroup> groups;
    const char* summary;
  } cases[] = {
      {{hidden, picked}, "Proxies \u2192 B"},
      {{outOfRange}, "Proxies \u2192 A"},
      {{empty, picked}, "5 groups"},
      {{hidden}, "5 groups"},
      {{}, "5 groups"},
  };
  for (const auto& c : cases) {
    testing::FakePolicyGroups store;
    store.list = c.groups;
    GroupListModel list(store);
    EXPECT_EQ(list.groupsSummary(5), QString::fromUtf8(c.summary)) << c.summary;
  }
}

TEST(Groups, DetailPicksOnlyForManualGroupsAndTestsEveryMember) {
  testing::FakePolicyGroups store;
  store.list = {group("Manual", PolicyGroup::GroupType::select, {"A", "B"}),
                group("Auto", PolicyGroup::GroupType::fallback, {"A", "B"})};
  ProxyServer a;
  a.name = "A";
  a.type = ProxyProtocol::shadowsocks;
  a.host = "127.0.0.1";
  a.port = 8388;
  store.servers = {a};
  GroupDetailModel manual(store, "Manual");
  EXPECT_FALSE(manual.showsAutomaticBanner());
  manual.activate(QStringLiteral("B"));
  EXPECT_EQ(store.calls, QStringList{"select:Manual=B"});
  auto rows = manual.members();
  EXPECT_FALSE(rows[0].current);
  EXPECT_TRUE(rows[1].current);
  EXPECT_EQ(rows[0].detail, QString::fromUtf8("%1 \u00b7 127.0.0.1:8388").arg(QString::fromStdString(std::string(rawValue(ProxyProtocol::shadowsocks)))));
  EXPECT_EQ(manual.header(), QString::fromUtf8("2 members \u00b7 select"));

  GroupDetailModel automatic(store, "Auto");
  EXPECT_TRUE(automatic.showsAutomaticBanner());
  store.calls.clear();
  automatic.activate(QStringLiteral("B"));
  EXPECT_TRUE(store.calls.isEmpty());
  automatic.benchmark();
  automatic.overrideWith(QStringLiteral("B"), 30);
  EXPECT_EQ(store.calls, (QStringList{"probe:A,B", "override:Auto=B/30"}));

  EXPECT_EQ(automatic.progressText(), std::nullopt);
  store.progress = std::make_pair(1, 2);
  EXPECT_EQ(automatic.progressText(), QStringLiteral("1/2"));
  store.progress.reset();

  GroupDetailModel gone(store, "Gone");
  EXPECT_TRUE(gone.members().empty());
  gone.benchmark();
  EXPECT_EQ(store.calls.size(), 2);
  // "Edit Group…" only for a profile's own groups.
  EXPECT_TRUE(manual.canEdit());
  store.sourceKind = PolicyGroups::Source::conf;
  EXPECT_FALSE(manual.canEdit());
  store.sourceKind = PolicyGroups::Source::none;
  EXPECT_FALSE(manual.canEdit());
}

// A pick, an override or a group edit the store cannot write: false, an
// error toast naming the group, the stored member still shown, and the edit
// sheet stays open with its edits.
TEST(Groups, APickOverrideOrEditTheStoreRefusesIsTold) {
  testing::FakeScheduler clock;
  const struct {
    const char* name;
    std::function<bool(GroupDetailModel&, GroupEditModel&)> change;
    const char* toast;
  } cases[] = {
      {"pick", [](GroupDetailModel& d, GroupEditModel&) { return d.activate(QStringLiteral("B")); },
       "Couldn't switch Manual to B | The choice could not be saved to the shared folder; the group stays on A."},
      {"override", [](GroupDetailModel& d, GroupEditModel&) { return d.overrideWith(QStringLiteral("B"), 10); },
       "Couldn't override Manual with B | The choice could not be saved to the shared folder; the group stays on A."},
      {"edit", [](GroupDetailModel&, GroupEditModel& e) { return e.save(); },
       "Couldn't save Manual | The group could not be saved to the shared folder; nothing was changed."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePolicyGroups store;
    store.list = {group("Manual", PolicyGroup::GroupType::select, {"A", "B"})};
    store.refuses = true;
    ToastCenter toasts(clock);
    GroupDetailModel detail(store, "Manual", &toasts);
    GroupEditModel edit(store, "Manual", &toasts);
    edit.load();
    QSignalSpy saved(&edit, &GroupEditModel::saved);
    EXPECT_FALSE(c.change(detail, edit));
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->style, Toast::Style::error);
    EXPECT_EQ((toasts.current()->title + QStringLiteral(" | ") + toasts.current()->message.value_or(QString()))
                  .toStdString(),
              c.toast);
    auto rows = detail.members();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].current);
    EXPECT_FALSE(rows[1].current);
    EXPECT_TRUE(store.saved.empty());
    EXPECT_EQ(saved.count(), 0);
  }
}

// A relay group passes through every member in chain order: its card and
// detail show the hops in that order (whatever the sort), no member is "the
// current one", and a click picks nothing.
TEST(Groups, RelayGroupsShowTheirHopsInChainOrder) {
  testing::FakePolicyGroups store;
  ProxyServer front;
  front.name = "Front";
  front.type = ProxyProtocol::shadowsocks;
  front.host = "10.0.0.1";
  front.port = 8388;
  store.servers = {front};
  store.measured = {{"Front", 300}, {"Exit", 20}};
  struct Case {
    const char* name;
    std::vector<std::string> members;
    QString card;
    std::vector<QString> details;
  } cases[] = {
      {"two hops", {"Front", "Exit"}, QString::fromUtf8("Front \u2192 Exit"),
       {QString::fromUtf8("Hop 1 \u00b7 %1 \u00b7 10.0.0.1:8388")
            .arg(QString::fromStdString(std::string(rawValue(ProxyProtocol::shadowsocks)))),
        QStringLiteral("Hop 2")}},
      {"through a group", {"Exit", "Pick", "Front"}, QString::fromUtf8("Exit \u2192 Pick \u2192 Front"),
       {QStringLiteral("Hop 1"), QString::fromUtf8("Hop 2 \u00b7 Policy group"),
        QString::fromUtf8("Hop 3 \u00b7 %1 \u00b7 10.0.0.1:8388")
            .arg(QString::fromStdString(std::string(rawValue(ProxyProtocol::shadowsocks))))}},
      {"no members", {}, QString::fromUtf8("\u2014"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.list = {group("Chain", PolicyGroup::GroupType::relay, c.members, 1),
                  group("Pick", PolicyGroup::GroupType::select, {"Front"})};
    store.calls.clear();
    GroupListModel list(store);
    auto cards = list.cards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].current, c.card);
    EXPECT_FALSE(cards[0].chip);
    GroupDetailModel detail(store, "Chain");
    detail.setSort(MemberSort::latency);
    auto rows = detail.members();
    ASSERT_EQ(rows.size(), c.details.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].name, QString::fromStdString(c.members[i]));
      EXPECT_EQ(rows[i].hop, static_cast<int>(i) + 1);
      EXPECT_EQ(rows[i].detail, c.details[i]);
      EXPECT_FALSE(rows[i].current);
    }
    EXPECT_EQ(detail.header(), QString::fromUtf8("%1 hops \u00b7 relay").arg(c.members.size()));
    detail.activate(QStringLiteral("Front"));
    EXPECT_TRUE(store.calls.isEmpty());
  }
}

TEST(Groups, WholeNumbersOfTheIntervalField) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> value;
  } cases[] = {{"+300", 300},        {"-5", -5},   {" 5", std::nullopt},   {"5 ", std::nullopt}, {"", std::nullopt},
               {"+", std::nullopt},  {"1e3", std::nullopt}, {"9223372036854775807", INT64_MAX},
               {"9223372036854775808", std::nullopt}, {"0x10", std::nullopt}};
  for (const Case& c : cases) {
    EXPECT_EQ(parseWholeNumber(QString::fromUtf8(c.text)), c.value) << c.text;
    EXPECT_EQ(GroupEditModel::numberFieldNote(QString::fromUtf8(c.text)).has_value(), !c.value && *c.text) << c.text;
  }
}

TEST(Groups, EditSheetSectionsRulesAndSave) {
  testing::FakePolicyGroups store;
  auto urlTest = group("Auto", PolicyGroup::GroupType::urlTest, {"A", "B"});
  urlTest.interval = 300;
  store.list = {urlTest, group("Pick", PolicyGroup::GroupType::select, {"A"}),
                group("Spread", PolicyGroup::GroupType::loadBalance, {"A"}),
                group("None", PolicyGroup::GroupType::select, {})};
  struct Case {
    const char* tag;
    bool health, strategy;
  } sections[] = {{"Auto", true, false}, {"Pick", false, false}, {"Spread", false, true}};
  for (const Case& c : sections) {
    GroupEditModel sheet(store, c.tag);
    EXPECT_EQ(sheet.showsHealthCheck(), c.health) << c.tag;
    EXPECT_EQ(sheet.showsStrategy(), c.strategy) << c.tag;
  }
  GroupEditModel none(store, "None");
  none.addRule(PolicyGroup::SSIDRule::Trigger::Kind::wired);
  EXPECT_TRUE(none.rules.empty());

  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  GroupEditModel sheet(store, "Auto", &toasts);
  sheet.load();
  EXPECT_EQ(sheet.interval, QStringLiteral("300"));
  EXPECT_EQ(sheet.currentNetworkText(), QStringLiteral("Offline"));
  sheet.addRule(PolicyGroup::SSIDRule::Trigger::Kind::ssid);  // empty pattern: dropped on save
  sheet.addRule(PolicyGroup::SSIDRule::Trigger::Kind::ssid);
  sheet.setRulePattern(1, "Home-*");
  sheet.setRuleMember(1, "B");
  sheet.addRule(PolicyGroup::SSIDRule::Trigger::Kind::default_);
  store.network = NetworkCondition::wifi("home-5g");
  EXPECT_EQ(sheet.willUseText(), QStringLiteral("B"));
  sheet.moveRule(2, 0);  // the catch-all first wins everywhere
  EXPECT_EQ(sheet.willUseText(), QStringLiteral("A"));
  sheet.interval = QStringLiteral("+300");
  sheet.tolerance = QStringLiteral(" 5");
  sheet.testURL = QStringLiteral("  \t ");
  sheet.save();
  const GroupEdits& saved = store.saved.at("Auto");
  EXPECT_EQ(saved.interval, 300);
  EXPECT_EQ(saved.tolerance, std::nullopt);
  EXPECT_EQ(saved.testURL, std::nullopt);
  EXPECT_EQ(saved.strategy, "round-robin");
  ASSERT_EQ(saved.rules.size(), 2u);
  EXPECT_EQ(saved.rules[1].trigger.pattern, "Home-*");
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Group updated"));
}

// -- routing screen -------------------------------------------------------------

TEST(RoutingScreen, ModeCardsFollowTheControllerAndTheSameModeSendsNothing) {
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  RoutingScreenModel model(connection, configs);
  auto cards = model.modeCards();
  EXPECT_TRUE(cards[0].selected);
  EXPECT_TRUE(cards[0].recommended);
  model.selectMode(RoutingMode::config);
  EXPECT_TRUE(connection.calls.empty());
  model.selectMode(RoutingMode::direct);
  EXPECT_EQ(connection.calls, std::vector<QString>{QStringLiteral("routing:2")});
  EXPECT_TRUE(model.modeCards()[2].selected);
  EXPECT_FALSE(model.modeCards()[0].selected);
}

TEST(RoutingScreen, EntriesNewestFirstDeleteAndRestoreDefault) {
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  configs.list = {{"old", "Old", t, 1}, {"same1", "Same 1", t.addSecs(60), 0}, {"same2", "Same 2", t.addSecs(60), 0},
                  {"new", "New", t.addSecs(120), 3}};
  configs.active = QStringLiteral("new");
  RoutingScreenModel model(connection, configs);
  model.reload();
  auto ids = [&] {
    QStringList out;
    for (const auto& c : model.configs()) out << c.id;
    return out;
  };
  EXPECT_EQ(ids(), (QStringList{"new", "same1", "same2", "old"}));
  ASSERT_NE(model.activeConfig(), nullptr);
  EXPECT_EQ(model.activeConfig()->ruleCount, 3);

  // Deleting the active entry: the first remaining one becomes active.
  model.askDelete(QStringLiteral("new"));
  EXPECT_EQ(model.deleteTitle(), QStringLiteral("Delete \"New\"?"));
  model.confirmDelete();
  EXPECT_FALSE(model.deletingConfig());
  EXPECT_EQ(ids(), (QStringList{"same1", "same2", "old"}));
  EXPECT_EQ(model.activeConfigId(), QStringLiteral("old"));  // first in stored order

  model.askDelete(QStringLiteral("old"));
  model.cancelDelete();
  EXPECT_EQ(model.configs().size(), 3u);
  configs.list.clear();
  configs.active.reset();
  model.reload();
  EXPECT_EQ(model.activeConfig(), nullptr);
  model.restoreDefault();
  ASSERT_EQ(model.configs().size(), 1u);
  EXPECT_EQ(model.configs()[0].name, QStringLiteral("Default"));
  EXPECT_EQ(model.activeConfigId(), model.configs()[0].id);
  EXPECT_EQ(configs.calls.last(), QStringLiteral("use:") + model.configs()[0].id);
}

// A switch, delete or restored default the store does not take: the list and
// the active mark stay as stored and problem() says so; the next one that
// succeeds clears it.
TEST(RoutingScreen, ASwitchOrDeleteTheStoreRefusesChangesNothingAndIsTold) {
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  configs.list = {{"a", "A", t, 1}, {"b", "B", t.addSecs(60), 2}};
  configs.active = QStringLiteral("a");
  RoutingScreenModel model(connection, configs);
  model.reload();
  configs.refuses = true;
  model.useEntry(QStringLiteral("b"));
  EXPECT_EQ(model.activeConfigId(), QStringLiteral("a"));
  ASSERT_TRUE(model.problem());
  EXPECT_TRUE(model.problem()->startsWith(QStringLiteral("Couldn't switch")));
  model.askDelete(QStringLiteral("a"));
  model.confirmDelete();
  EXPECT_EQ(model.configs().size(), 2u);
  EXPECT_EQ(model.activeConfigId(), QStringLiteral("a"));
  ASSERT_TRUE(model.problem());
  EXPECT_EQ(*model.problem(), QStringLiteral("Couldn't delete \"A\": the change could not be saved."));
  model.restoreDefault();
  EXPECT_EQ(model.configs().size(), 2u);
  EXPECT_EQ(model.activeConfigId(), QStringLiteral("a"));
  ASSERT_TRUE(model.problem());
  EXPECT_EQ(*model.problem(), QStringLiteral("Couldn't restore the default configuration: it could not be saved."));
  configs.refuses = false;
  model.useEntry(QStringLiteral("b"));
  EXPECT_EQ(model.activeConfigId(), QStringLiteral("b"));
  EXPECT_FALSE(model.problem());
}

TEST(RoutingScreen, SubtitlesAndUsage) {
  EXPECT_EQ(RoutingScreenModel::ruleSubscriptionsSubtitle(0), QStringLiteral("Use your Clash, Stash or Surge rule lists"));
  EXPECT_EQ(RoutingScreenModel::ruleSubscriptionsSubtitle(1), QStringLiteral("1 list subscribed"));
  EXPECT_EQ(RoutingScreenModel::ruleSubscriptionsSubtitle(3), QStringLiteral("3 lists subscribed"));
  ActiveProfileSummary p;
  p.total = 100;
  p.upload = 0;
  EXPECT_EQ(RoutingScreenModel::usageFraction(p), 0.0);
  p.download = 500;
  EXPECT_EQ(RoutingScreenModel::usageFraction(p), 1.0);
  p.total = 0;
  EXPECT_EQ(RoutingScreenModel::usageFraction(p), std::nullopt);
  p.total.reset();
  EXPECT_EQ(RoutingScreenModel::usageFraction(p), std::nullopt);
}

// -- routing profiles -----------------------------------------------------------

TEST(RoutingScreen, AdvancedRowsInTheirOrderWithTheActiveEntrysCounts) {
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  RoutingScreenModel model(connection, configs);
  ConfigFile entry{QStringLiteral("e1"), QStringLiteral("Mine"), {}, 12};
  entry.hostCount = 1;
  entry.urlRewriteCount = 3;
  entry.headerRewriteCount = 0;
  entry.bodyRewriteCount = 2;
  entry.mapLocalCount = 1;
  entry.filterCount = 4;
  ConfigFile other{QStringLiteral("e2"), QStringLiteral("Other"), {}, 99};
  configs.list = {other, entry};
  model.reload();
  EXPECT_TRUE(model.advancedRows().empty()) << "no active entry: the banner instead";
  configs.active = QStringLiteral("gone");
  model.reload();
  EXPECT_TRUE(model.advancedRows().empty()) << "an active id no listed entry has";
  configs.active = QStringLiteral("e1");
  model.reload();
  struct Row {
    const char* destination;
    const char* title;
    const char* subtitle;
  } expected[] = {
      {"configEditor", "Rules", "12 rules"},
      {"hosts", "Hosts", "1 entry"},
      {"urlRewrites", "URL Rewrite", "3 rewrites"},
      {"headerRewrites", "Header Rewrite", "0 rules"},
      {"bodyRewrites", "Body Rewrite", "2 rules"},
      {"mapLocal", "Map Local", "1 rule"},
      {"httpsDecryption", "Inspect HTTPS Traffic", "Advanced \u2014 decrypt selected hostnames"},
      {"scripts", "Scripts", "4 filter(s) \u2014 rewrite traffic with JavaScript"},
      {"dnsNetwork", "DNS & Network", "DNS, Skip-Proxy, Always-Real-IP, IPv6"},
  };
  const auto rows = model.advancedRows();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].destination, QLatin1String(expected[i].destination)) << i;
    EXPECT_EQ(rows[i].title, QString::fromUtf8(expected[i].title)) << i;
    EXPECT_EQ(rows[i].subtitle, QString::fromUtf8(expected[i].subtitle)) << i;
  }
  EXPECT_EQ(rows[0].argument, QStringLiteral("e1")) << "the rules open in the active entry's editor";
}

TEST(RoutingScreen, TheProfileCardLinksToTheActiveProfilesScreens) {
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  RoutingScreenModel model(connection, configs);
  model.reload();
  EXPECT_TRUE(model.profileLinks().empty()) << "without an active profile: the import row only";
  ActiveProfileSummary profile;
  profile.id = QStringLiteral("p-1");
  profile.name = QStringLiteral("Provider");
  profile.ruleCount = 40;
  profile.providerCount = 1;
  configs.profile = profile;
  model.reload();
  struct Row {
    const char* destination;
    const char* title;
    const char* subtitle;
  } expected[] = {
      {"profileRules", "Rules", "40 rules"},
      {"remoteResources", "Remote Resources", "1 providers"},
      {"profileDns", "DNS", ""},
      {"profileSource", "Source (YAML)", ""},
  };
  const auto rows = model.profileLinks();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].destination, QLatin1String(expected[i].destination)) << i;
    EXPECT_EQ(rows[i].title, QLatin1String(expected[i].title)) << i;
    EXPECT_EQ(rows[i].subtitle, QLatin1String(expected[i].subtitle)) << i;
    EXPECT_EQ(rows[i].argument, QStringLiteral("p-1")) << i << ": opened with the profile's id";
  }
}

TEST(RoutingScreen, GeoIPSubtitleNamesTheSourceAndTheBuildDate) {
  const QLocale english(QLocale::English, QLocale::UnitedStates);
  const QDateTime built(QDate(2026, 3, 4), QTime(12, 0), Qt::UTC);
  using Source = GeoIPDatabaseDescription::Source;
  struct Case {
    Source source;
    std::optional<QDateTime> buildDate;
    QString subtitle;
  } cases[] = {
      {Source::updated, built, QStringLiteral("Updated \u00b7 ") + english.toString(built.date(), QLocale::ShortFormat)},
      {Source::bundled, built, QStringLiteral("Bundled \u00b7 ") + english.toString(built.date(), QLocale::ShortFormat)},
      {Source::bundled, std::nullopt, QStringLiteral("Bundled")},
      {Source::missing, std::nullopt, QStringLiteral("Bundled")},
  };
  for (const auto& c : cases) {
    GeoIPDatabaseDescription database;
    database.source = c.source;
    database.buildDate = c.buildDate;
    EXPECT_EQ(RoutingScreenModel::geoIPSubtitle(database, english), c.subtitle);
  }
  // Read again on each reload.
  testing::FakeConnection connection;
  testing::FakeRoutingConfigs configs;
  RoutingScreenModel model(connection, configs);
  configs.country.source = Source::updated;
  model.reload();
  EXPECT_EQ(model.geoIPSubtitle(english), QStringLiteral("Updated"));
}

TEST(RoutingProfiles, NewestFirstSwitchesAndRemoval) {
  testing::FakeRoutingProfiles list;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  list.list = {{"Early", true, 1, false, t}, {"Late", false, 0, true, t.addSecs(10)},
               {"Tie", false, 2, false, t}};
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  RoutingProfilesModel model(list, toasts);
  model.reload();
  ASSERT_EQ(model.profiles().size(), 3u);
  EXPECT_EQ(model.profiles()[0].name, QStringLiteral("Late"));
  EXPECT_EQ(model.profiles()[1].name, QStringLiteral("Early"));
  EXPECT_EQ(model.profiles()[2].name, QStringLiteral("Tie"));
  EXPECT_EQ(RoutingProfilesModel::subtitle(model.profiles()[1]),
            QString::fromUtf8("1 rule \u00b7 unmatched goes through the proxy"));
  EXPECT_EQ(RoutingProfilesModel::subtitle(model.profiles()[0]), QString::fromUtf8("0 rules \u00b7 unmatched goes direct"));

  model.setProfileActive(QStringLiteral("Tie"), true);
  EXPECT_FALSE(model.profiles()[1].isActive);
  EXPECT_TRUE(model.profiles()[2].isActive);
  EXPECT_EQ(toasts.current()->title, QString::fromUtf8("\u201cTie\u201d is active"));

  model.deleteProfiles({2, 0});
  EXPECT_EQ(list.calls.mid(1), (QStringList{"remove:Late", "remove:Tie"}));
  ASSERT_EQ(model.profiles().size(), 1u);
}

// A switch or a removal the store refuses is shown as an error, and the list
// shows what is stored.
TEST(RoutingScreens, ARoutingProfileChangeThatIsNotWrittenSaysSo) {
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'700'000'000);
  struct Case {
    const char* name;
    std::function<void(RoutingProfilesModel&)> change;
    const char* title;
  };
  const Case cases[] = {
      {"on", [](RoutingProfilesModel& m) { m.setProfileActive(QStringLiteral("Away"), true); },
       "Couldn't turn on \u201cAway\u201d"},
      {"off", [](RoutingProfilesModel& m) { m.setProfileActive(QStringLiteral("Home"), false); },
       "Couldn't turn off \u201cHome\u201d"},
      {"remove", [](RoutingProfilesModel& m) { m.deleteProfiles({0, 1}); }, "Couldn't remove \u201cAway\u201d"},
  };
  for (const auto& c : cases) {
    testing::FakeRoutingProfiles list;
    list.list = {{"Home", true, 1, false, t}, {"Away", false, 2, false, t.addSecs(10)}};
    list.refuses = true;
    testing::FakeScheduler clock;
    ToastCenter toasts(clock);
    RoutingProfilesModel model(list, toasts);
    model.reload();
    c.change(model);
    ASSERT_TRUE(toasts.current()) << c.name;
    EXPECT_EQ(toasts.current()->style, Toast::Style::error) << c.name;
    EXPECT_EQ(toasts.current()->title, QString::fromUtf8(c.title)) << c.name;
    EXPECT_EQ(toasts.current()->message,
              QStringLiteral("The configuration could not be written to the shared folder; nothing was changed."))
        << c.name;
    EXPECT_EQ(model.profiles().size(), 2u) << c.name;
    EXPECT_TRUE(model.profiles()[1].isActive) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
