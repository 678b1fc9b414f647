#include "storage/defaults_suite.h"

#include <sys/stat.h>

#include <cstdlib>

#include "support/files.h"
#include "support/system_log.h"

namespace vindle::storage {

namespace fs = std::filesystem;

DefaultsSuite::DefaultsSuite(std::string name, fs::path file) : name_(std::move(name)), file_(std::move(file)) {}

std::optional<fs::path> DefaultsSuite::defaultLocation(const std::string& name) {
  fs::path base;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    base = fs::path(home) / ".config";
  } else {
    return std::nullopt;
  }
  return base / "vindleproxy" / (name + ".plist");
}

PlistDict DefaultsSuite::storedLocked(bool fileLocked) const {
  auto stampOf = [&] {
    struct stat st {};
    FileStamp now;
    if (::lstat(file_.c_str(), &st) == 0) {
      now.inode = st.st_ino;
      now.size = st.st_size;
      now.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    }
    return now;
  };
  FileStamp now = stampOf();
  if (now == stamp_) return cache_;
  std::error_code error;
  auto bytes = readFileNoFollow(file_, error);
  auto dict = bytes ? parsePropertyListDictionary(*bytes) : std::nullopt;
  if (bytes && !dict) {
    // A suite file that is not a property list is set aside, never read as
    // empty and then replaced by the next change. Under the file lock, so a
    // good file another process has just written is never the one moved.
    FileLock fileLock;
    if (!fileLocked) fileLock = FileLock::acquire(lockPathFor(file_));
    bytes = readFileNoFollow(file_, error);
    dict = bytes ? parsePropertyListDictionary(*bytes) : std::nullopt;
    if (bytes && !dict) {
      if (auto aside = moveAsideUnreadable(file_)) {
        systemLog("com.tassowe.vindleproxy", "Storage", SystemLogLevel::error,
                  "DefaultsSuite: " + file_.filename().string() + " is not a property list; moved aside to " +
                      aside->filename().string());
      }
    }
    now = stampOf();
  }
  cache_ = dict ? std::move(*dict) : PlistDict{};
  stamp_ = now;
  return cache_;
}

std::optional<PlistValue> DefaultsSuite::object(const std::string& key) const {
  std::lock_guard lock(mutex_);
  PlistDict stored = storedLocked();
  if (auto it = stored.find(key); it != stored.end()) return it->second;
  if (auto it = registered_.find(key); it != registered_.end()) return it->second;
  return std::nullopt;
}

bool DefaultsSuite::update(const std::function<void(PlistDict&)>& change) {
  {
    std::lock_guard lock(mutex_);
    std::error_code error;
    fs::create_directories(file_.parent_path(), error);
    FileLock fileLock = FileLock::acquire(lockPathFor(file_));
    stamp_ = FileStamp{};  // force a fresh read under the file lock
    PlistDict stored = storedLocked(/*fileLocked=*/true);
    PlistDict before = stored;
    change(stored);
    if (stored == before) return true;
    if (auto refused = writeFileAtomically(file_, writePropertyListXML(stored), {.mode = 0600, .sync = true})) {
      // The next read takes the file again: the refused change is not kept.
      stamp_ = FileStamp{};
      systemLog("com.tassowe.vindleproxy", "Storage", SystemLogLevel::error,
                "DefaultsSuite: " + file_.filename().string() + " could not be written: " + refused.message());
      return false;
    }
    cache_ = std::move(stored);
    stamp_ = FileStamp{};
  }
  notify();
  return true;
}

bool DefaultsSuite::set(const std::string& key, PlistValue value) {
  return update([&](PlistDict& stored) { stored[key] = std::move(value); });
}

bool DefaultsSuite::remove(const std::string& key) {
  return update([&](PlistDict& stored) { stored.erase(key); });
}

void DefaultsSuite::registerDefaults(const PlistDict& defaults) {
  std::lock_guard lock(mutex_);
  for (const auto& [k, v] : defaults) registered_[k] = v;
}

void DefaultsSuite::unregisterDefault(const std::string& key) {
  std::lock_guard lock(mutex_);
  registered_.erase(key);
}

PlistDict DefaultsSuite::dictionaryRepresentation() const {
  std::lock_guard lock(mutex_);
  PlistDict merged = registered_;
  for (const auto& [k, v] : storedLocked()) merged[k] = v;
  return merged;
}

void DefaultsSuite::addObserver(Observer observer) {
  std::lock_guard lock(observersMutex_);
  observers_.push_back(std::make_shared<Observer>(std::move(observer)));
}

void DefaultsSuite::notify() {
  std::vector<std::shared_ptr<Observer>> copy;
  {
    std::lock_guard lock(observersMutex_);
    copy = observers_;
  }
  for (const auto& observer : copy) (*observer)();
}

}  // namespace vindle::storage
