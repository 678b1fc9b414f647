#include "storage/sqlite_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <tuple>

#include "storage/file_logger.h"
#include "storage/shared_directory.h"
#include "support/files.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCreateLogs = R"sql(
CREATE TABLE IF NOT EXISTS connection_logs (
  id TEXT PRIMARY KEY,
  timestamp DATETIME NOT NULL,
  domain TEXT NOT NULL,
  sourceIP TEXT NOT NULL,
  destinationIP TEXT NOT NULL,
  port INTEGER NOT NULL,
  policy TEXT NOT NULL,
  status TEXT NOT NULL,
  bytesUp INTEGER NOT NULL,
  bytesDown INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_connection_logs_timestamp ON connection_logs(timestamp);
CREATE TABLE IF NOT EXISTS traffic_samples (
  id TEXT PRIMARY KEY,
  timestamp DATETIME NOT NULL,
  up INTEGER NOT NULL,
  down INTEGER NOT NULL,
  connectionCount INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_traffic_samples_timestamp ON traffic_samples(timestamp);
CREATE TABLE IF NOT EXISTS dns_logs (
  id TEXT PRIMARY KEY,
  timestamp DATETIME NOT NULL,
  domain TEXT NOT NULL,
  resolvedIP TEXT NOT NULL,
  server TEXT NOT NULL,
  duration DOUBLE NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_dns_logs_timestamp ON dns_logs(timestamp);
CREATE TABLE IF NOT EXISTS http_request_logs (
  id TEXT PRIMARY KEY,
  timestamp DATETIME NOT NULL,
  url TEXT NOT NULL,
  method TEXT NOT NULL,
  requestHeaders TEXT NOT NULL,
  requestBody BLOB,
  statusCode INTEGER NOT NULL,
  responseHeaders TEXT NOT NULL,
  responseBody BLOB
);
CREATE INDEX IF NOT EXISTS idx_http_logs_timestamp ON http_request_logs(timestamp);
)sql";

constexpr const char* kUsageQuery =
    "SELECT domain,\n"
    "       SUM(bytesUp) AS bytesUp,\n"
    "       SUM(bytesDown) AS bytesDown,\n"
    "       COUNT(*) AS connectionCount\n"
    "FROM connection_logs\n"
    "WHERE timestamp >= ? AND domain <> ''\n"
    "GROUP BY domain\n"
    "ORDER BY (SUM(bytesUp) + SUM(bytesDown)) DESC\n"
    "LIMIT ?";

struct StatementDeleter {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

struct SqlError {
  std::string message;
  int code = SQLITE_ERROR;  // the primary result code
};

SqlError dbError(sqlite3* db) { return SqlError{sqlite3_errmsg(db), sqlite3_errcode(db) & 0xff}; }

// The codes of a file that is not a database or whose pages are damaged.
bool isDamaged(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) throw dbError(db);
  return Statement(raw);
}

class Binder {
 public:
  Binder(sqlite3* db, sqlite3_stmt* s) : db_(db), s_(s) {}
  Binder& uuid(const Uuid& id) { return check(sqlite3_bind_blob(s_, ++i_, id.bytes().data(), 16, SQLITE_TRANSIENT)); }
  Binder& date(Date d) {
    std::string text = SQLiteStore::formatDate(d);
    return check(sqlite3_bind_text(s_, ++i_, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
  }
  Binder& text(const std::string& t) {
    return check(sqlite3_bind_text(s_, ++i_, t.data(), static_cast<int>(t.size()), SQLITE_TRANSIENT));
  }
  Binder& integer(std::int64_t v) { return check(sqlite3_bind_int64(s_, ++i_, v)); }
  Binder& real(double v) { return check(sqlite3_bind_double(s_, ++i_, v)); }
  Binder& blob(const std::optional<std::string>& b) {
    if (!b) return check(sqlite3_bind_null(s_, ++i_));
    return check(sqlite3_bind_blob(s_, ++i_, b->data(), static_cast<int>(b->size()), SQLITE_TRANSIENT));
  }
  // The next parameter, by the type of the record's member.
  Binder& value(const Uuid& v) { return uuid(v); }
  Binder& value(Date v) { return date(v); }
  Binder& value(const std::string& v) { return text(v); }
  Binder& value(std::int64_t v) { return integer(v); }
  Binder& value(double v) { return real(v); }
  Binder& value(const std::optional<std::string>& v) { return blob(v); }

 private:
  Binder& check(int rc) {
    if (rc != SQLITE_OK) throw dbError(db_);
    return *this;
  }
  sqlite3* db_;
  sqlite3_stmt* s_;
  int i_ = 0;
};

// Steps a write to completion. The busy timeout covers the usual wait; a
// machine starved of CPU or disk can still run past it, so a busy write is
// retried a few more times before the row is given up.
void stepDone(sqlite3* db, sqlite3_stmt* s) {
  int rc = sqlite3_step(s);
  for (int retry = 0; retry < 3 && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED); ++retry) {
    sqlite3_reset(s);
    rc = sqlite3_step(s);
  }
  if (rc != SQLITE_DONE) throw dbError(db);
}

class Row {
 public:
  explicit Row(sqlite3_stmt* s) : s_(s) {}
  Uuid uuid() {
    int col = i_++;
    if (sqlite3_column_type(s_, col) != SQLITE_BLOB || sqlite3_column_bytes(s_, col) != 16) {
      throw SqlError{"could not decode the identifier column"};
    }
    Uuid::Bytes bytes{};
    std::memcpy(bytes.data(), sqlite3_column_blob(s_, col), 16);
    return Uuid(bytes);
  }
  Date date() {
    auto d = SQLiteStore::parseDate(text());
    if (!d) throw SqlError{"could not decode a date column"};
    return *d;
  }
  std::string text() {
    int col = i_++;
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) throw SqlError{"unexpected NULL"};
    const unsigned char* p = sqlite3_column_text(s_, col);
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(s_, col)));
  }
  std::int64_t integer() {
    int col = i_++;
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) throw SqlError{"unexpected NULL"};
    return sqlite3_column_int64(s_, col);
  }
  double real() {
    int col = i_++;
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) throw SqlError{"unexpected NULL"};
    return sqlite3_column_double(s_, col);
  }
  std::optional<std::string> blob() {
    int col = i_++;
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
    const void* p = sqlite3_column_blob(s_, col);
    int n = sqlite3_column_bytes(s_, col);
    return std::string(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
  }
  // The next column into the record's member, by its type.
  void read(Uuid& v) { v = uuid(); }
  void read(Date& v) { v = date(); }
  void read(std::string& v) { v = text(); }
  void read(std::int64_t& v) { v = integer(); }
  void read(double& v) { v = real(); }
  void read(std::optional<std::string>& v) { v = blob(); }

 private:
  sqlite3_stmt* s_;
  int i_ = 0;
};

