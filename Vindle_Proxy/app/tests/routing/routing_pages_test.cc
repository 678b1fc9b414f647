// The routing tab's pages bound to their models: clicks reach the services,
// rows of screens that are not registered stay hidden.

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/group_detail_page.h"
#include "app/servers/groups/group_list_page.h"
#include "app/servers/groups/groups_section.h"
#include "app/tests/servers/list_view_rows.h"
#include "app_models/servers/groups/group_member_rows_model.h"
#include "app_models/servers/groups/group_screens_model.h"
#include "app/tests/routing_page_fakes.h"

namespace vindle::app {
namespace {

void click(QWidget* widget) {
  ASSERT_NE(widget, nullptr);
  QTest::mouseClick(widget, Qt::LeftButton, {}, QPoint(10, 10));
}

using Fixture = testing::RoutingPageFakes;

TEST(RoutingPage, ModeCardClickStoresTheModeAndRowsFollowTheDestinations) {
  Fixture f;
  RoutingPage page(f.services());
  page.resize(700, 1200);
  page.show();
  click(page.findChild<QWidget*>(QStringLiteral("routingMode.2")));
  EXPECT_EQ(f.connection.calls, std::vector<QString>{QStringLiteral("routing:2")});
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("tunnelOptionsRow")), nullptr);
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("advancedBanner")), nullptr);  // no active entry
  f.destinations.add(QStringLiteral("tunnelOptions"), [](QWidget* parent) { return new QWidget(parent); });
  QApplication::processEvents();
  page.rebuild();
  QApplication::processEvents();  // new rows show on the next pass
  auto* row = page.findChild<QWidget*>(QStringLiteral("tunnelOptionsRow"));
  ASSERT_NE(row, nullptr);
  EXPECT_TRUE(row->isVisibleTo(&page));
}

// With an active entry the Advanced section leads to its sections: the
// entry's editor for its rules, and each section screen that is registered.
TEST(RoutingPage, TheActiveEntrysSectionsAreOneClickAway) {
  Fixture f;
  f.configs.list = {ConfigFile{QStringLiteral("entry-1"), QStringLiteral("Mine"), {}, 1}};
  f.configs.active = QStringLiteral("entry-1");
  QStringList opened;
  for (const char* id : {"configEditor", "headerRewrites", "scripts"}) {
    f.destinations.add(QString::fromLatin1(id), [](QWidget* parent) { return new QWidget(parent); });
  }
  f.destinations.setOpener([&](const QString& id) { opened << id + QLatin1Char('=') + f.destinations.argument(); });
  f.model.reload();
  RoutingPage page(f.services());
  page.resize(700, 2400);
  page.show();
  QApplication::processEvents();
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("advancedBanner")), nullptr);
  auto* rules = page.findChild<QWidget*>(QStringLiteral("activeRulesRow"));
  ASSERT_NE(rules, nullptr);
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("headerRewritesRow")), nullptr);
  EXPECT_NE(page.findChild<QWidget*>(QStringLiteral("scriptsRow")), nullptr);
  EXPECT_EQ(page.findChild<QWidget*>(QStringLiteral("bodyRewritesRow")), nullptr);  // not registered
  bool countShown = false;
  for (auto* label : rules->findChildren<QLabel*>()) countShown |= label->text() == QStringLiteral("1 rule");
  EXPECT_TRUE(countShown);
  click(rules);
  click(page.findChild<QWidget*>(QStringLiteral("headerRewritesRow")));
  ASSERT_EQ(opened.size(), 2);
  EXPECT_EQ(opened[0], QStringLiteral("configEditor=entry-1"));
  EXPECT_TRUE(opened[1].startsWith(QStringLiteral("headerRewrites=")));
}

