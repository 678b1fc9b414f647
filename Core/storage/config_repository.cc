#include "storage/config_repository.h"

#include <algorithm>
#include <tuple>

#include "model/json_fields.h"
#include "storage/credential_urls.h"
#include "storage/stored_list.h"

namespace vindle::storage {

// -- ConfigEntry -------------------------------------------------------------------

const auto kConfigEntryFields =
    std::tuple{json_fields::required("id", &ConfigEntry::id),
               json_fields::required("name", &ConfigEntry::name),
               json_fields::required("configuration", &ConfigEntry::configuration),
               json_fields::required("timestamp", &ConfigEntry::timestamp),
               json_fields::required("isDefault", &ConfigEntry::isDefault),
               json_fields::optional("sourceURL", &ConfigEntry::sourceURL)};

VINDLE_JSON_FIELD_CODING(ConfigEntry, kConfigEntryFields)

bool operator==(const ConfigEntry& a, const ConfigEntry& b) {
  return a.id == b.id && a.name == b.name && a.configuration == b.configuration && a.timestamp == b.timestamp &&
         a.isDefault == b.isDefault && a.sourceURL == b.sourceURL;
}

GeneralSettings defaultGeneralSettings() {
  GeneralSettings g;
  g.bypassSystem = true;
  g.skipProxy = {"127.0.0.1", "192.168.0.0/16", "10.0.0.0/8", "172.16.0.0/12", "localhost", "*.local"};
  g.dnsServer = {"https://1.1.1.1/dns-query", "8.8.8.8"};
  g.fallbackDnsServer.clear();
  g.ipv6 = false;
  g.preferIPv6 = false;
  g.udpRelay = true;
  g.icmpAutoReply = true;
  g.proxyTestUrl = std::string(kDefaultProxyTestURL);
  g.blockQuic.clear();
  g.udpPolicyNotSupportedBehaviour.clear();
  g.privateIpAnswer = true;
  g.tunExcludedRoutes.reset();
  g.allowDnsSvcb = false;
  g.skipHttpHostPort.reset();
  g.alwaysIpAddress = false;
  g.hideVpnIcon = false;
  g.dnsDirectSystem.reset();
  g.dnsDirectFallbackProxy.reset();
  g.onDemand = OnDemandSettings{false, "Any", false, false, {}};
  g.misc = MiscSettings{false, true, false};
  g.wifiUpload = WiFiUploadSettings{false, 8080};
  return g;
}

AppConfiguration defaultConfiguration() {
  AppConfiguration c;
  c.general = defaultGeneralSettings();
  c.rules = {
      RoutingRule{RuleType::domainSuffix, "local", RulePolicy::Kind::direct, false},
      RoutingRule{RuleType::ipCIDR, "127.0.0.0/8", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "10.0.0.0/8", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "172.16.0.0/12", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::ipCIDR, "192.168.0.0/16", RulePolicy::Kind::direct, true},
      RoutingRule{RuleType::final, std::nullopt, RulePolicy::Kind::proxy, false},
  };
  c.httpsDecryption = HTTPSDecryption{};
  c.httpsDecryption.enabled = false;
  c.httpsDecryption.hostnames.clear();
  c.diagnostics = DiagnosticsSettings{true, "Daily"};
  return c;
}

// -- ConfigRepository --------------------------------------------------------------

namespace {

ConfigEntry newDefaultEntry(const Clock& clock) {
  ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = std::string(ConfigRepository::kDefaultEntryName);
  entry.configuration = defaultConfiguration();
  entry.timestamp = Date::now(clock);
  entry.isDefault = true;
  return entry;
}

URLSlots sourceSlots(std::vector<ConfigEntry>& list) {
  URLSlots slots;
  for (auto& e : list) slots.emplace_back(e.id.lowercaseString(), &e.sourceURL);
  return slots;
}

}  // namespace

ConfigRepository& ConfigRepository::shared() {
  static ConfigRepository* repository = new ConfigRepository(AppGroupStore::shared());
  return *repository;
}

ConfigRepository::ConfigRepository(AppGroupStore& store, const Clock& clock) : store_(store), clock_(clock) {}

void ConfigRepository::setPushRequester(std::function<void()> requester) {
  pushRequester_.set(std::move(requester));
}

std::vector<ConfigEntry> ConfigRepository::loadEntriesLocked() {
  auto list = loadStoredList<ConfigEntry>(store_, kEntriesKey);
  if (!list) return {};
  restoreCredentialURLs(kSourceURLCredentialPrefix, sourceSlots(*list));
  return std::move(*list);
}

std::vector<ConfigEntry> ConfigRepository::entries() {
  std::lock_guard guard(lock_);
  auto json = store_.load(kEntriesKey);
  // Entries written before the source URLs moved give them to the credential
  // file now.
  bool unmoved = json && json->is_array() && std::any_of(json->begin(), json->end(), [](const Json& e) {
    return e.is_object() && e.contains("sourceURL") && e["sourceURL"].is_string() &&
           holdsMoreThanStoredForm(e["sourceURL"].get<std::string>());
  });
  if (!unmoved) return loadEntriesLocked();
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  auto list = loadEntriesLocked();
  std::vector<ConfigEntry> stored = list;
  if (moveURLsToCredentials(kSourceURLCredentialPrefix, sourceSlots(stored)))
    store_.save(encodeList(stored, DateStrategy::iso8601), kEntriesKey);
  return list;
}

std::optional<Uuid> ConfigRepository::activeConfigID() const { return store_.loadID(kActiveKey); }
std::optional<Uuid> ConfigRepository::defaultConfigID() const { return store_.loadID(kDefaultKey); }
bool ConfigRepository::setActiveConfigID(std::optional<Uuid> id) { return store_.saveID(kActiveKey, id); }
bool ConfigRepository::setDefaultConfigID(std::optional<Uuid> id) { return store_.saveID(kDefaultKey, id); }

bool ConfigRepository::persistLocked(std::vector<ConfigEntry> list, std::optional<Uuid> defaultID) {
  std::optional<Uuid> decided = defaultID;
  if (!decided) decided = defaultConfigID();
  if (!decided && !list.empty()) decided = list.front().id;
  for (auto& e : list) e.isDefault = decided && e.id == *decided;
  std::stable_sort(list.begin(), list.end(),
                   [](const ConfigEntry& a, const ConfigEntry& b) { return a.timestamp < b.timestamp; });
  // The source URLs leave the entries only once the credential file holds them.
  std::vector<ConfigEntry> stored = list;
  moveURLsToCredentials(kSourceURLCredentialPrefix, sourceSlots(stored));
  if (!store_.save(encodeList(stored, DateStrategy::iso8601), kEntriesKey)) return false;
  bool pointed = setDefaultConfigID(decided);
  pushRequester_();
  return pointed;
}

bool ConfigRepository::persistEntries(std::vector<ConfigEntry> list, std::optional<Uuid> defaultID) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  return persistLocked(std::move(list), defaultID);
}

