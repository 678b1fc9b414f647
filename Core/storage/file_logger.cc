#include "storage/file_logger.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "storage/settings_store.h"
#include "support/date.h"
#include "support/files.h"
#include "support/system_log.h"
#include "support/url.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.core";
constexpr std::string_view kCategory = "FileLogger";

SystemLogLevel systemLevelFor(std::string_view level) {
  if (level == "ERROR") return SystemLogLevel::error;
  if (level == "FAULT") return SystemLogLevel::fault;
  if (level == "DEBUG") return SystemLogLevel::debug;
  return SystemLogLevel::info;
}

int lockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

std::string localStamp() { return formatTime(std::time(nullptr), "%Y-%m-%d_%H%M%S", TimeZone::local); }

std::string utcDescription() { return formatTime(std::time(nullptr), "%Y-%m-%d %H:%M:%S +0000", TimeZone::utc); }

std::string osVersionString() {
  struct utsname u {};
  if (::uname(&u) != 0) return "?";
  return u.release;
}

}  // namespace

std::string logTimestamp() { return formatISO8601WithFraction(Date::now()); }

FileLogger& FileLogger::shared() {
  static FileLogger* logger = new FileLogger([]() -> std::optional<fs::path> {
    auto directory = AppGroupStore::shared().storeDirectory();
    if (!directory) return std::nullopt;
    return *directory / "vpn.log";
  });
  // The shared logger lives until the process ends; what is still queued then
  // is written out on the way.
  static const bool flushAtExit = [] {
    std::atexit([] { logger->flush(); });
    return true;
  }();
  (void)flushAtExit;
  return *logger;
}

FileLogger::FileLogger(std::function<std::optional<fs::path>()> resolveLocation)
    : resolve_(std::move(resolveLocation)), self_(std::make_shared<FileLogger*>(this)) {}

FileLogger::FileLogger(fs::path logFile)
    : FileLogger([logFile]() -> std::optional<fs::path> { return logFile; }) {}