// The active profile's card: its row opens the profile, "+" and the empty
// state's Import open the import sheet, the links open the profile's screens.
TEST(RoutingPage, TheProfileCardAndTheImportActionsOpenTheirScreens) {
  Fixture f;
  ActiveProfileSummary profile;
  profile.id = QStringLiteral("p-1");
  profile.name = QStringLiteral("Provider");
  profile.providerCount = 2;
  f.configs.profile = profile;
  QStringList opened;
  for (const char* id : {"subscriptions", "profileImport", "profileDetail", "remoteResources", "profileDns",
                         "profileSource"}) {
    f.destinations.add(QString::fromLatin1(id), [](QWidget* parent) { return new QWidget(parent); });
  }
  f.destinations.setOpener([&](const QString& id) { opened << id + QLatin1Char('=') + f.destinations.argument(); });
  f.model.reload();
  RoutingPage page(f.services());
  page.resize(700, 2400);
  page.show();
  QApplication::processEvents();
  for (const char* name : {"activeProfileRow", "addSubscription", "remoteResourcesRow", "profileDnsRow",
                           "profileSourceRow", "emptyImport", "routingImport"}) {
    auto* widget = page.findChild<QWidget*>(QString::fromLatin1(name));
    ASSERT_NE(widget, nullptr) << name;
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) button->click();
    else click(widget);
  }
  EXPECT_EQ(opened, QStringList({"profileDetail=p-1", "profileImport=", "remoteResources=p-1", "profileDns=p-1",
                                 "profileSource=p-1", "profileImport=", "profileImport="}));
}

TEST(RoutingPage, RestoreDefaultFromTheEmptyState) {
  Fixture f;
  RoutingPage page(f.services());
  page.resize(700, 1200);
  page.show();
  auto* restore = page.findChild<QPushButton*>(QStringLiteral("restoreDefault"));
  ASSERT_NE(restore, nullptr);
  restore->click();
  ASSERT_EQ(f.configs.list.size(), 1u);
  EXPECT_EQ(f.configs.active, f.configs.list[0].id);
}

TEST(GroupDetailPage, AClickOnAMemberPicksIt) {
  testing::FakePolicyGroups groups;
  PolicyGroup g;
  g.tag = "Proxies";
  g.members = {"A", "B"};
  groups.list = {g};
  GroupDetailModel model(groups, "Proxies");
  GroupDetailPage page(model, {});
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  ASSERT_TRUE(testing::clickViewRow(page.view(), QStringLiteral("B")));
  EXPECT_EQ(groups.calls, QStringList{"select:Proxies=B"});
}

// A group's row on the list page and in the server list's section opens
// that group.
TEST(GroupPages, AClickOnAGroupsRowOpensIt) {
  testing::FakePolicyGroups groups;
  groups.list = {testing::group("Proxies", PolicyGroup::GroupType::select, {"A"}),
                 testing::group("Safe", PolicyGroup::GroupType::fallback, {"A", "B"})};
  GroupListModel listModel(groups);
  QStringList opened;
  GroupListPage list(listModel, [&](const QString& tag) { opened << "list:" + tag; });
  GroupsSection section(listModel, [&](const QString& tag) { opened << "section:" + tag; }, {});
  for (QWidget* page : {static_cast<QWidget*>(&list), static_cast<QWidget*>(&section)}) {
    page->resize(500, 600);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
  }
  ASSERT_TRUE(testing::clickViewRow(list.view(), QStringLiteral("Safe")));
  ASSERT_TRUE(testing::clickViewRow(section.view(), QStringLiteral("Proxies")));
  EXPECT_EQ(opened, QStringList({"list:Safe", "section:Proxies"}));
}

