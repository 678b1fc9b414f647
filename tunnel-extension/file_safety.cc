#include "file_safety.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace vindle::tunnel {

std::optional<gid_t> lookupGroup(std::string_view name) {
  std::string copy(name);
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  while (getgrnam_r(copy.c_str(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 22)) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found) return std::nullopt;
  return found->gr_gid;
}

namespace {

std::error_code checkFile(const std::filesystem::path& path, std::optional<uid_t> alsoOwner, std::string* reason) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::error_code(errno, std::system_category());
  auto refuse = [&](const char* why) {
    if (reason) *reason = why;
    return std::make_error_code(std::errc::permission_denied);
  };
  if (S_ISLNK(info.st_mode)) return refuse("is a symbolic link");
  if (!S_ISREG(info.st_mode)) return refuse("is not a regular file");
  if (info.st_uid != 0 && info.st_uid != ::geteuid() && info.st_uid != alsoOwner) return refuse("is owned by another user");
  if (info.st_mode & S_IWOTH) return refuse("is writable by others");
  if ((info.st_mode & S_IWGRP) && info.st_gid != 0) return refuse("is writable by its group");
  return {};
}

}  // namespace

std::error_code checkConfigurationFile(const std::filesystem::path& path, std::string* reason) {
  return checkFile(path, std::nullopt, reason);
}

std::error_code checkStateFile(const std::filesystem::path& path, std::string* reason) {
  std::optional<uid_t> directoryOwner;
  struct stat directory {};
  if (::lstat(path.parent_path().c_str(), &directory) == 0 && S_ISDIR(directory.st_mode) &&
      !(directory.st_mode & S_IWOTH))
    directoryOwner = directory.st_uid;
  return checkFile(path, directoryOwner, reason);
}

}  // namespace vindle::tunnel
