#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/app_configuration.h"
#include "model/json_coding.h"
#include "storage/settings_store.h"
#include "support/clock.h"
#include "support/date.h"
#include "support/locked_callback.h"
#include "support/uuid.h"

namespace vindle::storage {

// One stored configuration document.
struct ConfigEntry {
  Uuid id;
  std::string name;
  AppConfiguration configuration;
  Date timestamp;
  bool isDefault = false;
  std::optional<std::string> sourceURL;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  // Requires "id", "name", "configuration", "timestamp" and "isDefault".
  static ConfigEntry decode(const Json& object, std::string_view path, DateStrategy dates);
  static ConfigEntry fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601) {
    return decode(object, {}, dates);
  }
  friend bool operator==(const ConfigEntry& a, const ConfigEntry& b);
};

// The general settings of a new configuration.
GeneralSettings defaultGeneralSettings();
// The configuration of the built-in "default.conf" entry: default general
// settings and the six built-in rules.
AppConfiguration defaultConfiguration();

// The user's configuration documents with the active ("active-config-id")
// and default ("default-config-id") pointers, kept as JSON values of the
// settings store: the list ("config-entries", in ascending time-stamp order)
// holds each entry without its configuration, which lives in a value of its
// own ("config-entry-<ID>", its rules apart in "config-entry-<ID>-rules"),
// read only when asked for. An entry's two files change together: a save
// that fails or is killed leaves either the old pair or the new one. A list
// written in the
// earlier form (whole entries) reads as it stands and is rewritten one file
// per entry by the application.
//
// Every change of the list is one read-modify-write held under the
// repository's lock and an advisory lock on the list's file, so two writers in
// this process or in the other one never lose each other's change. At most one
// stored entry carries `isDefault`: the one named by "default-config-id".
class ConfigRepository {
 public:
  static constexpr std::string_view kEntriesKey = "config-entries";
  static constexpr std::string_view kEntryKeyPrefix = "config-entry-";
  static constexpr std::string_view kActiveKey = "active-config-id";
  static constexpr std::string_view kDefaultKey = "default-config-id";
  static constexpr std::string_view kDefaultEntryName = "default.conf";
  // The credential file's item of an entry's whole source URL (it may carry
  // a token); the entries keep its scheme and host only.
  static constexpr std::string_view kSourceURLCredentialPrefix = "config-source-url-";

  static ConfigRepository& shared();
  explicit ConfigRepository(AppGroupStore& store, const Clock& clock = systemClock());
  ConfigRepository(const ConfigRepository&) = delete;
  ConfigRepository& operator=(const ConfigRepository&) = delete;

  // Every entry whole.
  std::vector<ConfigEntry> entries();
  // Every entry without its configuration (default-constructed): the list
  // alone is read.
  std::vector<ConfigEntry> entryHeads();
  // One entry whole; nullopt when not stored.
  std::optional<ConfigEntry> entry(const Uuid& id);
  // The same without its rules (left empty): the rest of its configuration
  // is read, a long rule list is read past without being built.
  std::optional<ConfigEntry> entryWithoutRules(const Uuid& id);
  std::optional<Uuid> activeConfigID() const;
  std::optional<Uuid> defaultConfigID() const;
  // The writes give true when the change reached the shared directory. A
  // list that could not be written leaves the pointers as they were.
  bool setActiveConfigID(std::optional<Uuid> id);
  bool setDefaultConfigID(std::optional<Uuid> id);

  bool saveEntry(const ConfigEntry& entry);
  bool addEntry(const ConfigEntry& entry);
  bool deleteEntry(const Uuid& id);
  // The stored "default.conf" entry, made (default and active) when missing;
  // nullopt when it was missing and could not be stored.
  std::optional<ConfigEntry> ensureDefaultEntryStored();
  // The same, the entry made in memory alone when it cannot be stored.
  ConfigEntry ensureDefaultEntry();
  // Flags, sorts and writes `list`, then writes the decided default pointer.
  bool persistEntries(std::vector<ConfigEntry> list, std::optional<Uuid> defaultID);

  // Called after every write of the list (the library sync's push request).
  void setPushRequester(std::function<void()> requester);

  AppGroupStore& store() { return store_; }
  std::mutex& lock() { return lock_; }
  // The stored list as read under lock(); empty when absent or unreadable.
  std::vector<ConfigEntry> loadEntriesLocked();

 private:
  enum class Load { heads, whole };
  struct StoredList {
    std::vector<ConfigEntry> heads;  // whole when loaded so
    bool inlineConfigurations = false;  // the earlier form
    bool unmovedURLs = false;           // whole source URLs still in the list
  };
  // nullopt when the stored list does not decode (then set aside).
  std::optional<StoredList> loadListLocked(Load load);
  bool loadConfigurationLocked(ConfigEntry& entry, bool withRules = true);
  // The rules that go with settings naming `generation`; nullopt when not found.
  std::optional<Json> loadRulesLocked(const Uuid& id, const std::optional<std::string>& generation);
  std::optional<std::filesystem::path> nextRulesURL(const Uuid& id, std::string_view generation) const;
  std::optional<ConfigEntry> readEntry(const Uuid& id, bool withRules);
  std::vector<ConfigEntry> read(Load load);
  std::optional<std::vector<ConfigEntry>> headsForUpdateLocked(std::vector<ConfigEntry>& whole);
  // Writes the configurations of `whole`, then the list of `heads`.
  bool writeListLocked(const std::vector<ConfigEntry>& heads, const std::vector<ConfigEntry>& whole);
  // Writes an entry's settings and rules files, both or neither.
  bool writeConfigurationLocked(const ConfigEntry& entry);
  // Removes the rules an entry's saves left under their first name, but `kept`'s.
  void removeNextRulesLocked(const Uuid& id, std::optional<std::string_view> kept);
  // Puts rules left under their first name in place when the settings name
  // them, else removes them when `old`.
  void settleNextRulesLocked(const std::filesystem::path& next, const Uuid& id, std::string_view generation, bool old);
  void removeUnlistedLocked(const std::vector<ConfigEntry>& heads);
  // Flags, sorts and writes the list with the configurations of `changed`,
  // then the decided default pointer.
  bool persistLocked(std::vector<ConfigEntry> heads, std::optional<Uuid> defaultID,
                     const std::vector<ConfigEntry>& changed);

  AppGroupStore& store_;
  const Clock& clock_;
  std::mutex lock_;
  LockedCallback<> pushRequester_;
};

}  // namespace vindle::storage
