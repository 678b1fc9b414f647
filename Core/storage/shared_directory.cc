#include "storage/shared_directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "support/files.h"
#include "support/process_role.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

std::mutex g_directoryMutex;
std::optional<fs::path> g_directory;

constexpr std::string_view kCredentialsName = "credentials.plist";

// Gives an opened item the scheme's mode, and the shared group when it has
// another. Only items this process owns are changed: a hard link to a file of
// someone else, or an item another user planted, keeps its mode.
bool applyScheme(int fd, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return false;
  if (S_ISREG(st.st_mode) && st.st_nlink > 1) return false;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return false;
  if (auto gid = SystemExtensionContainer::sharedGroup(); gid && st.st_gid != *gid) {
    (void)::fchown(fd, static_cast<uid_t>(-1), *gid);
  }
  mode_t mode = S_ISDIR(st.st_mode) ? SystemExtensionContainer::directoryMode : SystemExtensionContainer::fileMode;
  return ::fchmod(fd, mode) == 0;
}

bool fixOne(const fs::path& item) {
  std::error_code error;
  UniqueFd fd = openNoFollow(item, O_RDONLY | O_NONBLOCK, 0, error);
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  return applyScheme(fd.get(), st);
}

// The walk holds a descriptor for every directory on its way down and reaches
// each child relative to its parent's descriptor, never by a path: a folder
// that someone swaps for a symbolic link halfway through cannot lead the repair
// outside the tree, because a link is never opened (O_NOFOLLOW at every level)
// and what was opened is checked again through its descriptor.
constexpr int kMaxDepth = 32;

void normalizeChildren(int directory, int depth) {
  if (depth > kMaxDepth) return;
  int listing = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* stream = ::fdopendir(listing);
  if (!stream) {
    ::close(listing);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(stream)) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || name == kCredentialsName) continue;
    names.emplace_back(name);
  }
  ::closedir(stream);
  for (const auto& name : names) {
    struct stat st {};
    if (::fstatat(directory, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      UniqueFd child(::openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      struct stat opened {};
      // The item may have changed between the look and the open: only the
      // directory that was looked at is repaired and entered.
      if (!child || ::fstat(child.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
        continue;
      applyScheme(child.get(), opened);
      normalizeChildren(child.get(), depth + 1);
    } else if (S_ISREG(st.st_mode)) {
      UniqueFd file(::openat(directory, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY));
      struct stat opened {};
      if (!file || ::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
      applyScheme(file.get(), opened);
    }
  }
}

// The directory made when missing, given the scheme's mode where this user
// owns it; nullopt only when it is missing and cannot be made, with the
// errno of the failed call in `failure`.
std::optional<fs::path> ensureAt(const fs::path& directory, int& failure) {
  std::error_code error;
  if (!fs::exists(directory, error)) {
    fs::create_directories(directory, error);
    std::error_code looked;
    if (error && !fs::is_directory(directory, looked)) {
      failure = error.value();
      return std::nullopt;
    }
  }
  // The configured path itself may be a link an administrator set up; what
  // lies inside is never followed.
  int raw = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) {
    failure = errno;
    return fs::is_directory(directory, error) ? std::optional(directory) : std::nullopt;
  }
  UniqueFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid()) {
    if (auto gid = SystemExtensionContainer::sharedGroup(); gid && st.st_gid != *gid)
      (void)::fchown(fd.get(), static_cast<uid_t>(-1), *gid);
    if ((st.st_mode & 07777) != SystemExtensionContainer::directoryMode)
      (void)::fchmod(fd.get(), SystemExtensionContainer::directoryMode);
  }
  return directory;
}

}  // namespace

fs::path SystemExtensionContainer::directoryURL() {
  std::lock_guard lock(g_directoryMutex);
  if (!g_directory) {
    // The helper never takes its directory from the environment of whoever
    // started it: without setHelperDirectory it uses the fixed default.
    const char* env = isTunnelHelper() ? nullptr : std::getenv(std::string(installDirectoryEnvironmentKey).c_str());
    if (env != nullptr && *env != '\0') {
      g_directory = fs::path(env);
    } else {
      g_directory = fs::path(defaultDirectory);
    }
  }
  return *g_directory;
}

void SystemExtensionContainer::setHelperDirectory(const fs::path& directory) {
  std::lock_guard lock(g_directoryMutex);
  g_directory = directory;
}

void SystemExtensionContainer::resetForTesting() {
  std::lock_guard lock(g_directoryMutex);
  g_directory.reset();
}

bool SystemExtensionContainer::isRoot() { return isTunnelHelper(); }

std::optional<gid_t> SystemExtensionContainer::sharedGroup() {
  struct group grp {};
  struct group* result = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrnam_r(std::string(groupName).c_str(), &grp, buffer.data(), buffer.size(), &result) != 0 ||
      result == nullptr) {
    return std::nullopt;
  }
  return result->gr_gid;
}

std::optional<fs::path> SystemExtensionContainer::ensureDirectory() {
  int failure = 0;
  return ensureAt(directoryURL(), failure);
}