template <class T, class Decode>
std::vector<T> fetchAll(sqlite3* db, const char* sql, std::int64_t limit, Decode decode) {
  Statement s = prepare(db, sql);
  Binder(db, s.get()).integer(limit);
  std::vector<T> out;
  for (;;) {
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) throw dbError(db);
    Row row(s.get());
    out.push_back(decode(row));
  }
  return out;
}

// One column of a log table and the record's member it holds.
template <class Record, class Value>
struct Column {
  const char* name;
  Value Record::*member;
};
template <class Record, class Value>
Column(const char*, Value Record::*) -> Column<Record, Value>;

// The columns of each log table in the order of its schema: a row is
// written from them and read back into them.
constexpr auto kConnectionColumns =
    std::tuple{Column{"id", &ConnectionLog::id},
               Column{"timestamp", &ConnectionLog::timestamp},
               Column{"domain", &ConnectionLog::domain},
               Column{"sourceIP", &ConnectionLog::sourceIP},
               Column{"destinationIP", &ConnectionLog::destinationIP},
               Column{"port", &ConnectionLog::port},
               Column{"policy", &ConnectionLog::policy},
               Column{"status", &ConnectionLog::status},
               Column{"bytesUp", &ConnectionLog::bytesUp},
               Column{"bytesDown", &ConnectionLog::bytesDown}};
