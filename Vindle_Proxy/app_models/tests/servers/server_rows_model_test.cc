#include "app_models/servers/server_rows_model.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "app_models/servers/server_list_model.h"
#include "app_models/servers/server_rows_filter.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using Tester = QAbstractItemModelTester;

// The rows as text: "Mode[Local Only] Shadowsocks[A B] VLESS[C]".
QString shape(const QAbstractItemModel& model) {
  QStringList sections;
  for (int s = 0; s < model.rowCount(); ++s) {
    const QModelIndex section = model.index(s, 0);
    QStringList rows;
    for (int r = 0; r < model.rowCount(section); ++r) rows << model.index(r, 0, section).data().toString();
    sections << QStringLiteral("%1[%2]").arg(section.data().toString(), rows.join(QLatin1Char(' ')));
  }
  return sections.join(QLatin1Char(' '));
}

// What a model told its views, one line per signal: "insert Shadowsocks 2-2",
// "remove root 1-1", "move Shadowsocks 3 to 0", "data VLESS 0-0", "reset",
// "layout".
class Told {
 public:
  explicit Told(QAbstractItemModel& model) {
    auto where = [](const QModelIndex& parent) { return parent.isValid() ? parent.data().toString() : QStringLiteral("root"); };
    auto range = [this, where](const char* what) {
      return [this, what, where](const QModelIndex& parent, int first, int last) {
        lines << QStringLiteral("%1 %2 %3-%4").arg(QLatin1String(what), where(parent)).arg(first).arg(last);
      };
    };
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model, range("insert"));
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model, range("remove"));
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                     [this, where](const QModelIndex& from, int first, int, const QModelIndex&, int to) {
                       lines << QStringLiteral("move %1 %2 to %3").arg(where(from)).arg(first).arg(to);
                     });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [this, where](const QModelIndex& top, const QModelIndex& bottom) {
                       lines << QStringLiteral("data %1 %2-%3").arg(where(top.parent())).arg(top.row()).arg(bottom.row());
                     });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { lines << QStringLiteral("reset"); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model, [this] { lines << QStringLiteral("layout"); });
  }
  QStringList take() { return std::exchange(lines, {}); }
  QStringList lines;
};

ProxyServer server(const char* name, ProxyProtocol type = ProxyProtocol::shadowsocks) {
  return testing::sampleServer(name, std::string(name) + ".example", 443, type);
}

class ServerRows : public ::testing::Test {
 protected:
  void SetUp() override { ServerListModel::didAutoTestThisLaunch() = false; }
  ProxyServer* stored(const char* name) {
    auto it = std::find_if(store.list.begin(), store.list.end(), [&](const ProxyServer& s) { return s.name == name; });
    return it == store.list.end() ? nullptr : &*it;
  }
  void keepOnly(std::initializer_list<const char*> names) {
    std::vector<ProxyServer> kept;
    for (const char* name : names) kept.push_back(*stored(name));
    store.list = std::move(kept);
  }
  testing::FakeServerStore store;
  testing::FakeProber prober;
  testing::FakeConnection connection;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::MemoryPreferences preferences;
  testing::FakeFlags flags;
  ServerListModel list{store, prober, connection, toasts, clock, preferences, flags};
  ServerRowsModel rows{list};
  ServerRowsFilter filter{rows};
  Tester rowsTester{&rows, Tester::FailureReportingMode::Fatal};
  Tester filterTester{&filter, Tester::FailureReportingMode::Fatal};
};

