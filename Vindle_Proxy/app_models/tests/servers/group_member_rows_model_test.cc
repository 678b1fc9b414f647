#include "app_models/servers/groups/group_member_rows_model.h"
#include "app_models/servers/groups/group_rows_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>

#include "model/routing_rule.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using Tester = QAbstractItemModelTester;

// The rows as text, the one in use marked: "A* B C".
QString memberRows(const QAbstractItemModel& model) {
  QStringList rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    const QModelIndex row = model.index(r, 0);
    rows << row.data().toString() + (row.data(GroupMemberRowsModel::currentRole).toBool() ? "*" : "");
  }
  return rows.join(QLatin1Char(' '));
}

// What the model told its views: "insert 3-3", "remove 0-0", "move 2 to 0",
// "data 1-1", "reset".
QStringList* recordTold(QAbstractItemModel& model, QStringList& lines) {
  auto range = [&lines](const char* what) {
    return [&lines, what](const QModelIndex&, int first, int last) {
      lines << QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(first).arg(last);
    };
  };
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, range("insert"));
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, range("remove"));
  QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                   [&lines](const QModelIndex&, int first, int, const QModelIndex&, int to) {
                     lines << QStringLiteral("move %1 to %2").arg(first).arg(to);
                   });
  QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                   [&lines](const QModelIndex& top, const QModelIndex& bottom) {
                     lines << QStringLiteral("data %1-%2").arg(top.row()).arg(bottom.row());
                   });
  QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [&lines] { lines << QStringLiteral("reset"); });
  return &lines;
}

TEST(GroupMemberRows, ProbesPicksAndEditsChangeOnlyTheRowsTheyTouch) {
  testing::FakePolicyGroups groups;
  groups.list = {testing::group("Proxies", PolicyGroup::GroupType::select, {"A", "B", "C"})};
  for (const char* name : {"A", "B", "C"}) groups.servers.push_back(testing::sampleServer(name, "h.example", 443));
  GroupDetailModel detail(groups, "Proxies");
  GroupMemberRowsModel rows(detail);
  Tester tester(&rows, Tester::FailureReportingMode::Fatal);
  QStringList told;
  recordTold(rows, told);
  struct Step {
    const char* name;
    std::function<void()> act;
    QString rows;
    QStringList told;
  };
  const Step steps[] = {
      {"a probe starts", [&] { groups.busy = {"B"}; groups.publish(); }, "A* B C", {"data 1-1"}},
      {"its answer", [&] { groups.busy.clear(); groups.measured["B"] = 42; groups.publish(); }, "A* B C", {"data 1-1"}},
      {"nothing new", [&] { groups.publish(); }, "A* B C", {}},
      {"another pick", [&] { detail.activate("C"); }, "A B C*", {"data 0-0", "data 2-2"}},
      {"sorted by latency", [&] { detail.setSort(MemberSort::latency); }, "B A C*", {"move 1 to 0"}},
      {"a member added", [&] { groups.list[0].members.push_back("D"); groups.publish(); }, "B A C* D", {"insert 3-3"}},
      {"a member removed", [&] {
         groups.list[0].members = {"B", "C", "D"};
         groups.list[0].selected = 1;
         groups.publish();
       }, "B C* D", {"remove 1-1"}},
      {"two of one name", [&] { groups.list[0].members.push_back("B"); groups.publish(); }, "B B C* D", {"reset"}},  // still in latency order
  };
  EXPECT_EQ(memberRows(rows), "A* B C");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    told.clear();
    step.act();
    EXPECT_EQ(memberRows(rows), step.rows);
    EXPECT_EQ(told, step.told);
  }
  const QModelIndex b = rows.index(rows.rowOf("B"), 0);
  EXPECT_EQ(b.data(GroupMemberRowsModel::chipTextRole).toString(), "42 ms");
  EXPECT_EQ(b.data(GroupMemberRowsModel::chipStateRole).toInt(), int(LatencyChip::State::measured));
  EXPECT_EQ(b.data(GroupMemberRowsModel::detailRole).toString(), QString::fromUtf8("Shadowsocks \u00b7 h.example:443"));
  EXPECT_EQ(rows.index(2, 0).data(Qt::AccessibleTextRole).toString(), "C, selected");
  EXPECT_EQ(b.data(Qt::AccessibleDescriptionRole).toString(), "42 milliseconds");
}