constexpr auto kTrafficColumns =
    std::tuple{Column{"id", &TrafficSample::id}, Column{"timestamp", &TrafficSample::timestamp},
               Column{"up", &TrafficSample::up}, Column{"down", &TrafficSample::down},
               Column{"connectionCount", &TrafficSample::connectionCount}};
constexpr auto kDNSColumns =
    std::tuple{Column{"id", &DNSLog::id},         Column{"timestamp", &DNSLog::timestamp},
               Column{"domain", &DNSLog::domain}, Column{"resolvedIP", &DNSLog::resolvedIP},
               Column{"server", &DNSLog::server}, Column{"duration", &DNSLog::duration}};
constexpr auto kHTTPColumns =
    std::tuple{Column{"id", &HTTPRequestLog::id},
               Column{"timestamp", &HTTPRequestLog::timestamp},
               Column{"url", &HTTPRequestLog::url},
               Column{"method", &HTTPRequestLog::method},
               Column{"requestHeaders", &HTTPRequestLog::requestHeaders},
               Column{"requestBody", &HTTPRequestLog::requestBody},
               Column{"statusCode", &HTTPRequestLog::statusCode},
               Column{"responseHeaders", &HTTPRequestLog::responseHeaders},
               Column{"responseBody", &HTTPRequestLog::responseBody}};

template <class Columns>
std::string columnNames(const Columns& columns) {
  std::string names;
  std::apply([&](const auto&... c) { ((names += (names.empty() ? "" : ", ") + std::string(c.name)), ...); }, columns);
  return names;
}

// "INSERT INTO table (id, timestamp, ...) VALUES (?,?,...)"
template <class Columns>
std::string insertSQL(const char* table, const Columns& columns) {
  std::string marks;
  for (std::size_t i = 0; i < std::tuple_size_v<Columns>; ++i) marks += i ? ",?" : "?";
  return std::string("INSERT INTO ") + table + " (" + columnNames(columns) + ") VALUES (" + marks + ")";
}

// The newest rows first, as many as the one parameter asks.
template <class Columns>
std::string newestSQL(const char* table, const Columns& columns) {
  return "SELECT " + columnNames(columns) + " FROM " + table + " ORDER BY timestamp DESC LIMIT ?";
}

// Many rows through one statement, in the caller's transaction.
template <class Record, class Columns>
void insertRows(sqlite3* db, const char* table, const Columns& columns, std::span<const Record> records) {
  Statement s = prepare(db, insertSQL(table, columns).c_str());
  for (const Record& record : records) {
    sqlite3_reset(s.get());
    sqlite3_clear_bindings(s.get());
    Binder bind(db, s.get());
    std::apply([&](const auto&... c) { (bind.value(record.*c.member), ...); }, columns);
    stepDone(db, s.get());
  }
}

template <class Record, class Columns>
void insertRow(sqlite3* db, const char* table, const Columns& columns, const Record& record) {
  insertRows(db, table, columns, std::span<const Record>(&record, 1));
}

// Reads a row's columns, in order, into a new record.
template <class Record, class Columns>
auto rowDecoder(const Columns& columns) {
  return [&columns](Row& row) {
    Record record;
    std::apply([&](const auto&... c) { (row.read(record.*c.member), ...); }, columns);
    return record;
  };
}

// Runs `sql` without a transaction, retrying while another connection holds
// the lock beyond the busy timeout is not attempted: the timeout is the wait.
void execOrThrow(sqlite3* db, const char* sql) {
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    throw SqlError{text, rc & 0xff};
  }
}

}  // namespace

std::string SQLiteStore::formatDate(Date date) {
  double unix = date.unixSeconds();
  if (!std::isfinite(unix)) unix = 0;
  auto ms = static_cast<long long>(std::llround(unix * 1000.0));
  long long secs = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
  int millis = static_cast<int>(ms - secs * 1000);
  std::string text = formatISO8601(Date::fromUnixSeconds(static_cast<double>(secs)));  // "...THH:MM:SSZ"
  text[10] = ' ';
  text.pop_back();
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", millis);
  return text + fraction;
}

