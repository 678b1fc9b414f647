#include "storage/sqlite_store.h"

#include <sqlite3.h>

#include <set>
#include <thread>

#include "storage_fixture.h"

namespace vindle::storage {
namespace {

namespace fs = std::filesystem;
using testing::StorageTest;

ConnectionLog connection(Date when, std::string domain, std::int64_t up, std::int64_t down) {
  return ConnectionLog{Uuid::random(), when, std::move(domain), "10.0.0.2", "1.2.3.4", 443, "Proxy", "closed",
                       up, down};
}

class SQLiteStoreTest : public StorageTest {
 protected:
  std::set<std::string> schemaNames(const fs::path& db) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(db.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    std::set<std::string> names;
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(raw, "SELECT name FROM sqlite_master", -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) names.insert(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
    sqlite3_finalize(s);
    sqlite3_close(raw);
    return names;
  }
  Date now = Date::fromUnixSeconds(1700000000.123);
};

TEST_F(SQLiteStoreTest, OpensInWALModeWithTheTablesAndIndexes) {
  SQLiteStore store("group.test", root() / "db");
  ASSERT_TRUE(store.isOpen());
  fs::path db = root() / "db" / "vindleproxy.sqlite";
  for (const char* name : {"connection_logs", "traffic_samples", "dns_logs", "http_request_logs",
                           "idx_connection_logs_timestamp", "idx_traffic_samples_timestamp", "idx_dns_logs_timestamp",
                           "idx_http_logs_timestamp"}) {
    EXPECT_TRUE(schemaNames(db).count(name)) << name;
  }
  sqlite3* raw = nullptr;
  sqlite3_open(db.c_str(), &raw);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw, "PRAGMA journal_mode", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)), "wal");
  sqlite3_finalize(s);
  sqlite3_close(raw);
  EXPECT_EQ(modeOf(db) & 0777, 0660u);
}

TEST_F(SQLiteStoreTest, RecordsRoundTripAndReopeningKeepsThem) {
  ConnectionLog c = connection(now, "example.com", 10, 20);
  TrafficSample t{Uuid::random(), now, 1, 2, 3};
  DNSLog d{Uuid::random(), now, "example.com", "1.2.3.4", "1.1.1.1", 0.25};
  HTTPRequestLog h{Uuid::random(), now, "https://e/x", "GET", "A: b", std::nullopt, 200, "C: d", std::nullopt};
  HTTPRequestLog body{Uuid::random(), now.addingSeconds(1), "https://e/y", "POST", "", std::string("\0x", 2), 201, "",
                      std::string("ok")};
  {
    SQLiteStore store("group.test", root());
    HTTPLogPolicy keepBodies;
    keepBodies.keepBodies = true;
    store.setHTTPLogPolicy(keepBodies);
    store.logConnection(c);
    store.logTraffic(t);
    store.logDNS(d);
    store.logHTTPRequest(h);
    store.logHTTPRequest(body);
    store.waitForPendingWrites();
  }
  SQLiteStore reopened("group.test", root());
  EXPECT_EQ(reopened.getRecentConnections(100), std::vector<ConnectionLog>{c});
  EXPECT_EQ(reopened.getTrafficSamples(100), std::vector<TrafficSample>{t});
  EXPECT_EQ(reopened.getRecentDNSLogs(100), std::vector<DNSLog>{d});
  EXPECT_EQ(reopened.getRecentHTTPRequests(100), (std::vector<HTTPRequestLog>{body, h}));
  EXPECT_TRUE(reopened.getRecentConnections(0).empty());
}

// A thousand intercepted 100 kB posts leave the log within its size, the
// newest rows kept; rows past the age limit go on the next insert.
TEST_F(SQLiteStoreTest, HTTPLogIsPrunedByAgeAndSizeOnInsert) {
  fs::path db = root() / "db" / SQLiteStore::kFileName;
  {
    SQLiteStore store("group.test", root() / "db");
    HTTPLogPolicy policy;
    policy.keepBodies = true;
    policy.maxBodyBytes = 100 << 10;
    policy.maxTotalBytes = 1 << 20;
    store.setHTTPLogPolicy(policy);
    const std::string body(100 << 10, 'p');
    for (int i = 0; i < 1000; ++i) {
      store.logHTTPRequest({Uuid::random(), now.addingSeconds(i * 0.001), "https://h/" + std::to_string(i), "POST", "",
                            body, 200, "", std::nullopt});
    }
    store.waitForPendingWrites();
    auto rows = store.getRecentHTTPRequests(2000);
    ASSERT_FALSE(rows.empty());
    EXPECT_LE(rows.size(), 10u);
    EXPECT_EQ(rows.front().url, "https://h/999");

    store.logHTTPRequest({Uuid::random(), now.addingSeconds(8 * 86400), "https://h/later", "GET", "", std::nullopt,
                          200, "", std::nullopt});
    store.waitForPendingWrites();
    rows = store.getRecentHTTPRequests(2000);
    ASSERT_EQ(rows.size(), 1u) << "a week-old row outlived the age limit";
    EXPECT_EQ(rows.front().url, "https://h/later");
  }
  EXPECT_LT(fs::file_size(db), 4u << 20);
  EXPECT_EQ(modeOf(db) & 0007, 0u) << "nothing for other users";
}

TEST_F(SQLiteStoreTest, ListsAreNewestFirstAndLimited) {
  SQLiteStore store("group.test", root());
  for (int i = 0; i < 5; ++i) store.logConnection(connection(now.addingSeconds(i), "d" + std::to_string(i), 1, 1));
  auto recent = store.getRecentConnections(3);
  ASSERT_EQ(recent.size(), 3u);
  EXPECT_EQ(recent[0].domain, "d4");
  EXPECT_EQ(recent[2].domain, "d2");
}

