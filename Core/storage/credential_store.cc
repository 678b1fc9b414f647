#include "storage/credential_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "storage/file_logger.h"
#include "storage/property_list.h"
#include "storage/shared_directory.h"
#include "support/files.h"
#include "support/system_log.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy";
constexpr std::string_view kCategory = "keychain";

enum class FileState { missing, ok, refused, malformed };

struct ReadResult {
  FileState state = FileState::missing;
  CredentialItems items;
  uid_t owner = 0;
  gid_t group = 0;
};

void warn(const std::string& message) {
  systemLog(kSubsystem, kCategory, SystemLogLevel::error, message);
  FileLogger::shared().log(message, "WARNING");
}

std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

ReadResult readFile(const fs::path& path) {
  ReadResult result;
  std::error_code error;
  UniqueFd fd = openNoFollow(path, O_RDONLY, 0, error);
  if (!fd) {
    result.state = error == std::errc::no_such_file_or_directory ? FileState::missing : FileState::refused;
    if (result.state == FileState::refused) warn("KeychainStore: credentials.plist cannot be opened: " + error.message());
    return result;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    result.state = FileState::refused;
    return result;
  }
  result.owner = st.st_uid;
  result.group = st.st_gid;
  bool foreign = !SystemExtensionContainer::isRoot() && st.st_uid != ::geteuid();
  // The application's own file with a loose mode (a copy or an editor kept
  // the bits of another file) is closed again and used; anything else is
  // refused.
  bool ownLoose = !foreign && !SystemExtensionContainer::isRoot() && (st.st_mode & 077) != 0 &&
                  st.st_uid == ::geteuid() && st.st_nlink == 1;
  if (ownLoose) {
    if (::fchmod(fd.get(), 0600) == 0) {
      warn("KeychainStore: credentials.plist had mode " + octal(st.st_mode & 07777) + "; set to 0600");
      st.st_mode = (st.st_mode & ~07777) | 0600;
    }
  }
  if ((st.st_mode & 077) != 0 || foreign) {
    warn("KeychainStore: refusing credentials.plist: it must be mode 0600 and belong to the user");
    result.state = FileState::refused;
    return result;
  }
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.state = FileState::refused;
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  // The form this store writes is read straight; any other through the
  // general reader.
  if (auto items = readDataDictionaryXML(bytes)) {
    result.items = std::move(*items);
    result.state = FileState::ok;
    return result;
  }
  auto dict = parsePropertyListDictionary(bytes);
  if (!dict) {
    result.state = FileState::malformed;
    return result;
  }
  for (auto& [key, value] : *dict) {
    auto data = value.get<PlistData>();
    if (!data) {
      result.state = FileState::malformed;
      result.items.clear();
      return result;
    }
    result.items.emplace(key, data->bytes);
  }
  result.state = FileState::ok;
  return result;
}

// Writes the file atomically with mode 0600 and the given owner.
bool writeFile(const fs::path& path, const CredentialItems& items, std::optional<std::pair<uid_t, gid_t>> owner) {
  return !writeFileAtomically(path, writeDataDictionaryXML(items), {.mode = 0600, .sync = true, .owner = owner});
}

void moveAside(const fs::path& path) {
  if (auto aside = moveAsideUnreadable(path)) {
    warn("KeychainStore: credentials.plist could not be read; moved aside to " + aside->filename().string());
  }
}

}  // namespace

std::mutex& credentialsFileLock() {
  static std::mutex* lock = new std::mutex;
  return *lock;
}

KeychainStore& KeychainStore::shared() {
  static KeychainStore* store = new KeychainStore("com.tassowe.vindleproxy", "group.com.tassowe.vindleproxy");
  return *store;
}

KeychainStore::KeychainStore(std::string service, std::optional<std::string> accessGroup)
    : service_(std::move(service)), accessGroup_(std::move(accessGroup)) {}

CredentialItems KeychainStore::readCredentialsFile() {
  auto path = SystemExtensionContainer::credentialsURL();
  if (!path) return {};
  return readFile(*path).items;
}

CredentialWrite KeychainStore::writeCredentialsFile(const CredentialItems& items) {
  return updateCredentialsFile([&](CredentialItems& stored) {
    stored = items;
    return true;
  });
}

CredentialWrite KeychainStore::updateCredentialsFile(const std::function<bool(CredentialItems&)>& change) {
  auto path = SystemExtensionContainer::credentialsURL();
  if (!path) return CredentialWrite::failed;
  FileLock fileLock = SystemExtensionContainer::lockSharedItem(*path);
  ReadResult current = readFile(*path);
  std::optional<std::pair<uid_t, gid_t>> owner;
  switch (current.state) {
    case FileState::refused:
      return CredentialWrite::refused;  // never write through a file we do not trust
    case FileState::malformed:
      if (SystemExtensionContainer::isRoot()) return CredentialWrite::refused;
      moveAside(*path);
      current.items.clear();
      break;
    case FileState::missing:
      // Only the application creates the file: one made by the helper would
      // belong to root and be unreadable for the user.
      if (SystemExtensionContainer::isRoot()) {
        warn("KeychainStore: credentials.plist does not exist; the tunnel helper does not create it");
        return CredentialWrite::refused;
      }
      break;
    case FileState::ok:
      if (SystemExtensionContainer::isRoot()) owner = std::make_pair(current.owner, current.group);
      break;
  }
  if (!change(current.items)) return CredentialWrite::unchanged;
  if (!writeFile(*path, current.items, owner)) {
    warn("KeychainStore: credentials.plist could not be written");
    return CredentialWrite::failed;
  }
  return CredentialWrite::written;
}

std::optional<std::string> KeychainStore::data(std::string_view key) {
  std::lock_guard guard(credentialsFileLock());
  CredentialItems items = readCredentialsFile();
  auto it = items.find(std::string(key));
  if (it == items.end()) return std::nullopt;
  return it->second;
}

bool KeychainStore::setData(std::string_view data, std::string_view key) {
  std::lock_guard guard(credentialsFileLock());
  const CredentialWrite write = updateCredentialsFile([&](CredentialItems& items) {
    items[std::string(key)] = std::string(data);
    return true;
  });
  return write == CredentialWrite::written || write == CredentialWrite::unchanged;
}

bool KeychainStore::removeData(std::string_view key) {
  std::lock_guard guard(credentialsFileLock());
  const CredentialWrite write = updateCredentialsFile([&](CredentialItems& items) {
    items.erase(std::string(key));
    return true;
  });
  return write == CredentialWrite::written || write == CredentialWrite::unchanged;
}

void KeychainStore::migrateKeychainItems(const std::vector<std::string>& keys) {
  std::lock_guard guard(credentialsFileLock());
  if (SystemExtensionContainer::isRoot()) return;
  auto path = SystemExtensionContainer::credentialsURL();
  if (!path) return;
  std::error_code error;
  if (fs::exists(fs::symlink_status(*path, error))) return;
  CredentialItems found;
  for (const auto& key : keys) {
    if (auto bytes = keychainLookup(key)) found.emplace(key, *bytes);
  }
  updateCredentialsFile([&](CredentialItems& items) {
    if (!items.empty()) return false;  // created meanwhile by another process
    items = found;
    return true;
  });
}

std::optional<std::string> KeychainStore::keychainLookup(std::string_view key) {
  (void)key;
  std::lock_guard guard(lock_);
  // No login keychain holds items of this program on Linux.
  keychainUnavailable_ = true;
  return std::nullopt;
}

}  // namespace vindle::storage
