#include "storage/settings_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "storage/file_logger.h"
#include "storage/shared_directory.h"
#include "support/files.h"
#include "support/system_log.h"

namespace vindle::storage {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy";
constexpr std::string_view kCategory = "Storage";

bool isAllowedScalar(char32_t c) {
  if (c == '-' || c == '_' || c == '.') return true;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // Letters, marks and digits of other scripts: any scalar beyond ASCII that is
  // not a space, punctuation or symbol of the Latin-1 block or a control.
  if (c < 0x80) return false;
  if (c < 0xC0) return c == 0xAA || c == 0xB2 || c == 0xB3 || c == 0xB5 || c == 0xB9 || c == 0xBA ||
                       (c >= 0xBC && c <= 0xBE);
  if (c == 0xD7 || c == 0xF7) return false;
  if (c >= 0x2000 && c <= 0x2BFF) return false;   // punctuation, symbols, arrows
  if (c >= 0x3000 && c <= 0x303F) return false;   // CJK punctuation
  if (c >= 0xE000 && c <= 0xF8FF) return false;   // private use
  if (c >= 0xFE30 && c <= 0xFE4F) return false;
  if (c >= 0xFF00 && c <= 0xFF0F) return false;
  return true;
}

// Decodes one UTF-8 scalar; invalid bytes come out as U+FFFD, one byte each.
char32_t nextScalar(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + static_cast<size_t>(len) > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < len; ++k) {
    auto cb = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += static_cast<size_t>(len);
  return c;
}

}  // namespace

AppGroupStore& AppGroupStore::shared() {
  static AppGroupStore* store = new AppGroupStore(std::string(appGroupID), std::nullopt);
  return *store;
}

AppGroupStore::AppGroupStore(std::string appGroupIdentifier, std::optional<fs::path> baseDirectoryURL,
                             std::optional<fs::path> suiteFile)
    : appGroupIdentifier_(std::move(appGroupIdentifier)),
      baseDirectoryURL_(std::move(baseDirectoryURL)),
      alive_(std::make_shared<bool>(true)) {
  if (!suiteFile) suiteFile = DefaultsSuite::defaultLocation(appGroupIdentifier_);
  if (suiteFile) defaults_ = std::make_unique<DefaultsSuite>(appGroupIdentifier_, *suiteFile);

  // Import the snapshot the application mirrors, as registered defaults.
  if (auto snapshot = preferencesFileURL(); snapshot && defaults_) {
    std::error_code error;
    if (auto bytes = readFileNoFollow(*snapshot, error)) {
      if (auto dict = parsePropertyListDictionary(*bytes)) defaults_->registerDefaults(*dict);
    }
  }

  if (defaults_) {
    systemLog(kSubsystem, kCategory, SystemLogLevel::debug,
              "AppGroupStore: Initialized with suite '" + appGroupIdentifier_ + "'");
  } else {
    std::string message = "AppGroupStore: Failed to create UserDefaults for suite '" + appGroupIdentifier_ +
                          "'. Check entitlements.";
    systemLog(kSubsystem, kCategory, SystemLogLevel::error, message);
    FileLogger::shared().log(message, "ERROR");
  }
  startPreferencesMirror();
}

AppGroupStore::~AppGroupStore() { *alive_ = false; }

std::optional<fs::path> AppGroupStore::preferencesFileURL() const {
  if (baseDirectoryURL_) {
    std::error_code error;
    fs::create_directories(*baseDirectoryURL_, error);
    return *baseDirectoryURL_ / "preferences.plist";
  }
  return SystemExtensionContainer::preferencesURL();
}

void AppGroupStore::startPreferencesMirror() {
  if (SystemExtensionContainer::isRoot() || !defaults_ || observing_) return;
  SystemExtensionContainer::migrateFromAppGroup(appGroupIdentifier_);
  writePreferencesSnapshot();
  std::weak_ptr<bool> alive = alive_;
  defaults_->addObserver([this, alive] {
    auto strong = alive.lock();
    if (strong && *strong) writePreferencesSnapshot();
  });
  observing_ = true;
}

void AppGroupStore::writePreferencesSnapshot() const {
  if (!defaults_) return;
  auto location = preferencesFileURL();
  if (!location) return;
  PlistDict kept;
  for (auto& [key, value] : defaults_->dictionaryRepresentation()) {
    if (key.starts_with("NS") || key.starts_with("Apple") || key.starts_with("com.apple.")) continue;
    kept.emplace(key, value);
  }
  (void)writeFileAtomically(*location, writePropertyListXML(kept),
                            {.mode = SystemExtensionContainer::fileMode, .sync = true});
}

std::optional<fs::path> AppGroupStore::storeDirectory() const {
  if (baseDirectoryURL_) return baseDirectoryURL_;
  return SystemExtensionContainer::ensureDirectory();
}