// Records the areas of a widget that get painted.
class RepaintedAreas final : public QObject {
 public:
  explicit RepaintedAreas(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> areas;
};

// A probe of one member among several changes that member's row and no
// other: the view's model tells that row only (no reset, no new layout, no
// rows coming or going), and only that row is painted again.
TEST(GroupDetailPage, AProbeResultRepaintsOnlyItsRow) {
  testing::FakePolicyGroups groups;
  groups.list = {testing::group("Proxies", PolicyGroup::GroupType::select, {"A", "B", "C", "D"})};
  GroupDetailModel model(groups, "Proxies");
  GroupDetailPage page(model, {});
  page.resize(600, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  QApplication::processEvents();
  FittedTreeView* view = page.view();
  const QModelIndex c = testing::viewRow(view, QStringLiteral("C"));
  ASSERT_TRUE(c.isValid());
  const QRect row = view->visualRect(c);
  ASSERT_TRUE(view->viewport()->rect().contains(row));
  QAbstractItemModel* rows = view->model();
  QSignalSpy changed(rows, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(rows, &QAbstractItemModel::modelReset);
  QSignalSpy layout(rows, &QAbstractItemModel::layoutChanged);
  QSignalSpy inserted(rows, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(rows, &QAbstractItemModel::rowsRemoved);
  RepaintedAreas painted(view->viewport());

  groups.busy = {"C"};
  groups.publish();
  groups.busy.clear();
  groups.measured["C"] = 42;
  groups.publish();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.areas.empty(); }));
  QCoreApplication::processEvents();

  ASSERT_EQ(changed.count(), 2);  // the probe started, its result
  for (const auto& told : changed) {
    EXPECT_EQ(told[0].value<QModelIndex>(), c);
    EXPECT_EQ(told[1].value<QModelIndex>(), c);
  }
  EXPECT_EQ(reset.count() + layout.count() + inserted.count() + removed.count(), 0);
  for (const QRect& area : painted.areas) EXPECT_TRUE(row.contains(area)) << area.y() << "+" << area.height();
  EXPECT_EQ(c.data(GroupMemberRowsModel::chipTextRole).toString(), QStringLiteral("42 ms"));
  EXPECT_EQ(testing::viewRow(view, QStringLiteral("C")), c);
}

// Test All (the server list's groups section), Benchmark (the list page's
// button and the group's ⋯ menu) and a member's Speed Test each hand the
// members to the store, and the page follows what the store publishes: the
// probes running, then a failed probe's "timeout" and the fallback's pick on
// the first member that passed.
TEST(GroupPages, EveryWayToMeasureAGroupShowsItsResults) {
  auto triggerMenuEntry = [](const QString& text) {
    // The menu runs its own loop: its entry is chosen once it shows.
    QTimer::singleShot(0, [text] {
      if (!QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 5000)) return;
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* action : menu->actions())
        if (action->text() == text) action->trigger();
      menu->close();
    });
  };
  struct Case {
    const char* name;
    std::function<void(GroupListPage&, GroupDetailPage&, GroupsSection&)> run;
    QString call;
  };
  const Case cases[] = {
      {"Test All", [](GroupListPage&, GroupDetailPage&, GroupsSection& section) {
         click(section.findChild<QPushButton*>(QStringLiteral("testAllGroups")));
       }, QStringLiteral("benchmarkAll")},
      {"the list's Benchmark", [](GroupListPage& list, GroupDetailPage&, GroupsSection&) {
         click(list.findChild<QToolButton*>(QStringLiteral("benchmarkAll")));
       }, QStringLiteral("benchmarkAll")},
      {"the group's Benchmark", [](GroupListPage&, GroupDetailPage& detail, GroupsSection&) {
         auto* actions = detail.findChild<QToolButton*>(QStringLiteral("groupActions"));
         ASSERT_TRUE(actions && actions->menu());
         for (QAction* action : actions->menu()->actions())
           if (action->text() == QStringLiteral("Benchmark")) action->trigger();
       }, QStringLiteral("probe:dead,live")},
      {"a member's Speed Test", [&](GroupListPage&, GroupDetailPage& detail, GroupsSection&) {
         triggerMenuEntry(QStringLiteral("Speed Test"));
         detail.showMemberMenu(QStringLiteral("live"), detail.mapToGlobal(QPoint(20, 20)));
       }, QStringLiteral("probe:dead,live")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakePolicyGroups groups;
    groups.list = {testing::group("Safe", PolicyGroup::GroupType::fallback, {"dead", "live"})};
    GroupListModel listModel(groups);
    GroupDetailModel detailModel(groups, "Safe");
    GroupListPage list(listModel, {});
    GroupDetailPage detail(detailModel, {});
    GroupsSection section(listModel, {}, {});
    for (QWidget* page : {static_cast<QWidget*>(&list), static_cast<QWidget*>(&detail), static_cast<QWidget*>(&section)})
      page->show();
    QApplication::processEvents();
    c.run(list, detail, section);
    ASSERT_FALSE(groups.calls.isEmpty());
    EXPECT_EQ(groups.calls.back(), c.call);
    // What the page's rows show of a member: its chip, whether it is in use.
    using S = LatencyChip::State;
    auto chipShown = [&](const char* name, S state) {
      return QTest::qWaitFor([&] {
        const QModelIndex row = testing::viewRow(detail.view(), QString::fromLatin1(name));
        return row.isValid() && row.data(GroupMemberRowsModel::chipStateRole).toInt() == int(state);
      }, 5000);
    };
    auto inUse = [&](const char* name) {
      return testing::viewRow(detail.view(), QString::fromLatin1(name)).data(GroupMemberRowsModel::currentRole).toBool();
    };
    groups.busy = {"dead", "live"};
    groups.publish();
    EXPECT_TRUE(chipShown("dead", S::probing));
    groups.busy.clear();
    groups.measured = {{"dead", std::nullopt}, {"live", 30}};
    groups.list[0].selected = 1;
    groups.publish();
    EXPECT_TRUE(chipShown("dead", S::failed));
    EXPECT_TRUE(chipShown("live", S::measured));
    EXPECT_TRUE(QTest::qWaitFor([&] { return inUse("live"); }, 5000));
    EXPECT_FALSE(inUse("dead"));
    ASSERT_EQ(listModel.cards().size(), 1u);
    EXPECT_EQ(listModel.cards()[0].current, QStringLiteral("live"));
  }
}

