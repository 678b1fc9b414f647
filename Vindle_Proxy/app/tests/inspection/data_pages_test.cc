// The data screens' pages bind their models: the search field filters the
// log, the log viewer's actions follow the log, the Data screen shows only
// rows whose screen or action exists.
#include "app/inspection/data_screens.h"
#include "app/inspection/vpn_log_page.h"
#include "app/inspection/log_category_page.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

#include "app/shell/destinations.h"
#include "app/shell/rows.h"
#include "app_models/testing/fake_data_services.h"

namespace vindle::app {
namespace {

TEST(DataPages, SearchFieldFiltersTheLogRows) {
  testing::MemoryLogStore store;
  for (const char* domain : {"video.example.com", "mail.example.org", "cdn.video.net"}) {
    ConnectionEntry e;
    e.domain = QString::fromLatin1(domain);
    store.connections.push_back(e);
  }
  LogCategoryPage page(std::make_unique<LoggingCategoryModel>(store, QStringLiteral("Proxy")));
  page.model().load();
  auto* list = page.findChild<QAbstractItemView*>(QStringLiteral("proxyLogList"));
  ASSERT_TRUE(list && list->model());
  EXPECT_EQ(list->model()->rowCount(), 3);
  page.findChild<QLineEdit*>(QStringLiteral("logSearch"))->setText(QStringLiteral("VIDEO"));
  EXPECT_EQ(page.model().searchText(), QStringLiteral("VIDEO"));
  EXPECT_EQ(list->model()->rowCount(), 2);
}

// A logged name comes from the network: it is shown as it is, never read as
// markup (a tag, a link, a picture from a local path). The row's text is the
// name itself, which the row's painter draws as plain text.
TEST(DataPages, LoggedNamesAreShownAsTextNotMarkup) {
  testing::MemoryLogStore store;
  const QString name = QStringLiteral("<img src=\"/etc/hostname\"><b>x</b>.example");
  ConnectionEntry e;
  e.domain = name;
  store.connections.push_back(e);
  LogCategoryPage page(std::make_unique<LoggingCategoryModel>(store, QStringLiteral("Proxy")));
  page.model().load();
  auto* list = page.findChild<QAbstractItemView*>(QStringLiteral("proxyLogList"));
  ASSERT_TRUE(list && list->model());
  ASSERT_EQ(list->model()->rowCount(), 1);
  EXPECT_EQ(list->model()->index(0, 0).data().toString(), name);
  EXPECT_FALSE(list->indexWidget(list->model()->index(0, 0)));  // no label that could read markup
  for (auto* label : page.findChildren<QLabel*>()) {
    if (label->text() == name) EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
}

TEST(DataPages, LogViewerActionsNeedALog) {
  testing::MemoryVpnLog file;
  VpnLogPage page(std::make_unique<VpnLogModel>(file));
  auto* share = page.findChild<QToolButton*>(QStringLiteral("shareLog"));
  auto* clear = page.findChild<QToolButton*>(QStringLiteral("clearLog"));
  page.model().load();
  EXPECT_FALSE(share->isEnabled());
  EXPECT_FALSE(clear->isEnabled());
  file.text = QStringLiteral("line\n");
  page.model().load();
  EXPECT_TRUE(share->isEnabled());
  EXPECT_TRUE(clear->isEnabled());
}

TEST(DataPages, DataScreenHidesRowsWithoutAScreenOrAnAction) {
  testing::MemoryLogStore store;
  testing::MemoryVpnLog file;
  testing::FixedSystemFacts system;
  testing::MemoryDiagnosticsSettings settings;
  Destinations destinations;
  registerDataScreens(destinations, {store, file, system, settings});
  for (const char* id : {"dataHome", "statistics", "dataInsights", "diagnostics", "proxyLog", "dnsLog", "vpnLog",
                         "routeTable"}) {
    EXPECT_TRUE(destinations.has(QString::fromLatin1(id))) << id;
  }
  DataHomePage bare(destinations, {});
  EXPECT_TRUE(bare.findChild<QWidget*>(QStringLiteral("statisticsRow")));
  EXPECT_FALSE(bare.findChild<QWidget*>(QStringLiteral("icloudSyncRow")));      // not registered here
  EXPECT_FALSE(bare.findChild<QWidget*>(QStringLiteral("networkActivityRow")));  // not registered here
  EXPECT_FALSE(bare.findChild<ToggleRow*>());  // no server actions: no "Overwrite Server"

  int imports = 0;
  DataActions actions;
  actions.importServers = [&](bool) { ++imports; };
  actions.deleteServers = [] {};
  DataHomePage full(destinations, actions);
  EXPECT_TRUE(full.findChild<ToggleRow*>());

  // The server actions' symbols and titles line up with the rows around them,
  // and a click (or Return) runs the action.
  full.resize(640, 1000);
  full.show();
  QCoreApplication::processEvents();
  const QList<ActionRow*> actionRows = full.findChildren<ActionRow*>();
  ASSERT_EQ(actionRows.size(), 2);
  auto left = [&](QWidget* row, const char* part) {
    auto* label = row->findChild<QLabel*>(QString::fromLatin1(part));
    return label ? label->mapTo(&full, QPoint(0, 0)).x() : -1;
  };
  QWidget* statistics = full.findChild<QWidget*>(QStringLiteral("statisticsRow"));
  ASSERT_TRUE(statistics);
  for (ActionRow* row : actionRows) {
    EXPECT_EQ(left(row, "rowSymbol"), left(statistics, "rowSymbol"));
    EXPECT_EQ(left(row, "rowTitle"), left(statistics, "rowTitle"));
  }
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(actionRows.front(), &enter);
  EXPECT_EQ(imports, 1);
}

}  // namespace
}  // namespace vindle::app
