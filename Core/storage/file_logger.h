#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/serial_queue.h"

namespace vindle::storage {

// The plain-text log "vpn.log" that the application and the tunnel helper both
// append to. log() only formats and queues a line; a serial I/O queue writes the
// backlog in batches (each batch one append under a shared flock) and keeps the
// file under maxLogSize by trimming it to its tail under an exclusive flock.
class FileLogger {
 public:
  static constexpr std::int64_t kMaxLogSize = 2097152;
  static constexpr std::int64_t kKeepBytes = 512000;
  static constexpr std::int64_t kMaxPending = 4096;
  static constexpr std::int64_t kTrimCheckLines = 256;
  static constexpr unsigned kLogFileMode = 0660;

  static FileLogger& shared();

  // A logger whose location comes from `resolveLocation` on first use (the
  // shared instance asks the settings store for its store directory).
  explicit FileLogger(std::function<std::optional<std::filesystem::path>()> resolveLocation);
  // A logger writing to a fixed file.
  explicit FileLogger(std::filesystem::path logFile);
  ~FileLogger();
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  void log(std::string_view message, std::string_view level);
  // Writes the backlog now; returns when it is empty or cannot be written.
  void flush();
  std::string readLog();
  // A copy of the log with a header in `directory` (by default the private
  // export directory), created new with mode 0600; nullopt for an empty log.
  std::optional<std::filesystem::path> exportDiagnostics();
  std::optional<std::filesystem::path> exportDiagnostics(const std::filesystem::path& directory);
  void clear();
  std::optional<std::filesystem::path> existingLogFileURL();
  std::optional<std::filesystem::path> logFileURL();

  // Trims the file when it is above maxLogSize (normally every 256 lines).
  void trimIfNeeded();

  // "$XDG_RUNTIME_DIR/vindleproxy" when set, else
  // "${XDG_CACHE_HOME:-$HOME/.cache}/vindleproxy/exports"; created 0700.
  static std::optional<std::filesystem::path> privateExportDirectory();

  // Tests: the location is resolved again at the next use (each test has its
  // own shared directory).
  void resetLocationForTesting();

  // Tests: holds the I/O queue until the returned function is called.
  std::function<void()> blockQueueForTesting();

 private:
  void scheduleDrain();
  void drain();
  int openDescriptor();  // lock_ held

  std::mutex lock_;
  std::function<std::optional<std::filesystem::path>()> resolve_;
  std::optional<std::filesystem::path> logURL_;
  bool logURLResolved_ = false;
  int fd_ = -1;
  std::int64_t writeCount_ = 0;
  std::vector<std::string> pending_;
  bool draining_ = false;
  std::int64_t dropped_ = 0;
  std::shared_ptr<FileLogger*> self_;
  SerialQueue ioQueue_{"com.tassowe.vindleproxy.core.filelogger.io"};
};

// The time stamp of a log line: ISO 8601 in UTC with milliseconds.
std::string logTimestamp();

}  // namespace vindle::storage
