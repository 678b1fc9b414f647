#pragma once

// The process's GeoIP lookups: a country reader over "Country.mmdb" and an
// ASN reader over "ASN.mmdb", each taken from the GeoIP folder of the shared
// store when an updated copy is there and otherwise from the packaged data
// folder. A reload opens new readers and swaps the shared pointers, so
// lookups already running finish on the old mapping and lookups run in
// parallel without holding the service's lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geoip/geoip_reader.h"

namespace vindle::geoip {

enum class GeoIPDatabaseSource { bundled, updated, missing };
std::string_view sourceName(GeoIPDatabaseSource source);

struct GeoIPDatabaseInfo {
  std::string databaseType = "Not loaded";
  std::optional<std::int64_t> buildDate;  // seconds since 1970; absent for an epoch below 1
  std::int64_t nodeCount = 0;
  std::int64_t ipVersion = 0;
  std::int64_t recordSize = 0;
  std::int64_t fileSizeBytes = 0;
  GeoIPDatabaseSource source = GeoIPDatabaseSource::missing;

  static GeoIPDatabaseInfo notLoaded() { return {}; }
  // The description of a file: its metadata when `reader` is open, "Unknown"
  // with the real size when it is not.
  static GeoIPDatabaseInfo read(const GeoIPReader* reader, const std::filesystem::path& path,
                                GeoIPDatabaseSource source);
  bool operator==(const GeoIPDatabaseInfo&) const = default;
};

// A metadata number as an integer: integers as they are, decimal texts
// parsed, anything else 0.
std::int64_t integerValue(const nlohmann::json* value);

// The flag emoji of a two-letter code ("" for "").
std::string countryFlagEmoji(std::string_view code);

struct GeoIPPaths {
  std::optional<std::filesystem::path> databaseDirectory;  // the store's "GeoIP" folder
  std::optional<std::filesystem::path> bundledDirectory;   // the packaged copies
};

// The product's folders: <store>/GeoIP and the data folder set at build time
// (VINDLE_GEOIP_BUNDLED_DIR overrides it for packaging checks).
GeoIPPaths defaultGeoIPPaths();

class GeoIPManager {
 public:
  static constexpr std::string_view kCountryFileName = "Country.mmdb";
  static constexpr std::string_view kASNFileName = "ASN.mmdb";
  static constexpr std::string_view kSelfTestAddress = "1.1.1.1";
  static constexpr size_t kLoggedFlagLimit = 1024;

  using FileLog = std::function<void(const std::string& line)>;

  // Loads the databases at once.
  explicit GeoIPManager(GeoIPPaths paths, FileLog fileLog = {});

  std::pair<std::optional<std::filesystem::path>, GeoIPDatabaseSource> resolveDatabasePath(
      std::string_view fileName) const;
  const GeoIPPaths& paths() const { return paths_; }

  void reload();
  // Opens the given files instead of the resolved ones (as bundled copies).
  void load(const std::filesystem::path& countryPath, const std::optional<std::filesystem::path>& asnPath);

  GeoIPDatabaseInfo countryDatabaseInfo() const;
  GeoIPDatabaseInfo asnDatabaseInfo() const;
  std::string selfTestText() const;

  std::optional<std::string> countryCode(const std::string& address) const;
  std::optional<std::string> asnOrganization(const std::string& address) const;
  std::optional<std::int64_t> asnNumber(const std::string& address) const;
  std::optional<std::string> flagForHost(const std::string& address);

  void resetCountryMap();

 private:
  std::shared_ptr<GeoIPReader> countryReader() const;
  // The country reader through a per-thread copy that is renewed only after
  // a reload: no shared reference count is touched on the hot path. Valid
  // until this thread's next call.
  const GeoIPReader* cachedCountryReader() const;
  std::shared_ptr<GeoIPReader> asnReader() const;
  std::optional<std::string> fallbackCountry(const std::string& address) const;
  void logFlagOnce(const std::string& address, const std::string& code, const std::string& flag);

  GeoIPPaths paths_;
  FileLog fileLog_;
  mutable std::mutex mutex_;
  // Swapped whole by a reload; lookups take a reference without the lock.
  std::atomic<std::shared_ptr<GeoIPReader>> countryDB_;
  std::atomic<std::shared_ptr<GeoIPReader>> asnDB_;
  std::atomic<std::uint64_t> generation_{0};  // raised by every swap
  const std::uint64_t instance_;              // tells managers apart in per-thread copies
  GeoIPDatabaseInfo countryInfo_;
  GeoIPDatabaseInfo asnInfo_;
  std::string selfTest_ = "no-db";
  std::vector<std::pair<std::string, std::string>> countryMap_;
  // Addresses whose flag was logged, most recent first; bounded.
  std::list<std::string> loggedOrder_;
  std::unordered_map<std::string, std::list<std::string>::iterator> loggedFlagIPs_;
};

}  // namespace vindle::geoip
