#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "storage/property_list.h"

namespace vindle::storage {

// A named settings suite kept in one property-list file of the user
// ("<config>/vindleproxy/<name>.plist"), with registered defaults layered under
// the stored values and in-process change observers.
//
// Every change is a read-modify-write of the file under an advisory lock on a
// sidecar lock file, so the application and the command line writing at once
// lose no update. Reads use the file's current content (re-read when it changed).
// A file that is not a property list is moved aside ("<name>.unreadable-<time>")
// and the suite starts empty, so no change ever writes over it.
class DefaultsSuite {
 public:
  using Observer = std::function<void()>;

  // `file` is where the suite lives; see defaultLocation().
  DefaultsSuite(std::string name, std::filesystem::path file);

  // "${XDG_CONFIG_HOME:-$HOME/.config}/vindleproxy/<name>.plist"; nullopt when
  // neither variable is set (the suite is then refused).
  static std::optional<std::filesystem::path> defaultLocation(const std::string& name);

  const std::string& name() const { return name_; }
  const std::filesystem::path& file() const { return file_; }

  // The stored value, else the registered one.
  std::optional<PlistValue> object(const std::string& key) const;
  // Each change is true when the file holds its result (also when nothing
  // changed) and false when the file could not be written: the suite then
  // keeps what the file holds and no observer runs.
  [[nodiscard]] bool set(const std::string& key, PlistValue value);
  [[nodiscard]] bool remove(const std::string& key);
  // Both in one locked change (used where two keys move together).
  [[nodiscard]] bool update(const std::function<void(PlistDict& stored)>& change);

  void registerDefaults(const PlistDict& defaults);
  // Forgets one registered value: the key then reads as absent unless stored.
  void unregisterDefault(const std::string& key);
  // Registered values overlaid by stored values.
  PlistDict dictionaryRepresentation() const;

  // Runs synchronously on the changing thread after each change.
  void addObserver(Observer observer);

 private:
  // mutex_ held; `fileLocked` when the caller also holds the file's lock.
  PlistDict storedLocked(bool fileLocked = false) const;
  void notify();

  std::string name_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  mutable PlistDict cache_;
  mutable struct FileStamp {
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t mtimeNs = -1;
    bool operator==(const FileStamp&) const = default;
  } stamp_;
  PlistDict registered_;
  std::mutex observersMutex_;
  std::vector<std::shared_ptr<Observer>> observers_;
};

}  // namespace vindle::storage
