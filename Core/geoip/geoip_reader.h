#pragma once

// One MaxMind DB file opened with libmaxminddb in memory-map mode. Lookups
// may run from any thread at once against the read-only mapping; the reader
// takes no lock of its own except inside the small text cache. Records come
// back as JSON values (objects, arrays, texts, numbers, Booleans); record
// data of the types bytes, uint128 and float are refused with a parsing error
// rather than guessed at.

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

struct MMDB_s;
struct MMDB_entry_data_list_s;

namespace vindle::geoip {

enum class GeoIPErrorKind { openFailed, lookupFailed, dataParsingFailed, invalidDatabaseType };

struct GeoIPError {
  GeoIPErrorKind kind = GeoIPErrorKind::dataParsingFailed;
  int status = 0;                          // libmaxminddb status (open and lookup)
  std::optional<int> resolutionError;      // getaddrinfo error of a lookup
  std::optional<std::string> reason;       // parsing failures
  // The command line words it (the library's status text inside a lookup
  // error, e.g. "IPv6 lookup in IPv4 database").
};

// The text of a libmaxminddb status; "Unknown error" beyond the known ones.
std::string_view mmdbStatusText(int status);

template <class T>
struct GeoIPResult {
  std::optional<T> value;
  std::optional<GeoIPError> error;  // set exactly when value is not
  bool ok() const { return value.has_value(); }
};

// Bounded cache of decoded texts shared by one reader's lookups.
class TextCache {
 public:
  static constexpr size_t kCountLimit = 1000;
  static constexpr size_t kMaxCachedBytes = 99;  // texts of 100 bytes or more skip it

  // The bytes as text: from the cache when seen before, else validated as
  // UTF-8 (invalid bytes give the empty text) and remembered.
  std::string decode(const char* bytes, size_t size);
  size_t size() const;
  bool contains(std::string_view bytes) const;

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::string> entries_;
};

class GeoIPReader {
 public:
  ~GeoIPReader();
  GeoIPReader(const GeoIPReader&) = delete;
  GeoIPReader& operator=(const GeoIPReader&) = delete;

  // Opens `path` (MMDB_MODE_MMAP). Nothing stays allocated on failure.
  static GeoIPResult<std::shared_ptr<GeoIPReader>> open(const std::string& path);

  // The record of one numeric IPv4/IPv6 address as an object; an address the
  // database does not cover gives an empty object.
  GeoIPResult<nlohmann::json> lookup(const std::string& address) const;
  // The metadata map ("node_count", "database_type", "build_epoch", ...).
  GeoIPResult<nlohmann::json> metadata() const;
  // The record as JSON text (pretty-printed, keys sorted); "{}" when uncovered.
  GeoIPResult<std::string> lookupJSONText(const std::string& address) const;

  // The record's country.iso_code text alone, read in place without
  // converting the record (the service's hot path); nullopt when the address
  // is not covered, the lookup fails or the field is not a text.
  std::optional<std::string> countryISOCode(const std::string& address) const;

  const TextCache& textCache() const { return cache_; }

 private:
  GeoIPReader() = default;
  GeoIPResult<nlohmann::json> convertTop(MMDB_entry_data_list_s* list, std::string_view what) const;

  std::unique_ptr<MMDB_s> mmdb_;
  mutable TextCache cache_;
};

// Converts a libmaxminddb entry list (a map or array followed by its entries)
// into a JSON value, advancing `*cursor` past everything it consumed.
GeoIPResult<nlohmann::json> convertEntryList(MMDB_entry_data_list_s** cursor, TextCache& cache);

// JSON text of any value; nullopt for a text that is not UTF-8.
std::optional<std::string> jsonText(const nlohmann::json& value, bool pretty);

// The indented rendering: keys in ascending order, two spaces per level,
// texts quoted without escaping, commas after every item but the last.
std::string describe(const nlohmann::json& value, const std::string& indent = "");

}  // namespace vindle::geoip