TEST(RuleBrowserPage, TheTesterAnswersInTheBanner) {
  RoutingRule rule;
  rule.type = RuleType::domainSuffix;
  rule.value = "example.com";
  rule.policy = RulePolicy::Kind::direct;
  RuleBrowserPage page({rule});
  page.show();
  auto* test = page.findChild<QPushButton*>(QStringLiteral("runHostTest"));
  ASSERT_NE(test, nullptr);
  EXPECT_FALSE(test->isEnabled());
  page.findChild<QLineEdit*>(QStringLiteral("testHost"))->setText(QStringLiteral("www.example.com"));
  test->click();
  auto* answer = page.findChild<QLabel*>(QStringLiteral("hostTestAnswer"));
  EXPECT_TRUE(answer->isVisible());
  EXPECT_EQ(answer->text(), QString::fromUtf8("Rule 1: DOMAIN-SUFFIX,example.com \u2192 DIRECT"));
}

// Return in the host field runs the test too; with an empty field it does nothing.
TEST(RuleBrowserPage, ReturnInTheHostFieldRunsTheTest) {
  RoutingRule rule;
  rule.type = RuleType::domainSuffix;
  rule.value = "example.com";
  rule.policy = RulePolicy::Kind::direct;
  RuleBrowserPage page({rule});
  page.show();
  auto* host = page.findChild<QLineEdit*>(QStringLiteral("testHost"));
  auto* answer = page.findChild<QLabel*>(QStringLiteral("hostTestAnswer"));
  ASSERT_TRUE(host && answer);
  QTest::keyClick(host, Qt::Key_Return);
  EXPECT_FALSE(answer->isVisible());
  QTest::keyClicks(host, QStringLiteral("www.example.com"));
  QTest::keyClick(host, Qt::Key_Return);
  EXPECT_TRUE(answer->isVisible());
  EXPECT_EQ(answer->text(), QString::fromUtf8("Rule 1: DOMAIN-SUFFIX,example.com \u2192 DIRECT"));
}

}  // namespace
}  // namespace vindle::app