std::string AppGroupStore::fileName(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 5);
  size_t i = 0;
  while (i < key.size()) {
    size_t start = i;
    char32_t c = nextScalar(key, i);
    if (c != 0xFFFD && isAllowedScalar(c)) {
      out.append(key.substr(start, i - start));
    } else {
      out.push_back('_');
    }
  }
  out += ".json";
  return out;
}

std::optional<fs::path> AppGroupStore::fileURL(std::string_view key) const {
  auto directory = storeDirectory();
  if (!directory) return std::nullopt;
  return *directory / fileName(key);
}

bool AppGroupStore::ensureStoreDirectory() const {
  auto directory = storeDirectory();
  if (!directory) return false;
  std::error_code error;
  fs::create_directories(*directory, error);
  if (!fs::is_directory(*directory, error)) return false;
  SystemExtensionContainer::fixPermissions(*directory);
  // The first write of this process clears what writes of a killed one left.
  std::call_once(temporariesSwept_, [&] {
    std::size_t swept = removeStaleTemporaries(*directory) + removeStaleTemporaries(*directory / "Profiles");
    if (swept > 0)
      systemLog(kSubsystem, kCategory, SystemLogLevel::info,
                "AppGroupStore: removed " + std::to_string(swept) + " unfinished temporary files");
  });
  return true;
}

std::optional<Json> AppGroupStore::load(std::string_view key) const { return loadMembers(key, std::nullopt); }

std::optional<Json> AppGroupStore::loadMembers(std::string_view key,
                                               const std::optional<std::vector<std::string_view>>& members) const {
  return loadParsed(key, [&](std::string_view bytes, std::string* reason) {
    return members ? parseJSONMembers(bytes, *members, reason) : parseJSON(bytes, reason);
  });
}

std::optional<Json> AppGroupStore::loadWithout(std::string_view key, std::string_view outer,
                                               std::string_view inner) const {
  return loadParsed(key, [&](std::string_view bytes, std::string* reason) {
    return parseJSONWithout(bytes, outer, inner, reason);
  });
}

std::optional<std::string> AppGroupStore::readStoredBytes(std::string_view key) const {
  auto location = fileURL(key);
  if (!location) return std::nullopt;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*location, error))) return std::nullopt;
  std::lock_guard guard(lock_);
  return readFileNoFollow(*location, error);
}

std::optional<Json> AppGroupStore::loadParsed(
    std::string_view key, const std::function<std::optional<Json>(std::string_view, std::string*)>& parse) const {
  auto bytes = readStoredBytes(key);
  if (!bytes) return std::nullopt;
  std::string reason;
  auto value = parse(*bytes, &reason);
  if (!value) {
    moveAside(key, "not JSON: " + reason);
    return std::nullopt;
  }
  return value;
}

bool AppGroupStore::save(const Json& value, std::string_view key) const {
  std::string bytes;
  try {
    bytes = writeJSON(value, kStoredJSON);
  } catch (const JSONEncodingError&) {
    return false;
  }
  return saveText(bytes, key);
}

bool AppGroupStore::saveText(std::string_view bytes, std::string_view key) const {
  auto location = fileURL(key);
  if (!location || !ensureStoreDirectory()) return false;
  std::lock_guard guard(lock_);
  if (writeFileAtomically(*location, bytes, {.mode = SystemExtensionContainer::fileMode, .sync = true})) return false;
  SystemExtensionContainer::fixPermissions(*location);
  return true;
}

std::optional<Uuid> AppGroupStore::loadID(std::string_view key) const {
  auto json = load(key);
  if (!json || !json->is_string()) return std::nullopt;
  return Uuid::parse(json->get<std::string>());
}

bool AppGroupStore::saveID(std::string_view key, const std::optional<Uuid>& id) const {
  if (id) return save(Json(id->string()), key);
  return removeValue(key);
}

bool AppGroupStore::removeValue(std::string_view key) const {
  auto location = fileURL(key);
  if (!location) return true;
  std::error_code error;
  if (!fs::exists(fs::symlink_status(*location, error))) return true;
  std::lock_guard guard(lock_);
  fs::remove(*location, error);
  return !error;
}

std::optional<fs::path> AppGroupStore::moveAside(std::string_view key, std::string_view reason) const {
  auto location = fileURL(key);
  if (!location) return std::nullopt;
  std::optional<fs::path> moved;
  {
    std::lock_guard guard(lock_);
    moved = moveAsideUnreadable(*location);
  }
  if (!moved) return std::nullopt;
  const fs::path& aside = *moved;
  std::string message = "AppGroupStore: stored value '" + std::string(key) + "' could not be read (" +
                        std::string(reason) + "); moved aside to " + aside.filename().string();
  systemLog(kSubsystem, kCategory, SystemLogLevel::error, message);
  FileLogger::shared().log(message, "WARNING");
  return aside;
}

FileLock AppGroupStore::lockForUpdate(std::string_view key) const {
  auto location = fileURL(key);
  if (!location || !ensureStoreDirectory()) return FileLock();
  return SystemExtensionContainer::lockSharedItem(*location);
}

}  // namespace vindle::storage