FileLogger::~FileLogger() {
  flush();
  self_.reset();
  ioQueue_.drain();
  std::lock_guard guard(lock_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::optional<fs::path> FileLogger::logFileURL() {
  std::function<std::optional<fs::path>()> resolve;
  {
    std::lock_guard guard(lock_);
    if (logURLResolved_) return logURL_;
    resolve = resolve_;
  }
  // Resolved outside the lock: the store may itself log while it starts.
  auto location = resolve ? resolve() : std::nullopt;
  std::lock_guard guard(lock_);
  if (!logURLResolved_) {
    logURL_ = location;
    logURLResolved_ = true;
  }
  return logURL_;
}

void FileLogger::resetLocationForTesting() {
  flush();
  // On the I/O queue: a batch that is being written keeps its descriptor.
  ioQueue_.sync([this] {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    logURLResolved_ = false;
    logURL_.reset();
  });
}

void FileLogger::log(std::string_view message, std::string_view level) {
  // Built in one allocation: "<time stamp> [<level>] <message>\n".
  PendingLine line;
  line.text.reserve(32 + level.size() + message.size());
  appendISO8601WithFraction(line.text, Date::now());
  line.text += " [";
  line.text += level;
  line.text += "] ";
  line.messageStart = line.text.size();
  line.text += message;
  line.text += '\n';
  line.systemLevel = systemLevelFor(level);
  bool urgent = line.systemLevel == SystemLogLevel::error || line.systemLevel == SystemLogLevel::fault;
  bool kept = false, schedule = false, prompt = false;
  {
    std::lock_guard guard(lock_);
    kept = static_cast<std::int64_t>(pending_.size()) < kMaxPending;
    if (kept) {
      pending_.push_back(std::move(line));
    } else {
      ++dropped_;
    }
    prompt = urgent || static_cast<std::int64_t>(pending_.size()) >= kPromptLines;
    schedule = !draining_ || (prompt && !promptDue_);
    if (schedule) {
      draining_ = true;
      promptDue_ = promptDue_ || prompt;
    }
  }
  // A line the backlog had no room for still reaches the system log.
  if (!kept) {
    systemLog(kSubsystem, kCategory, line.systemLevel, line.message());
  }
  if (schedule) scheduleDrain(prompt);
}

void FileLogger::scheduleDrain(bool prompt) {
  std::weak_ptr<FileLogger*> weak = self_;
  auto task = [weak] {
    if (auto strong = weak.lock()) (*strong)->drain();
  };
  if (prompt) ioQueue_.post(std::move(task));
  else ioQueue_.postAfter(kWriteDelay, std::move(task));
}

int FileLogger::openDescriptor() {
  if (fd_ >= 0) return fd_;
  if (!logURLResolved_) return -1;
  if (!logURL_) return -1;
  std::error_code error;
  fs::create_directories(logURL_->parent_path(), error);
  // 0660 rather than 0644: the application and the helper are different users
  // of one group and both append.
  UniqueFd fd = openNoFollow(*logURL_, O_WRONLY | O_APPEND | O_CREAT, kLogFileMode, error);
  if (fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != kLogFileMode) {
      (void)::fchmod(fd.get(), kLogFileMode);
    }
  }
  fd_ = fd.release();
  return fd_;
}

void FileLogger::drain() {
  logFileURL();  // resolve before taking the lock
  std::unique_lock guard(lock_);
  while (!pending_.empty()) {
    std::vector<PendingLine> batch;
    batch.swap(pending_);
    pending_.reserve(batch.capacity());
    std::int64_t dropped = std::exchange(dropped_, 0);
    int fd = openDescriptor();
    // Written without the queue's lock: callers keep queueing meanwhile.
    guard.unlock();
    if (fd >= 0) {
      std::size_t size = 0;
      for (const auto& line : batch) size += line.text.size();
      std::string text;
      text.reserve(size);
      for (const auto& line : batch) text += line.text;
      if (dropped > 0) {
        text += logTimestamp() + " [WARNING] FileLogger dropped " + std::to_string(dropped) +
                " line(s): write backlog exceeded " + std::to_string(kMaxPending) + "\n";
      }
      std::lock_guard file(fileLock_);
      lockRetrying(fd, LOCK_SH);
      // writeAll retries an interrupted or short write instead of losing the batch.
      (void)writeAll(fd, text);
      lockRetrying(fd, LOCK_UN);
    }
    for (const auto& line : batch) {
      systemLog(kSubsystem, kCategory, line.systemLevel, line.message());
    }
    guard.lock();
    if (fd < 0) break;
    writeCount_ += static_cast<std::int64_t>(batch.size());
    if (writeCount_ >= kTrimCheckLines) {
      writeCount_ = 0;
      guard.unlock();
      trimIfNeeded();
      guard.lock();
    }
  }
  draining_ = false;
  promptDue_ = false;
}

void FileLogger::flush() {
  if (ioQueue_.isCurrent()) return;
  ioQueue_.sync([this] {
    {
      std::lock_guard guard(lock_);
      draining_ = true;
    }
    drain();
  });
}

void FileLogger::trimIfNeeded() {
  auto location = logFileURL();
  if (!location) return;
  std::error_code error;
  UniqueFd fd = openNoFollow(*location, O_RDWR, 0, error);
  if (!fd) return;
  if (lockRetrying(fd.get(), LOCK_EX) != 0) return;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > kMaxLogSize) {
    std::string tail(static_cast<size_t>(kKeepBytes), '\0');
    ssize_t got;
    do {
      got = ::pread(fd.get(), tail.data(), tail.size(), st.st_size - kKeepBytes);
    } while (got < 0 && errno == EINTR);
    if (got > 0) {
      tail.resize(static_cast<size_t>(got));
      size_t newline = tail.find('\n');
      std::string_view kept = newline == std::string::npos ? std::string_view(tail)
                                                            : std::string_view(tail).substr(newline + 1);
      if (!kept.empty()) {
        size_t written = 0;
        while (written < kept.size()) {
          ssize_t n = ::pwrite(fd.get(), kept.data() + written, kept.size() - written, static_cast<off_t>(written));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          written += static_cast<size_t>(n);
        }
        if (written == kept.size()) (void)::ftruncate(fd.get(), static_cast<off_t>(kept.size()));
      }
    }
  }
  lockRetrying(fd.get(), LOCK_UN);
}

