// The keyed lists behind the log, inspector and activity views: a fresh read
// becomes inserts, removals, moves and single-row changes (a reset only when
// keys repeat), the proxy searches and sorts as the screens do, and every
// change passes Qt's own model checks.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QStringList>
#include <QTimeZone>

#include "app_models/dns/dns_log_rows.h"
#include "app_models/inspection/connection_rows.h"
#include "app_models/inspection/http_exchange_rows.h"
#include "app_models/inspection/row_search_proxy.h"
#include "app_models/routing/rule_rows.h"

namespace vindle::app {
namespace {

const QDateTime kStart = QDateTime::fromSecsSinceEpoch(1'800'000'000, QTimeZone::utc());

ConnectionEntry connection(const QString& id, std::int64_t bytes = 0) {
  ConnectionEntry e;
  e.id = id;
  e.domain = id + QStringLiteral(".test");
  e.policy = QStringLiteral("proxy");
  e.status = QStringLiteral("closed");
  e.bytesDown = bytes;
  e.port = 443;
  e.timestamp = kStart.addSecs(id.toInt());
  return e;
}

// "a b c" -> rows a, b, c; "b=9" is row b with 9 bytes.
std::vector<ConnectionEntry> connections(const char* spec) {
  std::vector<ConnectionEntry> rows;
  for (const QString& word : QString::fromLatin1(spec).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QStringList parts = word.split(QLatin1Char('='));
    rows.push_back(connection(parts[0], parts.size() > 1 ? parts[1].toLongLong() : 0));
  }
  return rows;
}

// What a model told its views, one line a signal.
class ChangeLog {
 public:
  explicit ChangeLog(QAbstractItemModel& model) {
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, &model,
                     [this](const QModelIndex&, int first, int last) { add("insert", first, last); });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, &model,
                     [this](const QModelIndex&, int first, int last) { add("remove", first, last); });
    QObject::connect(&model, &QAbstractItemModel::rowsMoved, &model,
                     [this](const QModelIndex&, int first, int, const QModelIndex&, int to) { add("move", first, to); });
    QObject::connect(&model, &QAbstractItemModel::dataChanged, &model,
                     [this](const QModelIndex& from, const QModelIndex& to) { add("change", from.row(), to.row()); });
    QObject::connect(&model, &QAbstractItemModel::modelReset, &model, [this] { lines_ << QStringLiteral("reset"); });
    QObject::connect(&model, &QAbstractItemModel::layoutChanged, &model, [this] { lines_ << QStringLiteral("layout"); });
  }
  QString take() {
    const QString text = lines_.join(QStringLiteral(", "));
    lines_.clear();
    return text;
  }