// One list through a run of changes: each step tells the views the rows that
// changed, and no more.
TEST_F(ServerRows, ChangesOfTheListChangeOnlyTheRowsTheyTouch) {
  struct Step {
    const char* name;
    std::function<void()> act;
    QString shape;
    QStringList told;
  };
  const Step steps[] = {
      {"first servers",
       [&] {
         store.list = {server("A"), server("B"), server("C", ProxyProtocol::vless)};
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[A B] VLESS[C]",
       {"insert root 1-1", "insert root 2-2", "insert Shadowsocks 0-1", "insert VLESS 0-0"}},
      {"one added at the end",
       [&] {
         store.list.push_back(server("D"));
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[A B D] VLESS[C]",
       {"insert Shadowsocks 2-2", "data root 1-1"}},
      {"one deleted",
       [&] { list.deleteServer(*stored("A")); },
       "Mode[Local Only] Shadowsocks[B D] VLESS[C]",
       {"remove Shadowsocks 0-0", "data root 1-1"}},
      {"one moved up",
       [&] {
         keepOnly({"D", "B", "C"});
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D B] VLESS[C]",
       {"move Shadowsocks 1 to 0"}},
      {"one changed protocol",
       [&] {
         stored("C")->type = ProxyProtocol::trojan;
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D B] Trojan[C]",
       {"remove root 2-2", "insert root 2-2", "insert Trojan 0-0"}},
      {"renamed in place",
       [&] {
         stored("D")->name = "D2";
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"data Shadowsocks 0-0"}},
      {"one made the default",
       [&] { list.useServer(*stored("B")); },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"data Mode 0-0", "data Shadowsocks 1-1"}},
      {"connected",
       [&] { connection.publish(ConnectionStatus::connected); },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"data Shadowsocks 1-1"}},
      {"a test starts",
       [&] { list.testLatency(*stored("C")); },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"data Trojan 0-0"}},
      {"its result",
       [&] { prober.answer(42); },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"data Trojan 0-0"}},
      {"nothing changed",
       [&] { list.reload(); },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {}},
      {"two with one id start over",
       [&] {
         store.list.push_back(*stored("B"));
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D2 B B] Trojan[C]",
       {"reset"}},
      {"back to one each",
       [&] {
         store.list.pop_back();
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D2 B] Trojan[C]",
       {"reset"}},
      {"and on from there row by row",
       [&] {
         store.list.push_back(server("E"));
         list.reload();
       },
       "Mode[Local Only] Shadowsocks[D2 B E] Trojan[C]",
       {"insert Shadowsocks 2-2", "data root 1-1"}},
      {"all deleted",
       [&] {
         store.list.clear();
         store.defaultId.reset();
         list.reload();
       },
       "Mode[Local Only]",
       {"remove root 2-2", "remove root 1-1", "data Mode 0-0"}},
  };
  Told told(rows);
  EXPECT_EQ(shape(rows), "Mode[Local Only]");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    EXPECT_EQ(shape(rows), step.shape);
    EXPECT_EQ(told.take(), step.told);
  }
}

TEST_F(ServerRows, ALargeReorderStartsOverAndKeepsEveryRow) {
  for (int i = 0; i < 100; ++i) store.list.push_back(server(("S" + std::to_string(i)).c_str()));
  list.reload();
  Told told(rows);
  std::reverse(store.list.begin(), store.list.end());
  list.reload();
  EXPECT_EQ(told.take(), QStringList{"reset"});
  const QModelIndex section = rows.index(1, 0);
  ASSERT_EQ(rows.rowCount(section), 100);
  EXPECT_EQ(rows.index(0, 0, section).data().toString(), "S99");
  EXPECT_EQ(rows.indexOf(store.list[0].id), rows.index(0, 0, section));
}

TEST_F(ServerRows, RowsShowTheListsLookOfEachServer) {
  ProxyServer tokyo = testing::sampleServer("\U0001F1EF\U0001F1F5 Tokyo", "jp.example", 8443, ProxyProtocol::vless);
  tokyo.latency = 135;
  ProxyServer bare = server("Bare");
  store.list = {tokyo, bare};
  store.defaultId = tokyo.id;
  list.reload();
  connection.publish(ConnectionStatus::connected);
  const QModelIndex row = rows.indexOf(tokyo.id);
  ASSERT_TRUE(row.isValid());
  EXPECT_EQ(rows.server(row)->id, tokyo.id);
  EXPECT_EQ(ServerRowsModel::kind(row), ServerRowsModel::Kind::server);
  EXPECT_EQ(row.data().toString(), "Tokyo");
  EXPECT_EQ(row.data(ServerRowsModel::flagRole).toString(), QString::fromUtf8("\U0001F1EF\U0001F1F5"));
  EXPECT_EQ(row.data(ServerRowsModel::detailRole).toString(), QString::fromUtf8("VLESS \u00b7 jp.example:8443"));
  EXPECT_EQ(row.data(ServerRowsModel::latencyRole).toLongLong(), 135);
  EXPECT_TRUE(row.data(ServerRowsModel::defaultRole).toBool());
  EXPECT_TRUE(row.data(ServerRowsModel::connectedRole).toBool());
  EXPECT_FALSE(row.data(ServerRowsModel::testingRole).toBool());
  EXPECT_EQ(row.data(Qt::AccessibleTextRole).toString(), list.accessibilitySummary(tokyo));
  EXPECT_FALSE(rows.indexOf(bare.id).data(ServerRowsModel::latencyRole).isValid());
  EXPECT_FALSE(rows.indexOf(bare.id).data(ServerRowsModel::defaultRole).toBool());
  const QModelIndex localOnly = rows.index(0, 0, rows.index(0, 0));
  EXPECT_EQ(ServerRowsModel::kind(localOnly), ServerRowsModel::Kind::localOnly);
  EXPECT_FALSE(localOnly.data(ServerRowsModel::defaultRole).toBool());
  EXPECT_EQ(rows.server(localOnly), nullptr);
  EXPECT_FALSE(rows.flags(rows.index(1, 0)) & Qt::ItemIsSelectable);  // a section
  EXPECT_TRUE(rows.flags(row) & Qt::ItemIsSelectable);
  EXPECT_EQ(rows.index(2, 0).data(ServerRowsModel::countRole).toString(), "1");
  EXPECT_FALSE(rows.index(0, 0).data(ServerRowsModel::countRole).isValid());  // "Mode" counts nothing
}