std::string FileLogger::readLog() {
  // What this process logged a moment ago is part of what it reads.
  flush();
  auto location = logFileURL();
  if (!location) return "Log file not available";
  std::lock_guard file(fileLock_);
  std::error_code error;
  auto bytes = readFileNoFollow(*location, error);
  if (!bytes || !isValidUTF8(*bytes)) return std::string();
  return *bytes;
}

std::optional<fs::path> FileLogger::privateExportDirectory() {
  fs::path directory;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/') {
    directory = fs::path(runtime) / "vindleproxy";
  } else if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache != nullptr && *cache == '/') {
    directory = fs::path(cache) / "vindleproxy" / "exports";
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    directory = fs::path(home) / ".cache" / "vindleproxy" / "exports";
  } else {
    return std::nullopt;
  }
  std::error_code error;
  fs::create_directories(directory.parent_path(), error);
  ::mkdir(directory.c_str(), 0700);
  struct stat st {};
  if (::lstat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return std::nullopt;
  if ((st.st_mode & 077) != 0 && ::chmod(directory.c_str(), 0700) != 0) return std::nullopt;
  return directory;
}

std::optional<fs::path> FileLogger::exportDiagnostics() {
  auto directory = privateExportDirectory();
  if (!directory) return std::nullopt;
  return exportDiagnostics(*directory);
}

std::optional<fs::path> FileLogger::exportDiagnostics(const fs::path& directory) {
  std::string text = readLog();
  if (text.empty() || !existingLogFileURL()) return std::nullopt;
  fs::path file = directory / ("VindleProxy_Logs_" + localStamp() + ".txt");
  std::ostringstream out;
  struct utsname u {};
  ::uname(&u);
  out << "=== Vindle Proxy Diagnostic Logs ===\n"
      << "Exported: " << utcDescription() << "\n"
      << "Device: " << u.machine << "\n"
      << "OS: Linux " << osVersionString() << "\n"
      << "App Version: " << VINDLE_STORAGE_VERSION << "\n"
      << std::string(40, '=') << "\n\n"
      << text;
  // A second export within the same second replaces the first; the new file is
  // always created afresh so nothing planted at that name is written through.
  ::unlink(file.c_str());
  std::error_code error;
  UniqueFd fd = openNoFollow(file, O_WRONLY | O_CREAT | O_EXCL, 0600, error);
  if (!fd) return std::nullopt;
  if (writeAll(fd.get(), out.str())) {
    ::unlink(file.c_str());
    return std::nullopt;
  }
  return file;
}

void FileLogger::clear() {
  auto location = logFileURL();
  if (!location) return;
  ioQueue_.sync([&] {
    std::lock_guard guard(lock_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    ::unlink(location->c_str());
  });
}

std::optional<fs::path> FileLogger::existingLogFileURL() {
  auto location = logFileURL();
  if (!location) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*location, error))) return std::nullopt;
  return location;
}

std::function<void()> FileLogger::blockQueueForTesting() {
  auto state = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto released = std::make_shared<bool>(false);
  ioQueue_.post([state, released] {
    std::unique_lock lock(state->first);
    state->second.wait(lock, [&] { return *released; });
  });
  return [state, released] {
    {
      std::lock_guard lock(state->first);
      *released = true;
    }
    state->second.notify_all();
  };
}

}  // namespace vindle::storage