// The group list: a probe of one group's member in use, a pick and a group
// that comes or goes touch only their rows; hidden groups have none.
TEST(GroupRows, ProbesPicksAndNewGroupsChangeOnlyTheRowsTheyTouch) {
  testing::FakePolicyGroups groups;
  groups.list = {testing::group("Proxies", PolicyGroup::GroupType::select, {"A", "B"}),
                 testing::group("Auto", PolicyGroup::GroupType::urlTest, {"B", "C"}),
                 testing::group("Chain", PolicyGroup::GroupType::relay, {"A", "C"})};
  GroupListModel list(groups);
  GroupRowsModel rows(list);
  Tester tester(&rows, Tester::FailureReportingMode::Fatal);
  QStringList told;
  recordTold(rows, told);
  // The rows as text: "tag:current".
  auto shown = [&rows] {
    QStringList out;
    for (int r = 0; r < rows.rowCount(); ++r) {
      const QModelIndex row = rows.index(r, 0);
      out << row.data().toString() + ":" + row.data(GroupRowsModel::currentRole).toString();
    }
    return out.join(QLatin1Char(' '));
  };
  struct Step {
    const char* name;
    std::function<void()> act;
    QString rows;
    QStringList told;
  };
  const QString chain = QString::fromUtf8("Chain:A \u2192 C");
  const Step steps[] = {
      {"a probe of Auto's member", [&] { groups.busy = {"B"}; groups.publish(); }, "Proxies:A Auto:B " + chain, {"data 1-1"}},
      {"a probe of a member no group uses", [&] { groups.busy = {"B", "C"}; groups.publish(); }, "Proxies:A Auto:B " + chain, {}},
      {"the answer", [&] { groups.busy.clear(); groups.measured["B"] = 42; groups.publish(); }, "Proxies:A Auto:B " + chain, {"data 1-1"}},
      {"another pick", [&] { groups.list[0].selected = 1; groups.publish(); }, "Proxies:B Auto:B " + chain, {"data 0-0"}},
      {"a group hidden", [&] { groups.list[1].hidden = true; groups.publish(); }, "Proxies:B " + chain, {"remove 1-1"}},
      {"a group added", [&] {
         groups.list.push_back(testing::group("Last", PolicyGroup::GroupType::fallback, {"C"}));
         groups.publish();
       }, "Proxies:B " + chain + " Last:C", {"insert 2-2"}},
  };
  EXPECT_EQ(shown(), "Proxies:A Auto:B " + chain);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    told.clear();
    step.act();
    EXPECT_EQ(shown(), step.rows);
    EXPECT_EQ(told, step.told);
  }
  const QModelIndex proxies = rows.index(rows.rowOf("Proxies"), 0);
  EXPECT_EQ(proxies.data(GroupRowsModel::chipTextRole).toString(), "42 ms");
  EXPECT_EQ(proxies.data(GroupRowsModel::latencyRole).toLongLong(), 42);
  EXPECT_EQ(proxies.data(GroupRowsModel::memberCountRole).toInt(), 2);
  EXPECT_EQ(proxies.data(GroupRowsModel::typeRole).toString(), groupTypeName(PolicyGroup::GroupType::select));
  EXPECT_EQ(rows.index(rows.rowOf("Chain"), 0).data(GroupRowsModel::chipStateRole).toInt(), int(LatencyChip::State::none))
      << "a relay carries no one member's chip";
}

}  // namespace
}  // namespace vindle::app
