#pragma once

// The key-value store of scripts ($store, $persistentStore): string values in
// the shared defaults suite under "js_" followed by the script's key. Keys
// without the prefix are never read, changed or listed. The store is
// bounded: one entry (key and value) holds at most kMaxEntryBytes, all
// entries together kMaxTotalBytes in at most kMaxEntries, and the entries a
// script wrote last kMaxScriptBytes in at most kMaxScriptEntries; a write
// past a limit is refused and changes nothing. Who wrote each entry is kept
// beside them under kOwnersKey (outside the prefix).

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace vindle::storage {
class DefaultsSuite;
}

namespace vindle::scripting {

class ScriptPersistentStore {
 public:
  static constexpr const char* kPrefix = "js_";
  static constexpr std::size_t kMaxEntryBytes = 1u << 20;
  static constexpr std::size_t kMaxTotalBytes = 8u << 20;
  static constexpr std::size_t kMaxEntries = 1024;
  static constexpr std::size_t kMaxScriptBytes = 2u << 20;
  static constexpr std::size_t kMaxScriptEntries = 128;
  static constexpr const char* kOwnersKey = "script_store_owners";

  // notWritten: the suite's file could not be written; the entry stays as
  // it was.
  enum class WriteResult { written, badKey, entryTooLarge, scriptFull, storeFull, notWritten };

  // `suite` outlives the store; null keeps the values in memory only.
  explicit ScriptPersistentStore(storage::DefaultsSuite* suite) : suite_(suite) {}

  // Sets (value present) or removes (absent) the entry; false, changing
  // nothing, when the key is absent or empty, a limit would be passed or the
  // suite's file could not be written.
  bool write(const std::optional<std::string>& value, const std::optional<std::string>& key);
  // The same for the script `owner` (its path, as the host names it): the
  // entry counts towards that script's share from now on. The result says
  // which limit refused it.
  WriteResult write(const std::string& owner, const std::optional<std::string>& value,
                    const std::optional<std::string>& key);
  std::optional<std::string> read(const std::optional<std::string>& key);
  // Every prefixed entry holding a string, keyed without the prefix.
  std::map<std::string, std::string> all();
  // Removes every prefixed entry, whatever its value; false, keeping them,
  // when the suite's file could not be written.
  bool clear();

 private:
  storage::DefaultsSuite* suite_;
  std::mutex lock_;
  std::map<std::string, std::string> memory_;
  std::map<std::string, std::string> memoryOwners_;  // stored key -> script
};

}  // namespace vindle::scripting
