#include "storage/sqlite_store.h"

#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "storage_fixture.h"
#include "testing/file_size_cap.h"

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

TEST_F(SQLiteStoreTest, DeleteOlderThanSaysWhenTheRowsCouldNotBeRemoved) {
  SQLiteStore store("group.test", root());
  store.logConnection(connection(now.addingSeconds(-10), "before", 1, 1));
  ASSERT_EQ(store.getRecentConnections(10).size(), 1u);
  {
    vindle::testing::FileSizeCap cap(1);
    EXPECT_FALSE(store.deleteOlderThan(now));
  }
  EXPECT_EQ(store.getRecentConnections(10).size(), 1u);
  EXPECT_TRUE(store.deleteOlderThan(now));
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

// A damaged file found at start is set aside, named in the shared file log,
// and a new database takes the rows.
TEST_F(SQLiteStoreTest, ADamagedDatabaseIsMovedAsideAndANewOneStarted) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> damage;
  };
  const std::vector<Row> rows = {
      {"random bytes",
       [](const fs::path& db) {
         std::string noise;
         for (int i = 0; i < 64 * 1024; ++i) noise.push_back(static_cast<char>((i * 7919 + 13) % 251));
         std::ofstream(db, std::ios::binary | std::ios::trunc) << noise;
       }},
      {"truncated", [](const fs::path& db) { fs::resize_file(db, fs::file_size(db) / 3); }},
      {"damaged pages",
       [](const fs::path& db) {
         std::fstream f(db, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(static_cast<std::streamoff>(fs::file_size(db) / 2));
         f << std::string(16384, '\x5a');
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::path dir = root() / row.name;
    fs::path db = dir / SQLiteStore::kFileName;
    {
      SQLiteStore store("group.test", dir);
      std::vector<ConnectionLog> many;
      for (int i = 0; i < 4000; ++i) many.push_back(connection(now, "old.example/" + std::to_string(i), 1, 1));
      store.logConnections(many);
    }
    {
      // The log folded into the file, so that the damage hits the rows.
      sqlite3* raw = nullptr;
      sqlite3_open(db.c_str(), &raw);
      sqlite3_wal_checkpoint_v2(raw, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
      sqlite3_exec(raw, "PRAGMA journal_mode = DELETE", nullptr, nullptr, nullptr);
      sqlite3_close(raw);
    }
    row.damage(db);

    SQLiteStore store("group.test", dir);
    ASSERT_TRUE(store.isOpen());
    ConnectionLog fresh = connection(now, "new.example", 5, 6);
    store.logConnection(fresh);
    EXPECT_EQ(store.getRecentConnections(10), std::vector<ConnectionLog>{fresh});
    std::vector<std::string> aside;
    for (const auto& item : fs::directory_iterator(dir))
      if (item.path().filename().string().starts_with("vindleproxy.sqlite.unreadable-") &&
          !item.path().filename().string().ends_with("-wal"))
        aside.push_back(item.path().filename().string());
    ASSERT_EQ(aside.size(), 1u);
    FileLogger::shared().flush();
    EXPECT_NE(FileLogger::shared().readLog().find(aside.front()), std::string::npos)
        << FileLogger::shared().readLog();
  }
}

// The helper writes for days without the application: its own writes keep
// the rows within the age and the file within its cap.
TEST_F(SQLiteStoreTest, LoggingKeepsTheRowsWithinTheAgeAndTheSizeCap) {
  SQLiteStore store("group.test", root());
  LogRetention retention;
  retention.maxAge = std::chrono::hours(24);
  retention.maxBytes = 1 << 20;
  retention.interval = std::chrono::seconds(0);
  store.setRetention(retention);
  store.logConnection(connection(now.addingSeconds(-2 * 86400), "aged.example", 1, 1));
  store.logDNS({Uuid::random(), now.addingSeconds(-2 * 86400), "aged.example", "1.2.3.4", "1.1.1.1", 0.1});
  store.logDNS({Uuid::random(), now, "kept.example", "1.2.3.4", "1.1.1.1", 0.1});
  store.logConnection(connection(now, "kept.example", 1, 1));
  auto kept = store.getRecentConnections(10);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.front().domain, "kept.example");
  ASSERT_EQ(store.getRecentDNSLogs(10).size(), 1u);

  // Rows of one day, far beyond the cap: the newest stay, the file fits.
  for (int batch = 0; batch < 40; ++batch) {
    std::vector<ConnectionLog> rows;
    for (int i = 0; i < 500; ++i)
      rows.push_back(connection(now.addingSeconds(batch * 500 + i), std::string(200, 'd'), 1, 1));
    store.logConnections(rows);
  }
  auto newest = store.getRecentConnections(1);
  ASSERT_EQ(newest.size(), 1u);
  EXPECT_EQ(newest.front().timestamp, now.addingSeconds(39 * 500 + 499));
  EXPECT_LT(store.getRecentConnections(100000).size(), 20000u);
  sqlite3* raw = nullptr;
  sqlite3_open((root() / SQLiteStore::kFileName).c_str(), &raw);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(raw, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", -1, &s, nullptr);
  ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
  EXPECT_LE(sqlite3_column_int64(s, 0), 1 << 20);
  sqlite3_finalize(s);
  sqlite3_close(raw);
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