bool ConfigRepository::saveEntry(const ConfigEntry& entry) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  auto list = loadEntriesLocked();
  auto it = std::find_if(list.begin(), list.end(), [&](const ConfigEntry& e) { return e.id == entry.id; });
  if (it != list.end()) {
    *it = entry;
  } else {
    list.push_back(entry);
  }
  return persistLocked(std::move(list), entry.isDefault ? std::optional<Uuid>(entry.id) : std::nullopt);
}

bool ConfigRepository::addEntry(const ConfigEntry& entry) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  auto list = loadEntriesLocked();
  list.push_back(entry);
  if (!persistLocked(std::move(list), entry.isDefault ? std::optional<Uuid>(entry.id) : std::nullopt)) return false;
  if (!activeConfigID()) return setActiveConfigID(entry.id);
  return true;
}

bool ConfigRepository::deleteEntry(const Uuid& id) {
  std::lock_guard guard(lock_);
  FileLock fileLock = store_.lockForUpdate(kEntriesKey);
  auto list = loadEntriesLocked();
  std::erase_if(list, [&](const ConfigEntry& e) { return e.id == id; });

  std::optional<Uuid> newDefault;
  if (defaultConfigID() == id) {
    auto flagged = std::find_if(list.begin(), list.end(), [](const ConfigEntry& e) { return e.isDefault; });
    if (flagged != list.end()) {
      newDefault = flagged->id;
    } else if (!list.empty()) {
      newDefault = list.front().id;
    }
  }
  std::vector<Uuid> order;
  for (const auto& e : list) order.push_back(e.id);
  bool clearDefault = defaultConfigID() == id && !newDefault;
  if (!persistLocked(std::move(list), newDefault)) return false;
  // With nothing left the stored pointer must go, not survive the persist.
  if (clearDefault && !setDefaultConfigID(std::nullopt)) return false;

  if (activeConfigID() == id)
    return setActiveConfigID(order.empty() ? std::nullopt : std::optional<Uuid>(order.front()));
  return true;
}

ConfigEntry ConfigRepository::ensureDefaultEntry() {
  if (auto stored = ensureDefaultEntryStored()) return *stored;
  return newDefaultEntry(clock_);
}

std::optional<ConfigEntry> ConfigRepository::ensureDefaultEntryStored() {
  {
    std::lock_guard guard(lock_);
    auto list = loadEntriesLocked();
    auto it = std::find_if(list.begin(), list.end(), [](const ConfigEntry& e) { return e.name == kDefaultEntryName; });
    if (it != list.end()) return *it;
  }
  ConfigEntry entry = newDefaultEntry(clock_);
  if (!addEntry(entry) || !setDefaultConfigID(entry.id) || !setActiveConfigID(entry.id)) return std::nullopt;
  return entry;
}

}  // namespace vindle::storage
