#pragma once

#include <chrono>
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
#include "support/system_log.h"

namespace vindle::storage {

// The plain-text log "vpn.log" that the application and the tunnel helper both
// append to, each line mirrored to the system log. log() only formats and
// queues a line, so a caller's thread (an engine's loop) makes no system call
// for it; a serial I/O queue writes the backlog in batches (each batch one
// append under a shared flock, then its lines to the system log in the same
// order) and keeps the file under maxLogSize by trimming it to its tail under
// an exclusive flock. A batch is written within kWriteDelay of its first line,
// at once when it holds kPromptLines lines or an error line, and by flush()
// (which the shared logger runs at exit).
class FileLogger {
 public:
  static constexpr std::int64_t kMaxLogSize = 2097152;
  static constexpr std::int64_t kKeepBytes = 512000;
  static constexpr std::int64_t kMaxPending = 4096;
  static constexpr std::int64_t kPromptLines = kMaxPending / 4;
  static constexpr std::int64_t kTrimCheckLines = 256;
  static constexpr unsigned kLogFileMode = 0660;
  static constexpr std::chrono::milliseconds kWriteDelay{20};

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
  // A queued line: its text with the time stamp and level, where the message
  // starts in it, and its level in the system log.
  struct PendingLine {
    std::string text;
    std::size_t messageStart = 0;
    SystemLogLevel systemLevel = SystemLogLevel::info;
    std::string_view message() const {
      return std::string_view(text).substr(messageStart, text.size() - messageStart - 1);
    }
  };

  void scheduleDrain(bool prompt);
  void drain();
  int openDescriptor();  // lock_ held

  std::mutex lock_;
  // Held while the file is written or read, not while lines are queued.
  std::mutex fileLock_;
  std::function<std::optional<std::filesystem::path>()> resolve_;
  std::optional<std::filesystem::path> logURL_;
  bool logURLResolved_ = false;
  int fd_ = -1;
  std::int64_t writeCount_ = 0;
  std::vector<PendingLine> pending_;
  bool draining_ = false;   // a drain is due (or running)
  bool promptDue_ = false;  // one that does not wait for kWriteDelay
  std::int64_t dropped_ = 0;
  std::shared_ptr<FileLogger*> self_;
  SerialQueue ioQueue_{"com.tassowe.vindleproxy.core.filelogger.io"};
};

// The time stamp of a log line: ISO 8601 in UTC with milliseconds.
std::string logTimestamp();

}  // namespace vindle::storage
