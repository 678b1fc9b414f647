#include "geoip/geoip_manager.h"

#include <arpa/inet.h>

#include <array>
#include <cstdlib>
#include <system_error>

#include "storage/shared_directory.h"
#include "support/named_value.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::geoip {

namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.core";

const std::vector<std::pair<std::string, std::string>>& builtInCountryMap() {
  static const std::vector<std::pair<std::string, std::string>> map = {
      {"1.1.1.0/24", "US"}, {"8.8.8.0/24", "US"}, {"2.2.2.0/24", "CN"}, {"114.114.114.0/24", "CN"}};
  return map;
}

bool isIPv4Literal(const std::string& address) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, address.c_str(), &parsed) == 1;
}

std::optional<std::string> isoCode(const nlohmann::json& record) {
  auto country = record.find("country");
  if (country == record.end() || !country->is_object()) return std::nullopt;
  auto code = country->find("iso_code");
  if (code == country->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

// The field `key` of the record of `address`, when the reader has one and
// the field is of the kind `isKind` asks for.
std::optional<nlohmann::json> recordField(const GeoIPReader* reader, const std::string& address, const char* key,
                                          bool (nlohmann::json::*isKind)() const noexcept) {
  if (!reader) return std::nullopt;
  auto record = reader->lookup(address);
  if (!record.ok()) return std::nullopt;
  auto it = record.value->find(key);
  if (it == record.value->end() || !((*it).*isKind)()) return std::nullopt;
  return *it;
}

std::shared_ptr<GeoIPReader> openOrNull(const std::filesystem::path& path) {
  auto opened = GeoIPReader::open(path.string());
  return opened.ok() ? *opened.value : nullptr;
}

}  // namespace

std::string_view sourceName(GeoIPDatabaseSource source) {
  static constexpr std::array<std::string_view, 3> kNames = {"bundled", "updated", "missing"};
  return nameAt(kNames, source, "missing");
}

std::int64_t integerValue(const nlohmann::json* value) {
  if (value == nullptr) return 0;
  if (value->is_number_unsigned()) return static_cast<std::int64_t>(value->get<std::uint64_t>());
  if (value->is_number_integer()) return value->get<std::int64_t>();
  if (value->is_number_float()) return static_cast<std::int64_t>(value->get<double>());
  if (value->is_string()) {
    const std::string& text = value->get_ref<const std::string&>();
    size_t start = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (start == text.size()) return 0;
    for (size_t i = start; i < text.size(); ++i) {
      if (text[i] < '0' || text[i] > '9') return 0;
    }
    errno = 0;
    long long parsed = std::strtoll(text.c_str(), nullptr, 10);
    return errno == 0 ? parsed : 0;
  }
  return 0;
}

GeoIPDatabaseInfo GeoIPDatabaseInfo::read(const GeoIPReader* reader, const std::filesystem::path& path,
                                          GeoIPDatabaseSource source) {
  GeoIPDatabaseInfo info;
  info.databaseType = "Unknown";
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  info.fileSizeBytes = ec ? 0 : static_cast<std::int64_t>(size);
  info.source = source;
  if (reader == nullptr) return info;
  auto meta = reader->metadata();
  if (!meta.ok()) return info;
  const auto& m = *meta.value;
  auto field = [&](const char* key) -> const nlohmann::json* {
    auto it = m.find(key);
    return it == m.end() ? nullptr : &*it;
  };
  if (auto* type = field("database_type"); type && type->is_string()) info.databaseType = type->get<std::string>();
  if (std::int64_t epoch = integerValue(field("build_epoch")); epoch >= 1) info.buildDate = epoch;
  info.nodeCount = integerValue(field("node_count"));
  info.ipVersion = integerValue(field("ip_version"));
  info.recordSize = integerValue(field("record_size"));
  return info;
}

std::string countryFlagEmoji(std::string_view code) {
  std::string out;
  for (char c : code) {
    char upper = ascii::toUpper(c);
    if (upper < 'A' || upper > 'Z') continue;  // codes are two ASCII letters
    std::uint32_t scalar = static_cast<std::uint32_t>(upper) + 127397u;
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
  return out;
}

GeoIPPaths defaultGeoIPPaths() {
  GeoIPPaths paths;
  paths.databaseDirectory = storage::SystemExtensionContainer::directoryURL() / "GeoIP";
  if (const char* bundled = std::getenv("VINDLE_GEOIP_BUNDLED_DIR"); bundled != nullptr && *bundled != '\0') {
    paths.bundledDirectory = bundled;
  } else {
    paths.bundledDirectory = VINDLE_GEOIP_DATA_DIR;
  }
  return paths;
}

namespace {
std::atomic<std::uint64_t> nextInstance{1};

struct ThreadReaderCopy {
  std::uint64_t instance = 0;
  std::uint64_t generation = 0;
  std::shared_ptr<GeoIPReader> country;
};
thread_local ThreadReaderCopy threadReaderCopy;
}  // namespace

GeoIPManager::GeoIPManager(GeoIPPaths paths, FileLog fileLog)
    : paths_(std::move(paths)), fileLog_(std::move(fileLog)), instance_(nextInstance++),
      countryMap_(builtInCountryMap()) {
  reload();
}

std::pair<std::optional<std::filesystem::path>, GeoIPDatabaseSource> GeoIPManager::resolveDatabasePath(
    std::string_view fileName) const {
  std::error_code ec;
  if (paths_.databaseDirectory) {
    auto updated = *paths_.databaseDirectory / fileName;
    if (std::filesystem::exists(updated, ec)) return {updated, GeoIPDatabaseSource::updated};
  }
  if (paths_.bundledDirectory) {
    auto bundled = *paths_.bundledDirectory / fileName;
    if (std::filesystem::exists(bundled, ec)) return {bundled, GeoIPDatabaseSource::bundled};
  }
  return {std::nullopt, GeoIPDatabaseSource::missing};
}

void GeoIPManager::reload() {
  auto [countryPath, countrySource] = resolveDatabasePath(kCountryFileName);
  auto [asnPath, asnSource] = resolveDatabasePath(kASNFileName);
  // Open outside the lock; only the swap is guarded.
  std::shared_ptr<GeoIPReader> country = countryPath ? openOrNull(*countryPath) : nullptr;
  std::shared_ptr<GeoIPReader> asn = asnPath ? openOrNull(*asnPath) : nullptr;
  GeoIPDatabaseInfo countryInfo =
      countryPath ? GeoIPDatabaseInfo::read(country.get(), *countryPath, countrySource) : GeoIPDatabaseInfo::notLoaded();
  GeoIPDatabaseInfo asnInfo =
      asnPath ? GeoIPDatabaseInfo::read(asn.get(), *asnPath, asnSource) : GeoIPDatabaseInfo::notLoaded();
  std::string selfTest = "no-db";
  if (country) {
    auto record = country->lookup(std::string(kSelfTestAddress));
    if (record.ok()) {
      selfTest = std::string(kSelfTestAddress) + " -> iso=" + isoCode(*record.value).value_or("nil");
    }
  }
  {
    std::lock_guard lock(mutex_);
    countryDB_.store(std::move(country));
    asnDB_.store(std::move(asn));
    generation_.fetch_add(1, std::memory_order_acq_rel);
    countryInfo_ = countryInfo;
    asnInfo_ = asnInfo;
    selfTest_ = selfTest;
  }
  systemLog(kSubsystem, "GeoIP", SystemLogLevel::info,
            "GeoIP reloaded — country=" + countryInfo.databaseType + " (" + std::string(sourceName(countrySource)) +
                "), asn=" + asnInfo.databaseType);
  if (fileLog_) {
    fileLog_("[GEOIP] country db=" + countryInfo.databaseType + " source=" +
             std::string(sourceName(countryInfo.source)) + " path=" + (countryPath ? countryPath->string() : "<nil>") +
             " selftest(" + selfTest + ")");
  }
}

void GeoIPManager::load(const std::filesystem::path& countryPath, const std::optional<std::filesystem::path>& asnPath) {
  std::error_code ec;
  if (std::filesystem::exists(countryPath, ec)) {
    auto reader = openOrNull(countryPath);
    auto info = GeoIPDatabaseInfo::read(reader.get(), countryPath, GeoIPDatabaseSource::bundled);
    std::lock_guard lock(mutex_);
    countryDB_.store(std::move(reader));
    generation_.fetch_add(1, std::memory_order_acq_rel);
    countryInfo_ = info;
  }
  if (asnPath && std::filesystem::exists(*asnPath, ec)) {
    auto reader = openOrNull(*asnPath);
    auto info = GeoIPDatabaseInfo::read(reader.get(), *asnPath, GeoIPDatabaseSource::bundled);
    std::lock_guard lock(mutex_);
    asnDB_.store(std::move(reader));
    asnInfo_ = info;
  }
}

GeoIPDatabaseInfo GeoIPManager::countryDatabaseInfo() const {
  std::lock_guard lock(mutex_);
  return countryInfo_;
}

GeoIPDatabaseInfo GeoIPManager::asnDatabaseInfo() const {
  std::lock_guard lock(mutex_);
  return asnInfo_;
}

std::string GeoIPManager::selfTestText() const {
  std::lock_guard lock(mutex_);
  return selfTest_;
}

std::shared_ptr<GeoIPReader> GeoIPManager::countryReader() const { return countryDB_.load(); }

const GeoIPReader* GeoIPManager::cachedCountryReader() const {
  auto& copy = threadReaderCopy;
  const std::uint64_t generation = generation_.load(std::memory_order_acquire);
  if (copy.instance != instance_ || copy.generation != generation) {
    copy.country = countryDB_.load();
    copy.instance = instance_;
    copy.generation = generation;
  }
  return copy.country.get();
}

std::shared_ptr<GeoIPReader> GeoIPManager::asnReader() const { return asnDB_.load(); }

std::optional<std::string> GeoIPManager::fallbackCountry(const std::string& address) const {
  // Only numeric IPv4 texts: a host name such as 8.example.com is no address.
  if (!isIPv4Literal(address)) return std::nullopt;
  std::string prefix = address.substr(0, address.find('.')) + ".";
  std::lock_guard lock(mutex_);
  for (const auto& [key, value] : countryMap_) {
    if (key.compare(0, prefix.size(), prefix) == 0) return value;
  }
  return std::nullopt;
}

std::optional<std::string> GeoIPManager::countryCode(const std::string& address) const {
  if (const GeoIPReader* reader = cachedCountryReader()) {
    if (auto code = reader->countryISOCode(address)) return code;
  }
  return fallbackCountry(address);
}

std::optional<std::string> GeoIPManager::asnOrganization(const std::string& address) const {
  auto field = recordField(asnReader().get(), address, "autonomous_system_organization", &nlohmann::json::is_string);
  if (!field) return std::nullopt;
  return field->get<std::string>();
}

std::optional<std::int64_t> GeoIPManager::asnNumber(const std::string& address) const {
  auto field = recordField(asnReader().get(), address, "autonomous_system_number", &nlohmann::json::is_number);
  if (!field) return std::nullopt;
  return integerValue(&*field);
}

std::optional<std::string> GeoIPManager::flagForHost(const std::string& address) {
  auto code = countryCode(address);
  if (!code) {
    logFlagOnce(address, "nil", "\xF0\x9F\x8C\x90");  // globe
    return std::nullopt;
  }
  std::string flag = countryFlagEmoji(*code);
  logFlagOnce(address, *code, flag);
  return flag;
}

void GeoIPManager::logFlagOnce(const std::string& address, const std::string& code, const std::string& flag) {
  bool inserted = false;
  std::string source;
  {
    std::lock_guard lock(mutex_);
    source = std::string(sourceName(countryInfo_.source));
    if (auto it = loggedFlagIPs_.find(address); it != loggedFlagIPs_.end()) {
      loggedOrder_.splice(loggedOrder_.begin(), loggedOrder_, it->second);
    } else {
      inserted = true;
      loggedOrder_.push_front(address);
      loggedFlagIPs_.emplace(address, loggedOrder_.begin());
      if (loggedOrder_.size() > kLoggedFlagLimit) {
        loggedFlagIPs_.erase(loggedOrder_.back());
        loggedOrder_.pop_back();
      }
    }
  }
  if (inserted && fileLog_) {
    fileLog_("[GEOIP] flag host=" + address + " -> country=" + code + " flag=" + flag + " (db source=" + source + ")");
  }
}

void GeoIPManager::resetCountryMap() {
  std::lock_guard lock(mutex_);
  countryMap_ = builtInCountryMap();
}

}  // namespace vindle::geoip