std::optional<Date> SQLiteStore::parseDate(std::string_view text) {
  if (text.size() != 23 || text[10] != ' ' || text[19] != '.') return std::nullopt;
  int millis = 0;
  for (size_t i = 20; i < 23; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    millis = millis * 10 + (text[i] - '0');
  }
  std::string iso(text.substr(0, 19));
  iso[10] = 'T';
  iso += 'Z';
  auto whole = parseISO8601(iso);
  if (!whole) return std::nullopt;
  auto ms = static_cast<long long>(std::llround(whole->unixSeconds())) * 1000 + millis;
  return Date::fromUnixSeconds(static_cast<double>(ms) / 1000.0);
}

SQLiteStore& SQLiteStore::shared() {
  static SQLiteStore* store = new SQLiteStore("group.com.tassowe.vindleproxy", std::nullopt);
  return *store;
}

SQLiteStore::SQLiteStore(std::string appGroupIdentifier, std::optional<fs::path> directory)
    : self_(std::make_shared<SQLiteStore*>(this)) {
  (void)appGroupIdentifier;  // no app-group container on Linux
  if (!directory) directory = SystemExtensionContainer::ensureDirectory();
  if (!directory) return;
  open(*directory);
}

SQLiteStore::~SQLiteStore() {
  writeQueue_.drain();
  self_.reset();
  std::lock_guard guard(dbLock_);
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

bool SQLiteStore::open(const fs::path& directory) {
  std::lock_guard guard(dbLock_);
  directory_ = directory;
  return openLocked(directory, true);
}

bool SQLiteStore::openLocked(const fs::path& directory, bool retry) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) {
    logger_.error("SQLiteStore init failed: " + error.message());
    return false;
  }
  fs::path path = directory / kFileName;
  // The file holds cookies and authorization headers: create it 0660 (the
  // companions "-wal" and "-shm" take the same mode from it).
  {
    UniqueFd fd = openNoFollow(path, O_RDWR | O_CREAT, SystemExtensionContainer::fileMode, error);
    if (!fd) {
      logger_.error("SQLiteStore init failed: " + error.message());
      return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() &&
        (st.st_mode & 0777) != SystemExtensionContainer::fileMode) {
      (void)::fchmod(fd.get(), SystemExtensionContainer::fileMode);
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW |
                                                  SQLITE_OPEN_FULLMUTEX,
                           nullptr);
  auto fail = [&](const std::string& why) {
    logger_.error("SQLiteStore init failed: " + why);
    if (db) sqlite3_close_v2(db);
    return false;
  };
  if (rc != SQLITE_OK) return fail(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  try {
    // Auto-vacuum first: a new file takes it only before anything else is
    // written to it (an older file without it gets it at its next VACUUM).
    execOrThrow(db, "PRAGMA auto_vacuum = FULL");
    execOrThrow(db, "PRAGMA journal_mode = WAL");
    execOrThrow(db, "PRAGMA foreign_keys = ON");
    // In WAL mode NORMAL keeps the file consistent on a crash and spares an
    // fsync per logged row.
    execOrThrow(db, "PRAGMA synchronous = NORMAL");
    execOrThrow(db, "BEGIN IMMEDIATE");
    try {
      execOrThrow(db, "CREATE TABLE IF NOT EXISTS schema_migrations (identifier TEXT NOT NULL PRIMARY KEY)");
      Statement s = prepare(db, "SELECT 1 FROM schema_migrations WHERE identifier = 'createLogs'");
      bool applied = sqlite3_step(s.get()) == SQLITE_ROW;
      s.reset();
      if (!applied) {
        execOrThrow(db, kCreateLogs);
        execOrThrow(db, "INSERT INTO schema_migrations (identifier) VALUES ('createLogs')");
      }
      execOrThrow(db, "COMMIT");
    } catch (...) {
      sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
    // A file cut short or with damaged pages opens as if sound; its first
    // read of a missing page would fail every write from then on.
    Statement check = prepare(db, "PRAGMA quick_check(1)");
    rc = sqlite3_step(check.get());
    if (rc != SQLITE_ROW) throw dbError(db);
    std::string verdict = reinterpret_cast<const char*>(sqlite3_column_text(check.get(), 0));
    if (verdict != "ok") throw SqlError{verdict, SQLITE_CORRUPT};
  } catch (const SqlError& e) {
    if (!isDamaged(e.code) || !retry) return fail(e.message);
    sqlite3_close_v2(db);
    db = nullptr;
    path_ = path;
    replaceDamagedLocked(e.message);
    return db_ != nullptr;
  }
  db_ = db;
  path_ = path;
  SystemExtensionContainer::fixPermissions(path);
  SystemExtensionContainer::fixPermissions(path.string() + "-wal");
  SystemExtensionContainer::fixPermissions(path.string() + "-shm");
  logger_.info("SQLiteStore initialized at " + path.string());
  return true;
}

void SQLiteStore::replaceDamagedLocked(const std::string& why) {
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
  if (!path_ || !directory_) return;
  fs::path path = *path_;
  auto aside = moveAsideUnreadable(path);
  std::error_code ignored;
  if (aside) {
    // The log of the damaged file goes with it; the index is rebuilt.
    fs::rename(path.string() + "-wal", aside->string() + "-wal", ignored);
  } else {
    fs::remove(path, ignored);
    fs::remove(path.string() + "-wal", ignored);
  }
  fs::remove(path.string() + "-shm", ignored);
  std::string message = "SQLiteStore: " + path.filename().string() + " is damaged (" + why + "); " +
                        (aside ? "moved aside to " + aside->filename().string() : std::string("removed")) +
                        ", a new database was started";
  logger_.error(message);
  FileLogger::shared().log(message, "WARNING");
  openLocked(*directory_, false);
}

template <class Block>
bool SQLiteStore::write(const char* operation, Block block) {
  std::lock_guard guard(dbLock_);
  if (!db_) return false;
  try {
    execOrThrow(db_, "BEGIN IMMEDIATE");
    try {
      block(db_);
      execOrThrow(db_, "COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  } catch (const SqlError& e) {
    logger_.error(std::string("SQLiteStore ") + operation + " failed: " + e.message);
    // Damaged pages fail every write after this one: start anew.
    if (isDamaged(e.code)) replaceDamagedLocked(e.message);
    return false;
  }
  return true;
}

template <class Block>
void SQLiteStore::logWrite(const char* operation, Block block) {
  if (!write(operation, block)) return;
  std::lock_guard guard(dbLock_);
  auto now = std::chrono::steady_clock::now();
  if (lastPrune_ && now - *lastPrune_ < retention_.interval) return;
  lastPrune_ = now;
  pruneLocked();
}

void SQLiteStore::setRetention(const LogRetention& retention) {
  std::lock_guard guard(dbLock_);
  retention_ = retention;
  lastPrune_.reset();
}

bool SQLiteStore::prune() {
  std::lock_guard guard(dbLock_);
  lastPrune_ = std::chrono::steady_clock::now();
  return pruneLocked();
}

bool SQLiteStore::pruneLocked() {
  if (!db_) return false;
  static constexpr const char* kTables[] = {"connection_logs", "traffic_samples", "dns_logs", "http_request_logs"};
  auto integer = [&](const char* sql) {
    Statement s = prepare(db_, sql);
    if (sqlite3_step(s.get()) != SQLITE_ROW) throw dbError(db_);
    return sqlite3_column_int64(s.get(), 0);
  };
  auto inTransaction = [&](auto&& block) {
    execOrThrow(db_, "BEGIN IMMEDIATE");
    try {
      block();
      execOrThrow(db_, "COMMIT");
    } catch (...) {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      throw;
    }
  };
  bool removed = false;
  try {
    inTransaction([&] {
      for (const char* table : kTables) {
        Statement newest = prepare(db_, (std::string("SELECT MAX(timestamp) FROM ") + table).c_str());
        if (sqlite3_step(newest.get()) != SQLITE_ROW || sqlite3_column_type(newest.get(), 0) == SQLITE_NULL) continue;
        auto latest = parseDate(reinterpret_cast<const char*>(sqlite3_column_text(newest.get(), 0)));
        newest.reset();
        if (!latest) continue;
        Statement s = prepare(db_, (std::string("DELETE FROM ") + table + " WHERE timestamp < ?").c_str());
        Binder(db_, s.get()).date(latest->addingSeconds(-static_cast<double>(retention_.maxAge.count())));
        stepDone(db_, s.get());
        removed = removed || sqlite3_changes(db_) > 0;
      }
    });
    // The pages in use; full auto-vacuum gives the others back at each
    // commit (a file from before it took auto-vacuum keeps them until a
    // VACUUM).
    bool capped = false;
    for (int round = 0; round < 16; ++round) {
      std::int64_t bytes =
          (integer("PRAGMA page_count") - integer("PRAGMA freelist_count")) * integer("PRAGMA page_size");
      if (bytes <= retention_.maxBytes) break;
      capped = true;
      bool any = false;
      inTransaction([&] {
        for (const char* table : kTables) {
          std::string t(table);
          Statement s = prepare(db_, ("DELETE FROM " + t + " WHERE rowid IN (SELECT rowid FROM " + t +
                                      " ORDER BY timestamp ASC, rowid ASC LIMIT (SELECT (COUNT(*) + 3) / 4 FROM " + t +
                                      "))").c_str());
          stepDone(db_, s.get());
          any = any || sqlite3_changes(db_) > 0;
        }
      });
      if (!any) break;
      removed = true;
    }
    if (capped && integer("PRAGMA freelist_count") > 0) execOrThrow(db_, "VACUUM");
    if (removed) sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  } catch (const SqlError& e) {
    logger_.error("SQLiteStore prune failed: " + e.message);
    if (isDamaged(e.code)) replaceDamagedLocked(e.message);
  }
  return removed;
}

template <class T, class Columns>
std::vector<T> SQLiteStore::newestRows(const char* operation, const char* table, const Columns& columns,
                                       std::int64_t limit) {
  std::lock_guard guard(dbLock_);
  if (!db_) return {};
  try {
    return fetchAll<T>(db_, newestSQL(table, columns).c_str(), limit, rowDecoder<T>(columns));
  } catch (const SqlError& e) {
    logger_.error(std::string("SQLiteStore ") + operation + " failed: " + e.message);
    return {};
  }
}

void SQLiteStore::compact(const char* operation) {
  std::lock_guard guard(dbLock_);
  if (!db_) return;
  try {
    execOrThrow(db_, "VACUUM");
  } catch (const SqlError& e) {
    logger_.error(std::string("SQLiteStore ") + operation + " failed: " + e.message);
  }
}

void SQLiteStore::logConnection(const ConnectionLog& log) { logConnections({log}); }

void SQLiteStore::logConnections(const std::vector<ConnectionLog>& logs) {
  if (logs.empty()) return;
  logWrite("logConnections",
           [&](sqlite3* db) { insertRows(db, "connection_logs", kConnectionColumns, std::span(logs)); });
}

void SQLiteStore::logTraffic(const TrafficSample& sample) {
  logWrite("logTraffic", [&](sqlite3* db) { insertRow(db, "traffic_samples", kTrafficColumns, sample); });
}

void SQLiteStore::logDNS(const DNSLog& log) {
  logWrite("logDNS", [&](sqlite3* db) { insertRow(db, "dns_logs", kDNSColumns, log); });
}

void SQLiteStore::setHTTPLogPolicy(const HTTPLogPolicy& policy) {
  std::lock_guard guard(policyLock_);
  httpPolicy_ = policy;
}

HTTPLogPolicy SQLiteStore::httpLogPolicy() const {
  std::lock_guard guard(policyLock_);
  return httpPolicy_;
}

void SQLiteStore::logHTTPRequest(const HTTPRequestLog& log) {
  if (!isOpen()) return;
  const HTTPLogPolicy policy = httpLogPolicy();
  std::weak_ptr<SQLiteStore*> weak = self_;
  writeQueue_.post([weak, policy, kept = applyPolicy(log, policy)] {
    auto strong = weak.lock();
    if (!strong) return;
    (*strong)->logWrite("logHTTPRequest", [&](sqlite3* db) {
      insertRow(db, "http_request_logs", kHTTPColumns, kept);
      // Older than the limit, counted back from this row.
      Statement aged = prepare(db, "DELETE FROM http_request_logs WHERE timestamp < ?");
      Binder(db, aged.get()).date(kept.timestamp.addingSeconds(-static_cast<double>(policy.maxAge.count())));
      stepDone(db, aged.get());
      // The oldest rows beyond the total size, newest kept first.
      Statement sized = prepare(db,
                                "DELETE FROM http_request_logs WHERE rowid IN (SELECT rowid FROM (SELECT rowid, "
                                "SUM(length(url) + length(method) + length(requestHeaders) + length(responseHeaders) + "
                                "IFNULL(length(requestBody), 0) + IFNULL(length(responseBody), 0)) OVER (ORDER BY "
                                "timestamp DESC, rowid DESC) AS running FROM http_request_logs) WHERE running > ?)");
      Binder(db, sized.get()).integer(policy.maxTotalBytes);
      stepDone(db, sized.get());
    });
  });
}

std::vector<ConnectionLog> SQLiteStore::getRecentConnections(std::int64_t limit) {
  return newestRows<ConnectionLog>("getRecentConnections", "connection_logs", kConnectionColumns, limit);
}

std::vector<TrafficSample> SQLiteStore::getTrafficSamples(std::int64_t limit) {
  return newestRows<TrafficSample>("getTrafficSamples", "traffic_samples", kTrafficColumns, limit);
}

std::vector<DNSLog> SQLiteStore::getRecentDNSLogs(std::int64_t limit) {
  return newestRows<DNSLog>("getRecentDNSLogs", "dns_logs", kDNSColumns, limit);
}

std::vector<HTTPRequestLog> SQLiteStore::getRecentHTTPRequests(std::int64_t limit) {
  return newestRows<HTTPRequestLog>("getRecentHTTPRequests", "http_request_logs", kHTTPColumns, limit);
}

bool SQLiteStore::deleteOlderThan(Date date) {
  bool deleted = write("deleteOlderThan", [&](sqlite3* db) {
    for (const char* sql : {"DELETE FROM connection_logs WHERE timestamp < ?",
                            "DELETE FROM traffic_samples WHERE timestamp < ?", "DELETE FROM dns_logs WHERE timestamp < ?",
                            "DELETE FROM http_request_logs WHERE timestamp < ?"}) {
      Statement s = prepare(db, sql);
      Binder(db, s.get()).date(date);
      stepDone(db, s.get());
    }
  });
  if (deleted) compact("deleteOlderThan");
  return deleted;
}

void SQLiteStore::deleteHTTPRequests() {
  waitForPendingWrites();
  bool deleted = write("deleteHTTPRequests", [&](sqlite3* db) {
    Statement s = prepare(db, "DELETE FROM http_request_logs");
    stepDone(db, s.get());
  });
  // Bodies may hold personal data: compact so the freed pages leave the file.
  if (deleted) compact("deleteHTTPRequests");
}

std::vector<DomainUsage> SQLiteStore::getDataUsageByDomain(Date since, std::int64_t limit) {
  std::lock_guard guard(dbLock_);
  if (!db_) return {};
  try {
    Statement s = prepare(db_, kUsageQuery);
    Binder(db_, s.get()).date(since).integer(limit);
    std::vector<DomainUsage> out;
    for (;;) {
      int rc = sqlite3_step(s.get());
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw dbError(db_);
      Row r(s.get());
      DomainUsage u;
      u.domain = r.text(); u.bytesUp = r.integer(); u.bytesDown = r.integer(); u.connectionCount = r.integer();
      out.push_back(std::move(u));
    }
    return out;
  } catch (const SqlError& e) {
    logger_.error("SQLiteStore getDataUsageByDomain failed: " + e.message);
    return {};
  }
}

}  // namespace vindle::storage