namespace {

std::string userName() {
  if (const struct passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(::geteuid());
}

std::string groupLabel(gid_t gid) {
  if (const struct group* gr = ::getgrgid(gid); gr != nullptr && gr->gr_name != nullptr) return gr->gr_name;
  return std::to_string(gid);
}

std::string ownerLabel(uid_t uid) {
  if (const struct passwd* pw = ::getpwuid(uid); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(uid);
}

bool inGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = ::getgroups(count, groups.data());
  for (int i = 0; i < count; ++i)
    if (groups[static_cast<size_t>(i)] == gid) return true;
  return false;
}

// The group's member list (/etc/group) names the user: it holds from the
// next login on.
bool listedIn(gid_t gid, const std::string& user) {
  const struct group* gr = ::getgrgid(gid);
  if (gr == nullptr || gr->gr_mem == nullptr) return false;
  for (char** member = gr->gr_mem; *member != nullptr; ++member)
    if (user == *member) return true;
  return false;
}

}  // namespace

std::optional<SharedDirectoryProblem> SystemExtensionContainer::accessProblem() {
  using Kind = SharedDirectoryProblem::Kind;
  fs::path directory = directoryURL();
  SharedDirectoryProblem problem;
  problem.directory = directory.string();
  problem.user = userName();
  int failure = 0;
  std::optional<fs::path> made = ensureAt(directory, failure);
  struct stat st {};
  int looked = ::stat(directory.c_str(), &st) == 0 ? 0 : errno;
  if (!made) {
    // A file (or anything else) in its place is no missing directory.
    problem.kind = looked == 0 && !S_ISDIR(st.st_mode) ? Kind::notADirectory : Kind::missing;
    problem.error = failure;
    return problem;
  }
  if (looked != 0 || !S_ISDIR(st.st_mode)) {
    problem.kind = Kind::notADirectory;
    problem.error = looked;
    return problem;
  }
  if (::faccessat(AT_FDCWD, directory.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0) return std::nullopt;
  problem.error = errno;
  problem.owner = ownerLabel(st.st_uid);
  problem.group = groupLabel(st.st_gid);
  problem.mode = static_cast<unsigned>(st.st_mode & 07777);
  std::optional<gid_t> shared = sharedGroup();
  if (!shared || st.st_gid != *shared) {
    problem.kind = Kind::notInSharedGroup;
  } else if (!inGroup(*shared)) {
    problem.kind = listedIn(*shared, problem.user) ? Kind::joinedSinceLogin : Kind::notAMember;
  } else {
    problem.kind = Kind::notOpen;
  }
  return problem;
}

std::optional<SharedDirectoryProblem> SystemExtensionContainer::writeProblem() {
  if (auto problem = accessProblem()) return problem;
  // A store's file is rewritten whole: below this much room a write of the
  // smallest list fails.
  constexpr unsigned long long kLowSpace = 256 * 1024;
  fs::path directory = directoryURL();
  struct statvfs vfs {};
  if (::statvfs(directory.c_str(), &vfs) != 0) return std::nullopt;
  unsigned long long room = static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize;
  bool noInodes = vfs.f_files > 0 && vfs.f_favail == 0;
  if (room >= kLowSpace && !noInodes) return std::nullopt;
  SharedDirectoryProblem full;
  full.kind = SharedDirectoryProblem::Kind::fileSystemFull;
  full.directory = directory.string();
  full.user = userName();
  full.roomBytes = room;
  full.noInodeLeft = noInodes;
  return full;
}

std::optional<fs::path> SystemExtensionContainer::preferencesURL() {
  auto directory = ensureDirectory();
  if (!directory) return std::nullopt;
  return *directory / "preferences.plist";
}

std::optional<fs::path> SystemExtensionContainer::credentialsURL() {
  auto directory = ensureDirectory();
  if (!directory) return std::nullopt;
  return *directory / kCredentialsName;
}

bool SystemExtensionContainer::fixPermissions(const fs::path& item) {
  if (!isRoot()) return false;
  if (item.filename() == kCredentialsName) return false;
  return fixOne(item);
}

void SystemExtensionContainer::normalizePermissions(const fs::path& directory) {
  if (!isRoot()) return;
  UniqueFd top(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!top) return;
  struct stat st {};
  if (::fstat(top.get(), &st) != 0) return;
  applyScheme(top.get(), st);
  normalizeChildren(top.get(), 0);
}

FileLock SystemExtensionContainer::lockSharedItem(const fs::path& item, bool exclusive) {
  fs::path lockPath = lockPathFor(item);
  std::error_code error;
  UniqueFd fd = openNoFollow(lockPath, O_RDWR | O_CREAT, fileMode, error);
  if (fd) {
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 0777) != fileMode) {
      (void)::fchmod(fd.get(), fileMode);
    }
  }
  return FileLock::acquire(lockPath, exclusive);
}

void SystemExtensionContainer::migrateFromAppGroup(std::string_view appGroupIdentifier) {
  (void)appGroupIdentifier;
  // No app-group container exists on Linux; earlier layouts are copied with
  // migrateFromDirectory by whoever knows where they lie.
}

void SystemExtensionContainer::migrateFromDirectory(const fs::path& container) {
  if (isRoot()) return;
  auto shared = ensureDirectory();
  if (!shared) return;
  std::error_code error;
  if (fs::exists(fs::symlink_status(*shared / "proxy-servers.json", error))) return;
  fs::directory_iterator it(container, error);
  if (error) return;
  for (const auto& child : it) {
    std::string name = child.path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    fs::path destination = *shared / name;
    if (fs::exists(fs::symlink_status(destination, error))) continue;
    if (child.is_symlink(error)) continue;
    std::error_code copyError;
    fs::copy(child.path(), destination, fs::copy_options::recursive, copyError);
    if (copyError) continue;
    std::error_code ignored;
    bool isDirectory = fs::is_directory(fs::symlink_status(destination, ignored));
    fs::permissions(destination, isDirectory ? fs::perms(directoryMode) : fs::perms(fileMode),
                    fs::perm_options::replace | fs::perm_options::nofollow, ignored);
  }
}

}  // namespace vindle::storage