TEST_F(ServerRows, TheSearchKeepsMatchingRowsAndCountsThem) {
  ProxyServer osaka = testing::sampleServer("Osaka", "203.0.113.4", 443, ProxyProtocol::anytls);
  osaka.remark = "office line";
  store.list = {server("Tokyo", ProxyProtocol::vless), osaka, server("Home Gate", ProxyProtocol::socks5OverTLS),
                server("berlin"), server("bonn")};
  list.reload();
  struct Case {
    const char* search;
    QString shape;
    bool showsServers;
  } cases[] = {
      {"", "Mode[Local Only] AnyTLS[Osaka] Shadowsocks[berlin bonn] Socks5 Over TLS[Home Gate] VLESS[Tokyo]", true},
      {"vless", "Mode[Local Only] VLESS[Tokyo]", true},
      {"tls", "Mode[Local Only] AnyTLS[Osaka] Socks5 Over TLS[Home Gate]", true},
      {"BERLIN", "Mode[Local Only] Shadowsocks[berlin]", true},
      {"office", "Mode[Local Only] AnyTLS[Osaka]", true},
      {"b", "Mode[Local Only] Shadowsocks[berlin bonn]", true},
      {"nothing-like-this", "Mode[Local Only]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    filter.setSearchText(QString::fromLatin1(c.search));
    // The same servers as the list's own search.
    list.setSearchText(QString::fromLatin1(c.search));
    QStringList found;
    for (const auto& s : list.filteredServers()) found << QString::fromStdString(s.name);
    EXPECT_EQ(shape(filter), c.shape);
    EXPECT_EQ(filter.showsServers(), c.showsServers);
    int shown = 0;
    for (int s = 1; s < filter.rowCount(); ++s) {
      const QModelIndex section = filter.index(s, 0);
      EXPECT_EQ(section.data(ServerRowsModel::countRole).toString(), QString::number(filter.rowCount(section)));
      shown += filter.rowCount(section);
    }
    EXPECT_EQ(shown, found.size());
  }
}

TEST_F(ServerRows, TheOrderAppliesInsideEachSection) {
  ProxyServer fast = server("fast"), slow = server("Slow"), offline = server("Alpha"), none = server("mid");
  fast.latency = 40;
  slow.latency = 480;
  offline.latency = -1;
  store.list = {slow, none, fast, offline, server("Zed", ProxyProtocol::vless)};
  list.reload();
  struct Case {
    const char* name;
    ServerRowsFilter::Order order;
    QString shape;
  } cases[] = {
      {"name", ServerRowsFilter::Order::name, "Mode[Local Only] Shadowsocks[Alpha fast mid Slow] VLESS[Zed]"},
      {"latency", ServerRowsFilter::Order::latency, "Mode[Local Only] Shadowsocks[fast Slow Alpha mid] VLESS[Zed]"},
      {"protocol", ServerRowsFilter::Order::protocol, "Mode[Local Only] Shadowsocks[Slow mid fast Alpha] VLESS[Zed]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    filter.setOrder(c.order);
    EXPECT_EQ(shape(filter), c.shape);
  }
}

// A latency result through the filter: in the stored order it changes its
// row only; in the latency order the row moves to its place.
TEST_F(ServerRows, ALatencyResultChangesItsRowOrMovesIt) {
  ProxyServer a = server("A"), b = server("B"), c = server("C");
  a.latency = 100;
  b.latency = 200;
  store.list = {a, b, c};
  list.reload();
  Told told(filter);
  list.testLatency(c);
  prober.answer(150);
  EXPECT_EQ(told.take(), (QStringList{"data Shadowsocks 2-2", "data Shadowsocks 2-2"}));
  EXPECT_EQ(shape(filter), "Mode[Local Only] Shadowsocks[A B C]");

  filter.setOrder(ServerRowsFilter::Order::latency);
  told.take();
  list.testLatency(c);
  prober.answer(50);
  EXPECT_EQ(shape(filter), "Mode[Local Only] Shadowsocks[C A B]");
  EXPECT_TRUE(told.take().contains("layout"));
}

}  // namespace
}  // namespace vindle::app
