#include "app_models/profiles/profile_rows_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <functional>

#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using Tester = QAbstractItemModelTester;

ProfileItem profileNamed(const char* name) {
  ProfileItem p;
  p.id = QUuid::createUuid();
  p.name = QString::fromLatin1(name);
  p.format = QStringLiteral("clash");
  p.proxyCount = 12;
  return p;
}

// The rows as text, the active one marked: "A* B C".
QString profileRows(const QAbstractItemModel& model) {
  QStringList rows;
  for (int r = 0; r < model.rowCount(); ++r) {
    const QModelIndex row = model.index(r, 0);
    rows << row.data().toString() + (row.data(ProfileRowsModel::activeRole).toBool() ? "*" : "");
  }
  return rows.join(QLatin1Char(' '));
}

TEST(ProfileRows, UpdatesAndSwitchesChangeOnlyTheRowsTheyTouch) {
  testing::FakeProfileService service;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  service.items = {profileNamed("A"), profileNamed("B"), profileNamed("C")};
  service.items[0].isActive = true;
  ProfileListModel list(service, toasts);
  const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
  ProfileRowsModel rows(list, [now] { return now; });
  Tester tester(&rows, Tester::FailureReportingMode::Fatal);
  QStringList told;
  QObject::connect(&rows, &QAbstractItemModel::dataChanged, &rows, [&](const QModelIndex& top, const QModelIndex& bottom) {
    told << QStringLiteral("data %1-%2").arg(top.row()).arg(bottom.row());
  });
  QObject::connect(&rows, &QAbstractItemModel::rowsInserted, &rows,
                   [&](const QModelIndex&, int first, int last) { told << QStringLiteral("insert %1-%2").arg(first).arg(last); });
  QObject::connect(&rows, &QAbstractItemModel::rowsRemoved, &rows,
                   [&](const QModelIndex&, int first, int last) { told << QStringLiteral("remove %1-%2").arg(first).arg(last); });
  QObject::connect(&rows, &QAbstractItemModel::rowsMoved, &rows, [&](const QModelIndex&, int first, int, const QModelIndex&, int to) {
    told << QStringLiteral("move %1 to %2").arg(first).arg(to);
  });
  QObject::connect(&rows, &QAbstractItemModel::modelReset, &rows, [&] { told << QStringLiteral("reset"); });
  const QUuid b = service.items[1].id;
  struct Step {
    const char* name;
    std::function<void()> act;
    QString rows;
    QStringList told;
  };
  const Step steps[] = {
      {"an update starts", [&] { service.updatingIDs.insert(b); service.notify(); }, "A* B C", {"data 1-1"}},
      {"it ends", [&] {
         service.updatingIDs.clear();
         service.items[1].updatedAt = now.addSecs(-300);
         service.notify();
       }, "A* B C", {"data 1-1"}},
      {"nothing new", [&] { service.notify(); }, "A* B C", {}},
      {"another made active", [&] {
         service.items[0].isActive = false;
         service.items[2].isActive = true;
         service.notify();
       }, "A B C*", {"data 0-0", "data 2-2"}},
      {"one imported", [&] { service.items.push_back(profileNamed("D")); service.notify(); }, "A B C* D", {"insert 3-3"}},
      {"one moved first", [&] { std::rotate(service.items.begin(), service.items.begin() + 3, service.items.end()); service.notify(); },
       "D A B C*", {"move 3 to 0"}},
      {"one deleted", [&] { service.items.erase(service.items.begin() + 1); service.notify(); }, "D B C*", {"remove 1-1"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    told.clear();
    step.act();
    EXPECT_EQ(profileRows(rows), step.rows);
    EXPECT_EQ(told, step.told);
  }
  const QModelIndex row = rows.index(rows.rowOf(b), 0);
  EXPECT_EQ(rows.profile(row)->id, b);
  EXPECT_EQ(row.data(ProfileRowsModel::summaryRole).toString(), ProfileCardLook::summary(service.items[1]));
  EXPECT_EQ(row.data(ProfileRowsModel::statusRole).toString(), *ProfileCardLook::statusLine(service.items[1], now));
  EXPECT_FALSE(row.data(ProfileRowsModel::updatingRole).toBool());
}

// What a card draws beyond its name: the update button only for a
// subscription, and the quota bar with its line only for a quota that has a
// total; its changes reach the row alone.
TEST(ProfileRows, SubscriptionAndQuotaRoles) {
  constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
  const struct Case {
    const char* name;
    bool subscribed;
    std::optional<TrafficQuota> traffic;
    QString quota;  // empty: no bar
    double used;
  } cases[] = {
      {"a local file", false, std::nullopt, {}, 0.0},
      {"a subscription without a quota", true, std::nullopt, {}, 0.0},
      {"a quota without a total", true, TrafficQuota{kGiB, kGiB, std::nullopt, std::nullopt}, {}, 0.0},
      {"a quota a quarter used", true, TrafficQuota{kGiB, 4 * kGiB, 20 * kGiB, std::nullopt}, "5 GiB / 20 GiB", 0.25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeProfileService service;
    testing::FakeScheduler clock;
    ToastCenter toasts{clock};
    service.items = {profileNamed("A"), profileNamed("B")};
    if (c.subscribed) service.items[1].sourceURL = QStringLiteral("https://sub.example.net/b.yaml");
    service.items[1].traffic = c.traffic;
    ProfileListModel list(service, toasts);
    ProfileRowsModel rows(list);
    Tester tester(&rows, Tester::FailureReportingMode::Fatal);
    const QModelIndex row = rows.index(1, 0);
    EXPECT_EQ(row.data(ProfileRowsModel::subscribedRole).toBool(), c.subscribed);
    EXPECT_EQ(row.data(ProfileRowsModel::quotaRole).toString().replace(QStringLiteral(".0"), QString()), c.quota);
    EXPECT_EQ(row.data(ProfileRowsModel::quotaRole).isValid(), !c.quota.isEmpty());
    EXPECT_DOUBLE_EQ(row.data(ProfileRowsModel::usedFractionRole).toDouble(), c.used);
    EXPECT_EQ(row.data(Qt::AccessibleDescriptionRole).toString(), ProfileCardLook::hint(service.items[1]));

    QStringList told;
    QObject::connect(&rows, &QAbstractItemModel::dataChanged, &rows,
                     [&](const QModelIndex& top, const QModelIndex& bottom) {
                       told << QStringLiteral("data %1-%2").arg(top.row()).arg(bottom.row());
                     });
    service.items[1].traffic = TrafficQuota{kGiB, 9 * kGiB, 20 * kGiB, std::nullopt};
    service.notify();
    EXPECT_EQ(told, QStringList{QStringLiteral("data 1-1")});
    EXPECT_DOUBLE_EQ(row.data(ProfileRowsModel::usedFractionRole).toDouble(), 0.5);
  }
}

}  // namespace
}  // namespace vindle::app