TEST_F(SQLiteStoreTest, UsageByDomainSumsFromSinceOnwards) {
  SQLiteStore store("group.test", root());
  store.logConnection(connection(now.addingSeconds(-1), "old.example", 1000, 1000));
  store.logConnection(connection(now, "a.example", 10, 5));
  store.logConnection(connection(now.addingSeconds(5), "a.example", 1, 1));
  store.logConnection(connection(now.addingSeconds(5), "b.example", 100, 0));
  store.logConnection(connection(now.addingSeconds(5), "", 5000, 5000));
  auto usage = store.getDataUsageByDomain(now, 100);
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0], (DomainUsage{"b.example", 100, 0, 1}));
  EXPECT_EQ(usage[1], (DomainUsage{"a.example", 11, 6, 2}));
  EXPECT_EQ(store.getDataUsageByDomain(now, 1).size(), 1u);
}

TEST_F(SQLiteStoreTest, DeleteOlderThanKeepsRowsAtTheDate) {
  SQLiteStore store("group.test", root());
  store.logConnection(connection(now.addingSeconds(-10), "before", 1, 1));
  store.logConnection(connection(now, "at", 1, 1));
  store.logTraffic({Uuid::random(), now.addingSeconds(-10), 1, 1, 1});
  store.deleteOlderThan(now);
  auto left = store.getRecentConnections(10);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].domain, "at");
  EXPECT_TRUE(store.getTrafficSamples(10).empty());
  store.deleteOlderThan(now.addingSeconds(3600));
  EXPECT_TRUE(store.getRecentConnections(10).empty());
}

// The inspector's Clear: the HTTP captures go, whatever their stamp (one an
// hour ahead included); the other logs stay.
TEST_F(SQLiteStoreTest, DeleteHTTPRequestsEmptiesOnlyTheHTTPLog) {
  SQLiteStore store("group.test", root());
  Date current = Date::now();
  store.logConnection(connection(current, "kept", 1, 1));
  store.logTraffic({Uuid::random(), current, 1, 1, 1});
  store.logDNS({Uuid::random(), current, "kept.example", "1.2.3.4", "dns", 0.1});
  for (Date when : {current, current.addingSeconds(3000)}) {
    HTTPRequestLog log;
    log.id = Uuid::random();
    log.timestamp = when;
    log.url = "https://a.example/";
    log.method = "GET";
    store.logHTTPRequest(log);
  }
  store.waitForPendingWrites();
  ASSERT_EQ(store.getRecentHTTPRequests(10).size(), 2u);
  store.deleteHTTPRequests();
  EXPECT_TRUE(store.getRecentHTTPRequests(10).empty());
  EXPECT_EQ(store.getRecentConnections(10).size(), 1u);
  EXPECT_EQ(store.getTrafficSamples(10).size(), 1u);
  EXPECT_EQ(store.getRecentDNSLogs(10).size(), 1u);
}

// A batch of connections is one transaction: all its rows, in order, or
// none of them when one cannot be stored (here a repeated id).
TEST_F(SQLiteStoreTest, ABatchOfConnectionsIsStoredWholeOrNotAtAll) {
  SQLiteStore store("group.test", root());
  std::vector<ConnectionLog> batch = {connection(now, "a.example", 1, 1),
                                      connection(now.addingSeconds(1), "b.example", 2, 2),
                                      connection(now.addingSeconds(2), "c.example", 3, 3)};
  store.logConnections(batch);
  std::vector<ConnectionLog> newestFirst(batch.rbegin(), batch.rend());
  EXPECT_EQ(store.getRecentConnections(10), newestFirst);
  std::vector<ConnectionLog> clash = {connection(now.addingSeconds(3), "d.example", 4, 4), batch[1]};
  store.logConnections(clash);
  EXPECT_EQ(store.getRecentConnections(10), newestFirst);
}

TEST_F(SQLiteStoreTest, WriterLosesNoRowWhileAnotherConnectionPurges) {
  SQLiteStore writer("group.test", root());
  SQLiteStore purger("group.test", root());
  std::atomic<bool> done{false};
  std::thread purge([&] {
    while (!done.load()) {
      purger.deleteOlderThan(now.addingSeconds(-3600));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (int i = 0; i < 10000; ++i) writer.logConnection(connection(now, "w.example", 1, 1));
  done = true;
  purge.join();
  auto usage = writer.getDataUsageByDomain(now, 10);
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0].connectionCount, 10000);
}

TEST_F(SQLiteStoreTest, NoDirectoryMeansNoDatabase) {
  write(root() / "file", "x");
  SQLiteStore store("group.test", root() / "file" / "sub");
  EXPECT_FALSE(store.isOpen());
  store.logConnection(connection(now, "x", 1, 1));
  EXPECT_TRUE(store.getRecentConnections(100).empty());
}

TEST(SQLiteStoreDates, StoredFormIsFixedWidthUTCWithMilliseconds) {
  Date d = Date::fromUnixSeconds(1700000000.123);
  EXPECT_EQ(SQLiteStore::formatDate(d), "2023-11-14 22:13:20.123");
  EXPECT_EQ(SQLiteStore::parseDate("2023-11-14 22:13:20.123"), d);
  EXPECT_FALSE(SQLiteStore::parseDate("2023-11-14T22:13:20.123"));
}

}  // namespace
}  // namespace vindle::storage