 private:
  void add(const char* what, int a, int b) {
    lines_ << QStringLiteral("%1 %2-%3").arg(QLatin1String(what)).arg(a).arg(b);
  }
  QStringList lines_;
};

QStringList ids(const QAbstractItemModel& model) {
  QStringList out;
  for (int row = 0; row < model.rowCount(); ++row) out << model.index(row, 0).data(row_role::kId).toString();
  return out;
}

TEST(KeyedRows, AFreshReadBecomesTheSmallestChange) {
  const struct {
    const char* name;
    const char* before;
    const char* after;
    const char* told;
  } cases[] = {
      {"first read inserts", "", "3 2 1", "insert 0-2"},
      {"the same read tells nothing", "3 2 1", "3 2 1", ""},
      {"newer rows come on top", "3 2 1", "5 4 3 2 1", "insert 0-1"},
      {"the log trims its oldest rows", "5 4 3 2 1", "5 4 3", "remove 3-4"},
      {"new on top, oldest trimmed", "3 2 1", "4 3 2", "remove 2-2, insert 0-0"},
      {"one connection's traffic redraws its row", "3 2=10 1", "3 2=99 1", "change 1-1"},
      {"a row gone from the middle", "4 3 2 1", "4 1", "remove 1-2"},
      {"a row read in a new place moves", "3 2 1", "1 3 2", "move 2-0"},
      {"an empty read removes all", "3 2 1", "", "remove 0-2"},
      {"repeated keys reset", "3 2 1", "3 3 1", "reset"},
      {"after repeated keys, a keyed read resets again", "3 3", "3 2", "reset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionActivityRows rows;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
    rows.setRows(connections(c.before));
    ChangeLog log(rows);
    rows.setRows(connections(c.after));
    EXPECT_EQ(log.take(), QLatin1String(c.told));
    QStringList expected;
    for (const ConnectionEntry& e : connections(c.after)) expected << e.id;
    EXPECT_EQ(ids(rows), expected);
    for (const ConnectionEntry& e : connections(c.after)) {
      ASSERT_TRUE(rows.find(e.id));
      EXPECT_EQ(rows.find(e.id)->bytesDown, e.bytesDown);
    }
  }
}

TEST(KeyedRows, AnUpdateRedrawsItsRowOnlyAndAnUnknownRowIsRefused) {
  ConnectionActivityRows rows;
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setRows(connections("3 2 1"));
  ChangeLog log(rows);
  EXPECT_TRUE(rows.update(connection(QStringLiteral("2"), 2048)));
  EXPECT_EQ(log.take(), QStringLiteral("change 1-1"));
  EXPECT_EQ(rows.index(1, ConnectionActivityRows::kData).data().toString(), QStringLiteral("2.0 KB"));
  EXPECT_TRUE(rows.update(connection(QStringLiteral("2"), 2048)));  // the same again: nothing to redraw
  EXPECT_EQ(log.take(), QString());
  EXPECT_FALSE(rows.update(connection(QStringLiteral("9"))));
  EXPECT_EQ(log.take(), QString());
}

TEST(KeyedRows, TheProxySearchesSortsAndFollowsChanges) {
  ConnectionActivityRows rows;
  RowSearchProxy shown(rows);
  QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
  shown.sort(ConnectionActivityRows::viewColumn(network_activity::Column::time), Qt::DescendingOrder);
  auto mail = connection(QStringLiteral("1"));
  mail.domain = QStringLiteral("mail.example");
  mail.policy = QStringLiteral("direct");
  auto video = connection(QStringLiteral("2"));
  video.domain = QStringLiteral("video.example");
  rows.setRows({mail, video});
  EXPECT_EQ(ids(shown), (QStringList{QStringLiteral("2"), QStringLiteral("1")}));
  shown.setSearch(QStringLiteral("DIRECT"));  // the activity search also looks at the policy
  EXPECT_EQ(ids(shown), QStringList{QStringLiteral("1")});
  shown.setSearch(QString());
  shown.sort(ConnectionActivityRows::kDomain, Qt::AscendingOrder);
  EXPECT_EQ(ids(shown), (QStringList{QStringLiteral("1"), QStringLiteral("2")}));
  EXPECT_EQ(shown.idAt(0), QStringLiteral("1"));

  // A newer row lands where the sort puts it; a traffic update redraws one row.
  auto api = connection(QStringLiteral("3"));
  api.domain = QStringLiteral("api.example");
  ChangeLog log(shown);
  rows.setRows({api, mail, video});
  EXPECT_EQ(ids(shown), (QStringList{QStringLiteral("3"), QStringLiteral("1"), QStringLiteral("2")}));
  EXPECT_EQ(log.take(), QStringLiteral("insert 0-0"));
  video.bytesUp = 4096;
  rows.setRows({api, mail, video});
  EXPECT_EQ(log.take(), QStringLiteral("change 2-2"));
  EXPECT_EQ(shown.index(2, ConnectionActivityRows::kData).data().toString(), QStringLiteral("4.0 KB"));
}

TEST(KeyedRows, TheActivityColumnsShowSortAndTintAsTheTableDid) {
  ConnectionActivityRows rows;
  QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto e = connection(QStringLiteral("7"), 1536);
  e.domain.clear();
  e.destinationIP = QStringLiteral("192.0.2.7");
  e.policy = QStringLiteral("Reject");
  rows.setRows({e});
  auto at = [&](int column, int role = Qt::DisplayRole) { return rows.index(0, column).data(role); };
  EXPECT_EQ(at(ConnectionActivityRows::kDomain).toString(), QStringLiteral("192.0.2.7"));  // no domain: the address
  EXPECT_EQ(at(ConnectionActivityRows::kPort).toString(), QStringLiteral("443"));
  EXPECT_EQ(at(ConnectionActivityRows::kPort, row_role::kFont).toInt(), int(CellFont::mono));
  EXPECT_EQ(at(ConnectionActivityRows::kPolicy).toString(), QStringLiteral("REJECT"));
  EXPECT_EQ(at(ConnectionActivityRows::kPolicy, row_role::kTint).toInt(), int(LogTint::red));
  EXPECT_EQ(at(ConnectionActivityRows::kPolicy, row_role::kFont).toInt(), int(CellFont::bold));
  EXPECT_EQ(at(ConnectionActivityRows::kData).toString(), QStringLiteral("1.5 KB"));
  EXPECT_FALSE(at(ConnectionActivityRows::kData, row_role::kSort).isValid());
  EXPECT_EQ(at(ConnectionActivityRows::kTime, row_role::kSort).toDateTime(), e.timestamp);
  EXPECT_EQ(at(ConnectionActivityRows::kTime, row_role::kTint).toInt(), int(LogTint::secondary));
  EXPECT_EQ(rows.headerData(ConnectionActivityRows::kData, Qt::Horizontal, Qt::DisplayRole).toString(),
            QStringLiteral("Data"));
  EXPECT_EQ(ConnectionActivityRows::sortColumn(ConnectionActivityRows::kData), std::nullopt);
  EXPECT_EQ(ConnectionActivityRows::sortColumn(ConnectionActivityRows::kTime), network_activity::Column::time);
  EXPECT_EQ(ConnectionActivityRows::viewColumn(network_activity::Column::status), int(ConnectionActivityRows::kStatus));
}

HttpExchange exchange(const char* id, const char* method, int status, const char* url, int age) {
  HttpExchange e;
  e.id = QString::fromLatin1(id);
  e.method = QString::fromLatin1(method);
  e.statusCode = status;
  e.url = QString::fromLatin1(url);
  e.timestamp = kStart.addSecs(-age);
  return e;
}

TEST(KeyedRows, TheInspectorSearchesUrlsAndSortsEachColumn) {
  HttpExchangeRows rows;
  RowSearchProxy shown(rows);
  QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
  rows.setRows({exchange("a", "POST", 404, "https://b.test/x", 1), exchange("b", "GET", 200, "https://a.test/y", 3),
                exchange("c", "GET", 301, "https://c.test/API", 2)});
  const struct {
    http_inspector::Column column;
    Qt::SortOrder order;
    const char* ids;
  } sorts[] = {
      {http_inspector::Column::time, Qt::DescendingOrder, "a c b"},
      {http_inspector::Column::method, Qt::AscendingOrder, "b c a"},  // equal methods keep the log's order
      {http_inspector::Column::method, Qt::DescendingOrder, "a b c"},
      {http_inspector::Column::status, Qt::AscendingOrder, "b c a"},
      {http_inspector::Column::url, Qt::AscendingOrder, "b a c"},
  };
  for (const auto& s : sorts) {
    shown.sort(HttpExchangeRows::viewColumn(s.column), s.order);
    EXPECT_EQ(ids(shown).join(QLatin1Char(' ')), QLatin1String(s.ids)) << int(s.column);
  }
  shown.setSearch(QStringLiteral("api"));
  EXPECT_EQ(ids(shown), QStringList{QStringLiteral("c")});
  const QModelIndex first = shown.index(0, 0);
  EXPECT_EQ(first.data().toString(), QStringLiteral("GET"));
  EXPECT_EQ(first.data(row_role::kTint).toInt(), int(LogTint::blue));
  EXPECT_EQ(first.siblingAtColumn(1).data().toString(), QStringLiteral("301"));
  EXPECT_EQ(first.siblingAtColumn(1).data(row_role::kTint).toInt(), int(LogTint::orange));
  EXPECT_EQ(first.siblingAtColumn(2).data().toString(), QStringLiteral("https://c.test/API"));
  // Clearing the log empties the view through removals.
  ChangeLog log(rows);
  rows.setRows({});
  EXPECT_EQ(log.take(), QStringLiteral("remove 0-2"));
  EXPECT_EQ(shown.rowCount(), 0);
}

TEST(KeyedRows, TheLogListsCarryWhatTheirRowsDraw) {
  ConnectionLogRows proxyLog;
  QAbstractItemModelTester connectionsTester(&proxyLog, QAbstractItemModelTester::FailureReportingMode::Fatal);
  auto e = connection(QStringLiteral("1"));
  e.status = QStringLiteral("Failed");
  e.policy = QStringLiteral("direct");
  proxyLog.setRows({e});
  const QModelIndex c = proxyLog.index(0, 0);
  EXPECT_EQ(c.data().toString(), QStringLiteral("1.test"));
  EXPECT_EQ(c.data(ConnectionLogRows::kStatusTint).toInt(), int(LogTint::red));
  EXPECT_EQ(c.data(ConnectionLogRows::kPolicy).toString(), QStringLiteral("direct"));
  EXPECT_EQ(c.data(ConnectionLogRows::kPolicyTint).toInt(), int(LogTint::green));
  EXPECT_EQ(c.data(ConnectionLogRows::kTime).toString(), logTimeText(e.timestamp));
  EXPECT_FALSE(logTimeText(e.timestamp).contains(QLatin1Char(' ')));
  EXPECT_TRUE(proxyLog.rowMatches(0, QStringLiteral("1.TEST")));
  EXPECT_FALSE(proxyLog.rowMatches(0, QStringLiteral("direct")));  // the log searches domains only

  DnsLogRows dnsLog;
  QAbstractItemModelTester dnsTester(&dnsLog, QAbstractItemModelTester::FailureReportingMode::Fatal);
  DnsEntry q;
  q.id = QStringLiteral("q1");
  q.domain = QStringLiteral("example.org");
  q.resolvedIP = QStringLiteral("192.0.2.1");
  q.server = QStringLiteral("1.1.1.1");
  q.duration = 0.3;
  q.timestamp = kStart;
  dnsLog.setRows({q});
  ChangeLog log(dnsLog);
  q.duration = 0.01;
  dnsLog.setRows({q});
  EXPECT_EQ(log.take(), QStringLiteral("change 0-0"));
  const QModelIndex d = dnsLog.index(0, 0);
  EXPECT_EQ(d.data().toString(), QStringLiteral("example.org"));
  EXPECT_EQ(d.data(DnsLogRows::kDuration).toString(), QStringLiteral("10ms"));
  EXPECT_EQ(d.data(DnsLogRows::kDurationTint).toInt(), int(LogTint::green));
  EXPECT_EQ(d.data(DnsLogRows::kAnswer).toString(), QStringLiteral("192.0.2.1"));
  EXPECT_EQ(d.data(DnsLogRows::kServer).toString(), QStringLiteral("via 1.1.1.1"));
}

RoutingRule rule(RuleType type, std::optional<std::string> value, RulePolicy policy = RulePolicy::Kind::proxy) {
  RoutingRule r;
  r.type = type;
  r.value = std::move(value);
  r.policy = std::move(policy);
  return r;
}

TEST(KeyedRows, TheRuleListNarrowsByCategoryAndSearchInStoredOrder) {
  RuleRows rows;
  RowSearchProxy shown(rows);
  QAbstractItemModelTester tester(&shown, QAbstractItemModelTester::FailureReportingMode::Fatal);
  shown.sort(0, Qt::AscendingOrder);
  rows.setRules({rule(RuleType::domainSuffix, "example.com", RulePolicy::Kind::direct),
                 rule(RuleType::ipCIDR, "10.0.0.0/8"), rule(RuleType::domainKeyword, "ads", RulePolicy::Kind::rejectDrop),
                 rule(RuleType::final, std::nullopt)});
  const struct {
    RuleCategory category;
    const char* search;
    const char* ids;
  } cases[] = {
      {RuleCategory::all, "", "1 2 3 4"},
      {RuleCategory::domain, "", "1 3"},
      {RuleCategory::all, "KEYWORD", "3"},   // the keyword is searched too
      {RuleCategory::all, "10.0", "2"},
      {RuleCategory::all, "—", ""},     // the dash of a rule without a value is no value
      {RuleCategory::ip, "example", ""},
  };
  for (const auto& c : cases) {
    rows.setCategory(c.category);
    shown.setSearch(QString::fromUtf8(c.search));
    shown.refilter();
    EXPECT_EQ(ids(shown).join(QLatin1Char(' ')), QLatin1String(c.ids)) << c.search;
  }
  rows.setCategory(RuleCategory::all);
  shown.setSearch(QString());
  shown.refilter();
  const QModelIndex last = shown.index(3, 0);
  EXPECT_EQ(last.data().toString(), QStringLiteral("—"));
  EXPECT_EQ(last.data(RuleRows::kKeyword).toString(), QStringLiteral("FINAL"));
  EXPECT_EQ(last.data(RuleRows::kPolicy).toString(), QStringLiteral("PROXY"));
  EXPECT_EQ(shown.index(0, 0).data(RuleRows::kPolicyTint).toInt(), int(PolicyTint::green));
  EXPECT_EQ(shown.index(2, 0).data(RuleRows::kPolicyTint).toInt(), int(PolicyTint::red));
  EXPECT_FALSE(shown.index(0, 0).data(RuleRows::kUnsupported).toBool());
  EXPECT_EQ(shown.index(1, 0).data(RuleRows::kIndex).toInt(), 2);
}

}  // namespace
}  // namespace vindle::app
