#include "support/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "support/date.h"

namespace vindle {

namespace testing_hooks {
void (*beforeAtomicRename)(const std::filesystem::path&) = nullptr;
}

namespace {
std::error_code lastError() { return {errno, std::generic_category()}; }
}  // namespace

UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode, std::error_code& error) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = lastError();
    return UniqueFd();
  }
  error.clear();
  return UniqueFd(fd);
}

std::optional<std::string> readFileNoFollow(const std::filesystem::path& path, std::error_code& error) {
  UniqueFd fd = openNoFollow(path, O_RDONLY, 0, error);
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) {
    error = lastError();
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = lastError();
      return std::nullopt;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  error.clear();
  return data;
}

std::error_code writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                    AtomicWriteOptions options) {
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  std::string pattern = (dir / ("." + path.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int raw = ::mkostemp(name.data(), O_CLOEXEC);
  if (raw < 0) return lastError();
  UniqueFd fd(raw);
  std::filesystem::path tempPath(name.data());
  auto fail = [&](std::error_code ec) {
    ::unlink(tempPath.c_str());
    return ec;
  };
  if (::fchmod(fd.get(), options.mode) != 0) return fail(lastError());
  if (options.owner && ::fchown(fd.get(), options.owner->first, options.owner->second) != 0) return fail(lastError());
  if (auto ec = writeAll(fd.get(), data)) return fail(ec);
  if (options.sync && ::fsync(fd.get()) != 0) return fail(lastError());
  fd.reset();
  if (testing_hooks::beforeAtomicRename) testing_hooks::beforeAtomicRename(tempPath);
  if (::rename(tempPath.c_str(), path.c_str()) != 0) return fail(lastError());
  if (options.sync) {
    std::error_code ignored;
    UniqueFd dirFd = openNoFollow(dir, O_RDONLY | O_DIRECTORY, 0, ignored);
    if (dirFd) ::fsync(dirFd.get());
  }
  return {};
}

std::size_t removeStaleTemporaries(const std::filesystem::path& directory, std::chrono::seconds age) {
  std::error_code error;
  std::filesystem::directory_iterator it(directory, error), end;
  if (error) return 0;
  const std::time_t cutoff = std::time(nullptr) - static_cast<std::time_t>(age.count());
  std::size_t removed = 0;
  for (; it != end; it.increment(error)) {
    if (error) break;
    std::string name = it->path().filename().string();
    // ".<name>.tmp-" and the six characters mkostemp filled in.
    auto at = name.rfind(".tmp-");
    if (name.size() < 2 || name[0] != '.' || at == std::string::npos || at == 0 || name.size() - at != 11) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime > cutoff) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  return removed;
}

FileLock FileLock::acquire(const std::filesystem::path& lockPath, bool exclusive, std::error_code& error) {
  FileLock lock;
  lock.fd_ = openNoFollow(lockPath, O_RDWR | O_CREAT, 0660, error);
  if (!lock.fd_) return lock;
  int rc;
  do {
    rc = ::flock(lock.fd_.get(), exclusive ? LOCK_EX : LOCK_SH);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error = lastError();
    lock.fd_.reset();
  }
  return lock;
}

void FileLock::release() {
  if (fd_) {
    ::flock(fd_.get(), LOCK_UN);
    fd_.reset();
  }
}

std::filesystem::path lockPathFor(const std::filesystem::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".lock");
}

namespace {
std::atomic<MovedAsideObserver> g_movedAsideObserver{nullptr};

std::optional<std::filesystem::path> reportMovedAside(const std::filesystem::path& path,
                                                      std::filesystem::path aside) {
  if (auto observer = g_movedAsideObserver.load()) observer(path, aside);
  return aside;
}
}  // namespace

void setMovedAsideObserver(MovedAsideObserver observer) { g_movedAsideObserver.store(observer); }

std::optional<std::filesystem::path> moveAsideUnreadable(const std::filesystem::path& path) {
  std::string stamp = formatTime(std::time(nullptr), "%Y%m%dT%H%M%SZ", TimeZone::utc);
  std::string base = path.filename().string() + ".unreadable-" + stamp;
  // Several files set aside in one second each keep their own name: the
  // rename never replaces an earlier copy ("-2", "-3", ... are tried next).
  for (int attempt = 1; attempt <= 1000; ++attempt) {
    std::filesystem::path aside =
        path.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
      return reportMovedAside(path, aside);
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    // A file system without RENAME_NOREPLACE: a hard link fails on an
    // existing name just the same.
    if (::link(path.c_str(), aside.c_str()) == 0) {
      ::unlink(path.c_str());
      return reportMovedAside(path, aside);
    }
    if (errno != EEXIST) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace vindle
