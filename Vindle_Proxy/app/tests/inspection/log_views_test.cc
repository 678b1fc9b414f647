// The log, inspector and rule views show item models: a reload redraws only
// the rows that changed (one connection's traffic is one row's
// dataChanged), a selection outlives a reload, and a click on a log row
// opens its detail.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QTimeZone>

#include "app/inspection/row_delegates.h"
#include "app/inspection/log_category_page.h"
#include "app/routing/routing_pages.h"
#include "app/inspection/network_activity_page.h"
#include "app_models/inspection/keyed_rows_model.h"
#include "app_models/testing/fake_data_services.h"

namespace vindle::app {
namespace {

const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

ConnectionEntry connection(const char* id, const char* domain, int age, std::int64_t bytes) {
  ConnectionEntry e;
  e.id = QString::fromLatin1(id);
  e.domain = QString::fromLatin1(domain);
  e.policy = QStringLiteral("proxy");
  e.status = QStringLiteral("closed");
  e.port = 443;
  e.bytesDown = bytes;
  e.timestamp = kNow.addSecs(-age);
  return e;
}

// Every signal a view's model sent, but the changes of single cells.
struct Structural {
  explicit Structural(QAbstractItemModel* model)
      : inserted(model, &QAbstractItemModel::rowsInserted),
        removed(model, &QAbstractItemModel::rowsRemoved),
        moved(model, &QAbstractItemModel::rowsMoved),
        reset(model, &QAbstractItemModel::modelReset),
        layout(model, &QAbstractItemModel::layoutChanged) {}
  qsizetype count() const { return inserted.count() + removed.count() + moved.count() + reset.count() + layout.count(); }
  QSignalSpy inserted, removed, moved, reset, layout;
};

TEST(LogViews, ATrafficUpdateOfOneConnectionRedrawsThatRowOnly) {
  testing::MemoryLogStore store;
  store.connections = {connection("3", "video.example", 10, 100), connection("2", "mail.example", 20, 200),
                       connection("1", "api.example", 30, 300)};
  NetworkActivityPage page(std::make_unique<NetworkActivityModel>(store, [] { return kNow; }));
  page.model().load();
  auto* table = page.findChild<QTableView*>(QStringLiteral("activityTable"));
  ASSERT_TRUE(table && table->model());
  ASSERT_EQ(table->model()->rowCount(), 3);
  const int mailRow = [&] {
    for (int row = 0; row < 3; ++row) {
      if (table->model()->index(row, 0).data().toString() == QLatin1String("mail.example")) return row;
    }
    return -1;
  }();
  ASSERT_GE(mailRow, 0);
  table->selectRow(mailRow);

  QSignalSpy changed(table->model(), &QAbstractItemModel::dataChanged);
  Structural structural(table->model());
  store.connections[1].bytesDown = 5 * 1024 * 1024;  // mail.example moved more bytes
  page.model().load();
  ASSERT_EQ(changed.count(), 1);
  const auto from = changed.front()[0].value<QModelIndex>();
  const auto to = changed.front()[1].value<QModelIndex>();
  EXPECT_EQ(from.row(), mailRow);
  EXPECT_EQ(to.row(), mailRow);
  EXPECT_EQ(structural.count(), 0);
  EXPECT_EQ(table->model()->index(mailRow, 4).data().toString(), QStringLiteral("5.0 MB"));
  // The person's selection stays on the row through reloads.
  ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), mailRow);

  // A reload with nothing new redraws nothing.
  changed.clear();
  page.model().load();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(structural.count(), 0);
}

TEST(LogViews, NewConnectionsAreInsertedAndTrimmedOnesRemoved) {
  testing::MemoryLogStore store;
  store.connections = {connection("2", "b.example", 20, 0), connection("1", "a.example", 30, 0)};
  NetworkActivityPage page(std::make_unique<NetworkActivityModel>(store, [] { return kNow; }));
  page.model().load();
  auto* table = page.findChild<QTableView*>(QStringLiteral("activityTable"));
  ASSERT_TRUE(table);
  Structural structural(table->model());
  store.connections.insert(store.connections.begin(), connection("3", "c.example", 5, 0));
  store.connections.pop_back();
  page.model().load();
  EXPECT_EQ(structural.inserted.count(), 1);
  EXPECT_EQ(structural.removed.count(), 1);
  EXPECT_EQ(structural.reset.count(), 0);
  EXPECT_EQ(table->model()->rowCount(), 2);
  EXPECT_EQ(table->model()->index(0, 0).data().toString(), QStringLiteral("c.example"));  // newest first
}

TEST(LogViews, AClickOnALogRowOpensItsDetail) {
  testing::MemoryLogStore store;
  store.connections = {connection("2", "video.example", 20, 0), connection("1", "mail.example", 30, 0)};
  LogCategoryPage page(std::make_unique<LoggingCategoryModel>(store, QStringLiteral("Proxy")));
  page.resize(520, 560);
  page.show();
  page.model().load();
  auto* list = page.findChild<QAbstractItemView*>(QStringLiteral("proxyLogList"));
  ASSERT_TRUE(list && list->model());
  ASSERT_EQ(list->model()->rowCount(), 2);
  const QRect second = list->visualRect(list->model()->index(1, 0));
  ASSERT_FALSE(second.isEmpty());
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, second.center());
  ASSERT_TRUE(page.model().selected());
  EXPECT_EQ(page.model().selected()->domain, QStringLiteral("mail.example"));
  EXPECT_TRUE(page.findChild<QDialog*>(QStringLiteral("logInspector")));
}

}  // namespace
}  // namespace vindle::app
