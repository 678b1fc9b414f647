#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/app_logger.h"
#include "storage/http_log_policy.h"
#include "support/date.h"
#include "support/serial_queue.h"
#include "support/uuid.h"

struct sqlite3;

namespace vindle::storage {

struct ConnectionLog {
  Uuid id;
  Date timestamp;
  std::string domain;
  std::string sourceIP;
  std::string destinationIP;
  std::int64_t port = 0;
  std::string policy;
  std::string status;
  std::int64_t bytesUp = 0;
  std::int64_t bytesDown = 0;
  bool operator==(const ConnectionLog&) const = default;
};

struct TrafficSample {
  Uuid id;
  Date timestamp;
  std::int64_t up = 0;
  std::int64_t down = 0;
  std::int64_t connectionCount = 0;
  bool operator==(const TrafficSample&) const = default;
};

struct DNSLog {
  Uuid id;
  Date timestamp;
  std::string domain;
  std::string resolvedIP;
  std::string server;
  double duration = 0;
  bool operator==(const DNSLog&) const = default;
};

struct HTTPRequestLog {
  Uuid id;
  Date timestamp;
  std::string url;
  std::string method;
  std::string requestHeaders;
  std::optional<std::string> requestBody;
  std::int64_t statusCode = 0;
  std::string responseHeaders;
  std::optional<std::string> responseBody;
  bool operator==(const HTTPRequestLog&) const = default;
};

struct DomainUsage {
  std::string domain;
  std::int64_t bytesUp = 0;
  std::int64_t bytesDown = 0;
  std::int64_t connectionCount = 0;
  bool operator==(const DomainUsage&) const = default;
};

// How long the activity records are kept and how large their file may grow,
// whoever writes them (the helper runs for days without the application).
struct LogRetention {
  // The longest window a screen sums traffic over (a month).
  std::chrono::seconds maxAge = std::chrono::hours(24 * 31);
  // Above this the oldest quarter of each table goes, until it fits.
  std::int64_t maxBytes = 64ll << 20;
  // Writes between two checks are at least this far apart (the first write
  // checks at once).
  std::chrono::seconds interval = std::chrono::seconds(60);
};

// The tunnel's activity records in "vindleproxy.sqlite" (write-ahead log,
// full auto-vacuum) in the shared directory. One connection per process,
// serialised; a 5 s busy timeout so the application and the helper writing at
// once wait for each other instead of dropping rows. Failures go to the system
// log; callers never see an error. A file that is not a database, or one
// whose pages are damaged (found when it is opened or by a write), is moved
// aside to "vindleproxy.sqlite.unreadable-<time>", said in the shared file
// log, and a new database takes its place. The logging writes keep the
// records within the retention.
class SQLiteStore {
 public:
  static constexpr const char* kFileName = "vindleproxy.sqlite";
  static constexpr int kBusyTimeoutMs = 5000;

  static SQLiteStore& shared();
  SQLiteStore(std::string appGroupIdentifier, std::optional<std::filesystem::path> directory);
  ~SQLiteStore();
  SQLiteStore(const SQLiteStore&) = delete;
  SQLiteStore& operator=(const SQLiteStore&) = delete;

  bool isOpen() const { return db_ != nullptr; }
  std::optional<std::filesystem::path> databasePath() const { return path_; }

  void logConnection(const ConnectionLog& log);
  // Stores the rows in one transaction (all or, on an error, none).
  void logConnections(const std::vector<ConnectionLog>& logs);
  void logTraffic(const TrafficSample& sample);
  void logDNS(const DNSLog& log);
  // Returns at once; the row is kept as the HTTP log policy says, and the
  // log pruned to its limits in the same transaction.
  void logHTTPRequest(const HTTPRequestLog& log);
  void setHTTPLogPolicy(const HTTPLogPolicy& policy);
  HTTPLogPolicy httpLogPolicy() const;
  std::vector<ConnectionLog> getRecentConnections(std::int64_t limit);
  std::vector<TrafficSample> getTrafficSamples(std::int64_t limit);
  std::vector<DNSLog> getRecentDNSLogs(std::int64_t limit);
  std::vector<HTTPRequestLog> getRecentHTTPRequests(std::int64_t limit);
  // False when the rows could not be removed (they all stay).
  bool deleteOlderThan(Date date);
  // Every captured HTTP exchange, whatever its stamp; the other logs stay.
  // Posted captures are written first, then removed with the rest.
  void deleteHTTPRequests();
  std::vector<DomainUsage> getDataUsageByDomain(Date since, std::int64_t limit);

  void setRetention(const LogRetention& retention);
  // Applies the retention now: the rows more than its age older than the
  // newest row of their table go (counted back from the records, as the
  // request log's age is, so a clock set back never empties the log), then
  // the oldest rows while the file is larger than its cap. True when rows went.
  bool prune();

  // Waits until every logHTTPRequest posted so far is written.
  void waitForPendingWrites() { writeQueue_.drain(); }

  // The stored date form: "yyyy-MM-dd HH:mm:ss.SSS" in UTC.
  static std::string formatDate(Date date);
  static std::optional<Date> parseDate(std::string_view text);

 private:
  bool open(const std::filesystem::path& directory);
  // With dbLock_ held (or before the store is shared). `retry`: a damaged
  // file is set aside and a new one opened once.
  bool openLocked(const std::filesystem::path& directory, bool retry);
  // A damaged database in use: closed, set aside, a new one opened.
  void replaceDamagedLocked(const std::string& why);
  bool exec(const char* sql, std::string& error);
  template <class Block>
  bool write(const char* operation, Block block);
  // A logging write, then the retention when its interval has passed.
  template <class Block>
  void logWrite(const char* operation, Block block);
  bool pruneLocked();
  // The newest `limit` rows of a log table, read through its columns; none
  // when the store is closed or the query fails (logged with the operation's
  // name).
  template <class T, class Columns>
  std::vector<T> newestRows(const char* operation, const char* table, const Columns& columns, std::int64_t limit);
  // VACUUM after a delete, so that the freed pages leave the file (a failure
  // is logged with the operation's name).
  void compact(const char* operation);

  Logger logger_ = coreLogger("SQLiteStore");
  std::mutex dbLock_;
  mutable std::mutex policyLock_;
  HTTPLogPolicy httpPolicy_;
  sqlite3* db_ = nullptr;
  std::optional<std::filesystem::path> path_;
  std::optional<std::filesystem::path> directory_;
  LogRetention retention_;
  std::optional<std::chrono::steady_clock::time_point> lastPrune_;
  std::shared_ptr<SQLiteStore*> self_;
  SerialQueue writeQueue_{"com.tassowe.vindleproxy.core.sqlitestore.write"};
};

}  // namespace vindle::storage
