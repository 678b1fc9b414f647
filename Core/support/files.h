#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "support/unique_fd.h"

namespace vindle {

// File primitives shared by every store. Nothing here follows a symbolic link at
// the last path component: the shared directory is written by two identities and
// a planted link must never redirect a write or a read.

// Opens `path` with O_NOFOLLOW | O_CLOEXEC added to `flags`.
UniqueFd openNoFollow(const std::filesystem::path& path, int flags, mode_t mode, std::error_code& error);

// Reads a whole regular file without following a link. Absent or unreadable gives
// nullopt with `error` set (ENOENT for a missing file).
std::optional<std::string> readFileNoFollow(const std::filesystem::path& path, std::error_code& error);

struct AtomicWriteOptions {
  mode_t mode = 0644;
  bool sync = true;  // fsync the file and its directory
  // The new file's owner and group, given before it takes the path.
  std::optional<std::pair<uid_t, gid_t>> owner = std::nullopt;
};

// Replaces `path` with `data` so that readers see either the old or the new
// content, never a mix: a temporary file in the same directory is written,
// flushed and renamed over the target. On failure the target is untouched and
// the temporary file removed.
std::error_code writeFileAtomically(const std::filesystem::path& path, std::string_view data,
                                    AtomicWriteOptions options = {});

// Removes the temporary files writeFileAtomically leaves when its process is
// killed mid-write (".<name>.tmp-XXXXXX") from `directory`, once they are
// older than `age` (a younger one may be another process's write in
// progress). Gives how many went.
std::size_t removeStaleTemporaries(const std::filesystem::path& directory,
                                   std::chrono::seconds age = std::chrono::seconds(120));

// Writes all of `data`, retrying short writes and EINTR.
std::error_code writeAll(int fd, std::string_view data);

// An advisory whole-file lock (flock) on a sidecar lock file, held for the
// lifetime of the object. Coordinates read-modify-write sequences between the
// application and the helper.
class FileLock {
 public:
  FileLock() = default;
  // Blocks until the lock is held. The lock file is created (mode 0660) if missing.
  static FileLock acquire(const std::filesystem::path& lockPath, bool exclusive, std::error_code& error);
  static FileLock acquire(const std::filesystem::path& lockPath, bool exclusive = true) {
    std::error_code ignored;
    return acquire(lockPath, exclusive, ignored);
  }
  bool held() const { return fd_.valid(); }
  void release();

 private:
  UniqueFd fd_;
};

// Renames a file that could not be read to "<name>.unreadable-<UTC stamp>" in the
// same directory, so that nothing is lost and a fresh file can take its place.
// Gives the new path, or nullopt when the rename failed.
std::optional<std::filesystem::path> moveAsideUnreadable(const std::filesystem::path& path);

// Called after each file moveAsideUnreadable set aside, with the old and the
// new path; the command line uses it to say so on its error output. Set once
// at start-up; none by default.
using MovedAsideObserver = void (*)(const std::filesystem::path& original, const std::filesystem::path& aside);
void setMovedAsideObserver(MovedAsideObserver observer);

// The sidecar lock file that guards `path`: "<dir>/.<name>.lock".
std::filesystem::path lockPathFor(const std::filesystem::path& path);

namespace testing_hooks {
// Called after the temporary file is written and flushed, right before rename.
// Tests use it to simulate a crash at the worst moment.
extern void (*beforeAtomicRename)(const std::filesystem::path& tempPath);
}  // namespace testing_hooks

}  // namespace vindle
