// The typed keys of the settings store: one accessor pair per key over the
// defaults suite, and the catalogue the command line walks.
#include <algorithm>
#include <limits>

#include "storage/app_logger.h"
#include "storage/free_node_feeds.h"
#include "storage/settings_store.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle::storage {

namespace {

constexpr JSONStyle kSuiteJSON{.escapeSlashes = true};

Json stringList(const std::vector<std::string>& v) {
  Json j = Json::array();
  for (const auto& s : v) j.push_back(s);
  return j;
}

std::optional<std::vector<std::string>> decodeStringList(const Json& j) {
  if (!j.is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& item : j) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::map<std::string, std::string>> decodeStringMap(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!it->is_string()) return std::nullopt;
    out[it.key()] = it->get<std::string>();
  }
  return out;
}

Json stringMap(const std::map<std::string, std::string>& m) {
  Json j = Json::object();
  for (const auto& [k, v] : m) j[k] = v;
  return j;
}

const std::vector<std::string>& defaultSmartDNSServers() {
  static const std::vector<std::string> servers = {"https://1.1.1.1/dns-query", "1.0.0.1"};
  return servers;
}

const std::vector<std::string>& defaultRegionalServices() {
  static const std::vector<std::string> services = {"openai",    "telegram", "twitter", "youtube",
                                                    "instagram", "whatsapp", "discord"};
  return services;
}

std::vector<std::string> defaultFreeNodeFeeds() {
  std::vector<std::string> urls;
  for (const auto& feed : builtInFreeNodeFeeds()) urls.push_back(feed.url);
  return urls;
}

}  // namespace

// -- suite access ------------------------------------------------------------

std::optional<PlistValue> AppGroupStore::object(std::string_view key) const {
  if (!defaults_) return std::nullopt;
  return defaults_->object(std::string(key));
}

bool AppGroupStore::setObject(std::string_view key, std::optional<PlistValue> value) {
  if (!defaults_) return false;
  if (value) return defaults_->set(std::string(key), std::move(*value));
  if (observing_) {
    // This process's suite is what the snapshot mirrors: a removed key must
    // leave the snapshot too, or the next start registers it again.
    defaults_->unregisterDefault(std::string(key));
    const bool removed = defaults_->remove(std::string(key));
    writePreferencesSnapshot();
    return removed;
  }
  return defaults_->remove(std::string(key));
}

namespace {
// The suite's boolean and integer readings of any stored object.
bool boolReading(const PlistValue& v) {
  if (auto b = v.get<bool>()) return *b;
  if (auto i = v.get<std::int64_t>()) return *i != 0;
  if (auto d = v.get<double>()) return *d != 0;
  if (auto s = v.get<std::string>()) {
    if (s->empty()) return false;
    char c = (*s)[0];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

std::int64_t integerReading(const PlistValue& v) {
  if (auto b = v.get<bool>()) return *b ? 1 : 0;
  if (auto i = v.get<std::int64_t>()) return *i;
  if (auto d = v.get<double>()) return static_cast<std::int64_t>(*d);
  if (auto s = v.get<std::string>()) {
    try {
      return static_cast<std::int64_t>(std::stoll(*s));
    } catch (...) {
      return 0;
    }
  }
  return 0;
}
}  // namespace

bool AppGroupStore::readBool(std::string_view key, bool fallback, SettingForm form) const {
  auto v = object(key);
  if (!v) return form == SettingForm::boolean ? false : fallback;
  if (form == SettingForm::strictBoolean) {
    auto b = v->get<bool>();
    return b ? *b : fallback;
  }
  return boolReading(*v);
}

std::optional<bool> AppGroupStore::readTriState(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto b = v->get<bool>()) return *b;
  return std::nullopt;
}

std::int64_t AppGroupStore::readInteger(std::string_view key, std::int64_t clampDefault, SettingForm form) const {
  auto v = object(key);
  std::int64_t value = v ? integerReading(*v) : 0;
  if (form == SettingForm::clampedInteger && value < 1) return clampDefault;
  return value;
}

std::string AppGroupStore::readText(std::string_view key, const std::string& fallback) const {
  auto v = object(key);
  if (!v) return fallback;
  if (auto s = v->get<std::string>()) return *s;
  if (auto i = v->get<std::int64_t>()) return std::to_string(*i);
  return fallback;
}

std::optional<std::string> AppGroupStore::readOptionalText(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto s = v->get<std::string>()) return *s;
  if (auto i = v->get<std::int64_t>()) return std::to_string(*i);
  return std::nullopt;
}

std::optional<Date> AppGroupStore::readDate(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  if (auto d = v->get<Date>()) return *d;
  return std::nullopt;
}

std::optional<Json> AppGroupStore::readJSONText(std::string_view key) const {
  auto v = object(key);
  if (!v) return std::nullopt;
  auto s = v->get<std::string>();
  if (!s) return std::nullopt;
  return parseJSON(*s);
}

bool AppGroupStore::writeJSONText(std::string_view key, const Json& value) {
  std::string text;
  try {
    text = writeJSON(value, kSuiteJSON);
  } catch (const JSONEncodingError&) {
    return false;
  }
  return setObject(key, PlistValue(std::move(text)));
}

std::vector<std::string> AppGroupStore::readCommaJoined(std::string_view key) const {
  std::string stored = readText(key, "");
  if (stored.empty()) return {};
  std::vector<std::string> out;
  for (std::string_view piece : ascii::split(stored, ',')) out.push_back(std::string(unicode::trimBlanks(piece)));
  return out;
}

std::map<std::string, std::string> AppGroupStore::readDictionary(std::string_view key) const {
  auto v = object(key);
  if (!v) return {};
  auto dict = v->get<PlistDict>();
  if (!dict) return {};
  std::map<std::string, std::string> out;
  for (const auto& [k, value] : *dict) {
    auto s = value.get<std::string>();
    if (!s) return {};
    out[k] = *s;
  }
  return out;
}

// -- accessors -----------------------------------------------------------------

namespace {

// The stored form of an optional setting: nothing removes the key.
template <class T>
std::optional<PlistValue> storedForm(const std::optional<T>& v) {
  return v ? std::optional<PlistValue>(PlistValue(*v)) : std::nullopt;
}

}  // namespace

#define VINDLE_BOOL_KEY(Name, setName, key, form, fallback)                          \
  bool AppGroupStore::Name() const { return readBool(key, fallback, form); }          \
  bool AppGroupStore::setName(bool v) { return setObject(key, PlistValue(v)); }

#define VINDLE_INT_KEY(Name, setName, key, form, fallback)                                 \
  std::int64_t AppGroupStore::Name() const { return readInteger(key, fallback, form); }   \
  bool AppGroupStore::setName(std::int64_t v) { return setObject(key, PlistValue(v)); }

#define VINDLE_TEXT_KEY(Name, setName, key, fallback)                                \
  std::string AppGroupStore::Name() const { return readText(key, fallback); }         \
  bool AppGroupStore::setName(const std::string& v) { return setObject(key, PlistValue(v)); }

#define VINDLE_OPTIONAL_TEXT_KEY(Name, setName, key)                                       \
  std::optional<std::string> AppGroupStore::Name() const { return readOptionalText(key); } \
  bool AppGroupStore::setName(const std::optional<std::string>& v) { return setObject(key, storedForm(v)); }

#define VINDLE_DATE_KEY(Name, setName, key)                                     \
  std::optional<Date> AppGroupStore::Name() const { return readDate(key); }     \
  bool AppGroupStore::setName(std::optional<Date> v) { return setObject(key, storedForm(v)); }

#define VINDLE_TRI_KEY(Name, setName, key)                                      \
  std::optional<bool> AppGroupStore::Name() const { return readTriState(key); } \
  bool AppGroupStore::setName(std::optional<bool> v) { return setObject(key, storedForm(v)); }

#define VINDLE_LIST_KEY(Name, setName, key, fallback)                                         \
  std::vector<std::string> AppGroupStore::Name() const {                                      \
    if (auto j = readJSONText(key)) {                                                         \
      if (auto list = decodeStringList(*j)) return *list;                                     \
    }                                                                                         \
    return fallback;                                                                          \
  }                                                                                           \
  bool AppGroupStore::setName(const std::vector<std::string>& v) { return writeJSONText(key, stringList(v)); }

#define VINDLE_MAP_KEY(Name, setName, key)                                                    \
  std::map<std::string, std::string> AppGroupStore::Name() const {                            \
    if (auto j = readJSONText(key)) {                                                         \
      if (auto m = decodeStringMap(*j)) return *m;                                            \
    }                                                                                         \
    return {};                                                                                \
  }                                                                                           \
  bool AppGroupStore::setName(const std::map<std::string, std::string>& v) { return writeJSONText(key, stringMap(v)); }

using enum SettingForm;

VINDLE_BOOL_KEY(adblockEnabled, setAdblockEnabled, "adblock_enabled", booleanWithDefault, true)
VINDLE_TEXT_KEY(adblockPreset, setAdblockPreset, "adblock_preset", "standard")
VINDLE_TEXT_KEY(adblockEndpoint, setAdblockEndpoint, "adblock_endpoint", "")
VINDLE_TEXT_KEY(adblockStandardEndpoint, setAdblockStandardEndpoint, "adblock_standard_endpoint",
                "https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts")
VINDLE_TEXT_KEY(dnsCatalogueURL, setDNSCatalogueURL, "dns_catalogue_url", kDefaultDNSCatalogueURL)
VINDLE_TEXT_KEY(dnsLeakCheckURL, setDNSLeakCheckURL, "dns_leak_check_url", kDefaultDNSLeakCheckURL)
VINDLE_TEXT_KEY(dnsSpeedTestURL, setDNSSpeedTestURL, "dns_speed_test_url", kDefaultDNSSpeedTestURL)
VINDLE_BOOL_KEY(adblockAutoUpdate, setAdblockAutoUpdate, "adblock_autoupdate", booleanWithDefault, true)
VINDLE_INT_KEY(adblockUpdateFrequency, setAdblockUpdateFrequency, "adblock_update_frequency", clampedInteger, 24)
VINDLE_DATE_KEY(adblockLastUpdated, setAdblockLastUpdated, "adblock_last_updated")
VINDLE_OPTIONAL_TEXT_KEY(adblockETag, setAdblockETag, "adblock_etag")
VINDLE_OPTIONAL_TEXT_KEY(adblockLastModified, setAdblockLastModified, "adblock_last_modified")
VINDLE_INT_KEY(adblockRuleCount, setAdblockRuleCount, "adblock_rule_count", integer, 0)

bool AppGroupStore::hasAdblockEnabledValue() const { return object("adblock_enabled").has_value(); }
bool AppGroupStore::hasSmartDNSProviderValue() const { return object("smartdns_provider").has_value(); }
bool AppGroupStore::hasSmartDNSServersValue() const { return object("smartdns_servers").has_value(); }

std::vector<std::string> AppGroupStore::adblockAllowlist() const { return readCommaJoined("adblock_allowlist"); }
bool AppGroupStore::setAdblockAllowlist(const std::vector<std::string>& v) {
  std::string joined;
  for (size_t i = 0; i < v.size(); ++i) joined += (i ? "," : "") + v[i];
  return setObject("adblock_allowlist", PlistValue(joined));
}

VINDLE_BOOL_KEY(smartDNSEnabled, setSmartDNSEnabled, "smartdns_enabled", booleanWithDefault, true)
VINDLE_TEXT_KEY(smartDNSProvider, setSmartDNSProvider, "smartdns_provider", "cloudflare")
VINDLE_LIST_KEY(smartDNSServers, setSmartDNSServers, "smartdns_servers", defaultSmartDNSServers())
VINDLE_TEXT_KEY(smartDNSSelectedResolverID, setSmartDNSSelectedResolverID, "smartdns_selected_resolver_id", "")

std::vector<DNSResolverEndpoint> AppGroupStore::smartDNSCustomResolvers() const {
  auto j = readJSONText("smartdns_custom_resolvers");
  if (!j || !j->is_array()) return {};
  std::vector<DNSResolverEndpoint> out;
  for (const auto& item : *j) {
    auto endpoint = DNSResolverEndpoint::fromJSON(item);
    if (!endpoint) return {};
    out.push_back(std::move(*endpoint));
  }
  return out;
}
bool AppGroupStore::setSmartDNSCustomResolvers(const std::vector<DNSResolverEndpoint>& v) {
  return writeJSONText("smartdns_custom_resolvers", jsonArrayOf(v));
}

std::optional<std::vector<std::string>> AppGroupStore::smartDNSActiveOverrideServers() const {
  auto j = readJSONText("smartdns_active_override_servers");
  if (!j) return std::nullopt;
  return decodeStringList(*j);
}
bool AppGroupStore::setSmartDNSActiveOverrideServers(const std::optional<std::vector<std::string>>& v) {
  if (!v || v->empty()) return setObject("smartdns_active_override_servers", std::nullopt);
  return writeJSONText("smartdns_active_override_servers", stringList(*v));
}

VINDLE_BOOL_KEY(freeNodesEnabled, setFreeNodesEnabled, "freenodes_enabled", boolean, false)
VINDLE_BOOL_KEY(freeNodesAcknowledged, setFreeNodesAcknowledged, "freenodes_ack", boolean, false)
VINDLE_LIST_KEY(freeNodesFeeds, setFreeNodesFeeds, "freenodes_feeds", defaultFreeNodeFeeds())
VINDLE_INT_KEY(freeNodesMaxCount, setFreeNodesMaxCount, "freenodes_max_count", clampedInteger, 200)
VINDLE_DATE_KEY(freeNodesLastUpdated, setFreeNodesLastUpdated, "freenodes_last_updated")
VINDLE_INT_KEY(freeNodesCount, setFreeNodesCount, "freenodes_count", integer, 0)
VINDLE_INT_KEY(remoteFetchTimeoutSeconds, setRemoteFetchTimeoutSeconds, "remote_fetch_timeout_seconds", integer, 0)
VINDLE_TEXT_KEY(geoSiteBaseURL, setGeoSiteBaseURL, "geosite_base_url", "")

VINDLE_BOOL_KEY(regionalRulesEnabled, setRegionalRulesEnabled, "regional_rules_enabled", booleanWithDefault, true)
VINDLE_LIST_KEY(regionalServices, setRegionalServices, "regional_services", defaultRegionalServices())
VINDLE_MAP_KEY(regionalPolicies, setRegionalPolicies, "regional_policies")
VINDLE_MAP_KEY(regionalURLs, setRegionalURLs, "regional_urls")
VINDLE_DATE_KEY(regionalLastUpdated, setRegionalLastUpdated, "regional_last_updated")
VINDLE_INT_KEY(regionalRuleCount, setRegionalRuleCount, "regional_rule_count", integer, 0)
VINDLE_BOOL_KEY(smartConnectAutoSelectFastest, setSmartConnectAutoSelectFastest, "smartConnect.autoSelectFastest",
                boolean, false)
VINDLE_BOOL_KEY(smartConnectAutoHeal, setSmartConnectAutoHeal, "smartConnect.autoHeal", boolean, false)

VINDLE_TEXT_KEY(globalRoutingMode, setGlobalRoutingMode, "global_routing_mode", "Config")

VINDLE_BOOL_KEY(tunnelIncludeAllNetworks, setTunnelIncludeAllNetworks, "tunnel_include_all_networks", strictBoolean,
                false)
VINDLE_BOOL_KEY(tunnelEnforceRoutes, setTunnelEnforceRoutes, "tunnel_enforce_routes", strictBoolean, false)
VINDLE_BOOL_KEY(tunnelExcludeLocalNetworks, setTunnelExcludeLocalNetworks, "tunnel_exclude_local_networks",
                strictBoolean, true)
VINDLE_BOOL_KEY(tunnelExcludeAPNs, setTunnelExcludeAPNs, "tunnel_exclude_apns", strictBoolean, true)
VINDLE_BOOL_KEY(tunnelExcludeCellularServices, setTunnelExcludeCellularServices, "tunnel_exclude_cellular_services",
                strictBoolean, true)

VINDLE_BOOL_KEY(tunnelTCPFastOpen, setTunnelTCPFastOpen, "tunnel_tcp_fast_open", boolean, false)
VINDLE_BOOL_KEY(tunnelTLSFragment, setTunnelTLSFragment, "tunnel_tls_fragment", boolean, false)
VINDLE_BOOL_KEY(tunnelDNSDirectFallback, setTunnelDNSDirectFallback, "tunnel_dns_direct_fallback", boolean, false)
VINDLE_BOOL_KEY(tunnelDNSDirectSystem, setTunnelDNSDirectSystem, "tunnel_dns_direct_system", boolean, false)
VINDLE_BOOL_KEY(tunnelIPv6Enabled, setTunnelIPv6Enabled, "tunnel_ipv6_enabled", booleanWithDefault, true)
VINDLE_BOOL_KEY(tunnelPreferIPv6, setTunnelPreferIPv6, "tunnel_prefer_ipv6", boolean, false)
std::int64_t AppGroupStore::tunnelEngineLoops() const {
  return std::min(readInteger("tunnel_engine_loops", kDefaultTunnelEngineLoops, clampedInteger), kMaxTunnelEngineLoops);
}
bool AppGroupStore::setTunnelEngineLoops(std::int64_t v) { return setObject("tunnel_engine_loops", PlistValue(v)); }

VINDLE_BOOL_KEY(localProxyEnabled, setLocalProxyEnabled, "local_proxy_enabled", boolean, false)
VINDLE_INT_KEY(localProxyPort, setLocalProxyPort, "local_proxy_port", clampedInteger, 7890)
VINDLE_BOOL_KEY(tunnelLocalProxyAllowLAN, setTunnelLocalProxyAllowLAN, "tunnel_local_proxy_allow_lan", boolean,
                false)
VINDLE_OPTIONAL_TEXT_KEY(localProxyUsername, setLocalProxyUsername, "local_proxy_username")
VINDLE_BOOL_KEY(httpCaptureCredentials, setHTTPCaptureCredentials, "http_capture_credentials", strictBoolean, false)

std::map<std::string, std::string> AppGroupStore::apiPolicyGroupSelections() const {
  return readDictionary("api_policy_group_selections");
}
bool AppGroupStore::setApiPolicyGroupSelections(const std::map<std::string, std::string>& v) {
  PlistDict dict;
  for (const auto& [k, value] : v) dict[k] = PlistValue(value);
  return setObject("api_policy_group_selections", PlistValue(std::move(dict)));
}
VINDLE_TRI_KEY(apiFeatureMitM, setApiFeatureMitM, "api_feature_mitm")
VINDLE_TRI_KEY(apiFeatureRewrite, setApiFeatureRewrite, "api_feature_rewrite")
VINDLE_TRI_KEY(apiFeatureScripting, setApiFeatureScripting, "api_feature_scripting")
VINDLE_TEXT_KEY(apiLogLevel, setApiLogLevel, "api_log_level", "info")

VINDLE_OPTIONAL_TEXT_KEY(pendingIntentAction, setPendingIntentAction, "pending_intent_action")
VINDLE_OPTIONAL_TEXT_KEY(pendingIntentServerID, setPendingIntentServerID, "pending_intent_server_id")

std::optional<AppGroupStore::PendingIntent> AppGroupStore::takePendingIntent() {
  std::lock_guard guard(lock_);
  if (!defaults_) return std::nullopt;
  std::optional<PendingIntent> taken;
  // One locked change of the suite file, so two processes never both take it.
  defaults_->update([&](PlistDict& stored) {
    auto action = stored.find("pending_intent_action");
    if (action == stored.end()) return;
    auto text = action->second.get<std::string>();
    if (!text) return;
    PendingIntent intent{*text, std::nullopt};
    if (auto server = stored.find("pending_intent_server_id"); server != stored.end()) {
      if (auto s = server->second.get<std::string>()) intent.serverID = *s;
    }
    stored.erase("pending_intent_action");
    stored.erase("pending_intent_server_id");
    taken = std::move(intent);
  });
  return taken;
}

VINDLE_INT_KEY(lastClipboardHash, setLastClipboardHash, "last_clipboard_hash", integer, 0)
VINDLE_BOOL_KEY(liveActivityHideDetails, setLiveActivityHideDetails, "live_activity_hide_details", strictBoolean,
                false)

VINDLE_INT_KEY(reviewSuccessfulConnections, setReviewSuccessfulConnections, "review_successful_connections", integer,
               0)
VINDLE_INT_KEY(reviewPromptCount, setReviewPromptCount, "review_prompt_count", integer, 0)
VINDLE_DATE_KEY(reviewLastPromptDate, setReviewLastPromptDate, "review_last_prompt_date")
VINDLE_BOOL_KEY(reviewRated, setReviewRated, "review_rated", boolean, false)

// -- catalogue -----------------------------------------------------------------

const std::vector<SettingKeyInfo>& AppGroupStore::settingKeys() {
  static const std::vector<SettingKeyInfo> keys = {
      {"adblock_enabled", booleanWithDefault, true},
      {"adblock_preset", text, "standard"},
      {"adblock_endpoint", text, ""},
      {"adblock_standard_endpoint", text, "https://raw.githubusercontent.com/StevenBlack/hosts/master/hosts"},
      {"adblock_autoupdate", booleanWithDefault, true},
      {"adblock_update_frequency", clampedInteger, 24},
      {"adblock_last_updated", date, nullptr},
      {"adblock_etag", optionalText, nullptr},
      {"adblock_last_modified", optionalText, nullptr},
      {"adblock_rule_count", integer, 0},
      {"adblock_allowlist", commaJoined, Json::array()},
      {"smartdns_enabled", booleanWithDefault, true},
      {"smartdns_provider", text, "cloudflare"},
      {"smartdns_servers", jsonText, stringList(defaultSmartDNSServers())},
      {"smartdns_selected_resolver_id", text, ""},
      {"smartdns_custom_resolvers", jsonText, Json::array()},
      {"smartdns_active_override_servers", optionalJSONText, nullptr},
      {"dns_catalogue_url", text, kDefaultDNSCatalogueURL},
      {"dns_leak_check_url", text, kDefaultDNSLeakCheckURL},
      {"dns_speed_test_url", text, kDefaultDNSSpeedTestURL},
      {"freenodes_enabled", boolean, false},
      {"freenodes_ack", boolean, false},
      {"freenodes_feeds", jsonText, stringList(defaultFreeNodeFeeds())},
      {"freenodes_max_count", clampedInteger, 200},
      {"freenodes_last_updated", date, nullptr},
      {"freenodes_count", integer, 0},
      {"remote_fetch_timeout_seconds", integer, 0},
      {"geosite_base_url", text, ""},
      {"regional_rules_enabled", booleanWithDefault, true},
      {"regional_services", jsonText, stringList(defaultRegionalServices())},
      {"regional_policies", jsonText, Json::object()},
      {"regional_urls", jsonText, Json::object()},
      {"regional_last_updated", date, nullptr},
      {"regional_rule_count", integer, 0},
      {"smartConnect.autoSelectFastest", boolean, false},
      {"smartConnect.autoHeal", boolean, false},
      {"global_routing_mode", text, "Config"},
      {"tunnel_include_all_networks", strictBoolean, false},
      {"tunnel_enforce_routes", strictBoolean, false},
      {"tunnel_exclude_local_networks", strictBoolean, true},
      {"tunnel_exclude_apns", strictBoolean, true},
      {"tunnel_exclude_cellular_services", strictBoolean, true},
      {"tunnel_tcp_fast_open", boolean, false},
      {"tunnel_tls_fragment", boolean, false},
      {"tunnel_dns_direct_fallback", boolean, false},
      {"tunnel_dns_direct_system", boolean, false},
      {"tunnel_ipv6_enabled", booleanWithDefault, true},
      {"tunnel_prefer_ipv6", boolean, false},
      {"tunnel_engine_loops", clampedInteger, AppGroupStore::kDefaultTunnelEngineLoops},
      {"local_proxy_enabled", boolean, false},
      {"local_proxy_port", clampedInteger, 7890},
      {"tunnel_local_proxy_allow_lan", boolean, false},
      {"local_proxy_username", optionalText, nullptr},
      {"http_capture_credentials", strictBoolean, false},
      {"http_capture_bodies", strictBoolean, false},
      {"script_allow_local_targets", strictBoolean, false},
      {"api_policy_group_selections", dictionaryObject, Json::object()},
      {"api_feature_mitm", triState, nullptr},
      {"api_feature_rewrite", triState, nullptr},
      {"api_feature_scripting", triState, nullptr},
      {"api_log_level", text, "info"},
      {"pending_intent_action", optionalText, nullptr},
      {"pending_intent_server_id", optionalText, nullptr},
      {"last_clipboard_hash", integer, 0},
      {"live_activity_hide_details", strictBoolean, false},
      {"review_successful_connections", integer, 0},
      {"review_prompt_count", integer, 0},
      {"review_last_prompt_date", date, nullptr},
      {"review_rated", boolean, false},
      // Astrill provisioning: the service's values are supplied by the
      // installation, none is built in; sign-in says "not configured" until set.
      {"astrill.endpoint", optionalText, nullptr},
      {"astrill.trusted_host", optionalText, nullptr},
      {"astrill.service_key", optionalText, nullptr},
      {"astrill.user_agent", optionalText, nullptr},
      {"astrill.brand", optionalText, nullptr},
      {"astrill.mask_low", optionalText, nullptr},
      {"astrill.mask_high", optionalText, nullptr},
      {"astrill.app_platform", text, "iOS"},
      {"astrill.os_name", text, "macOS"},
      {"astrill.app_version", text, "2.3.8.0"},
      {"astrill.installation_id", optionalText, nullptr},
      {"astrill.transport", text, "udp"},
      {"iosapi.hid.v1", optionalText, nullptr},
  };
  return keys;
}

const SettingKeyInfo* AppGroupStore::settingKey(std::string_view key) {
  return entryWith(settingKeys(), &SettingKeyInfo::key, key);
}

Json AppGroupStore::settingValue(const SettingKeyInfo& info) const {
  switch (info.form) {
    case boolean:
    case booleanWithDefault:
    case strictBoolean:
      return readBool(info.key, info.defaultValue.get<bool>(), info.form);
    case triState: {
      auto v = readTriState(info.key);
      return v ? Json(*v) : Json(nullptr);
    }
    case integer:
    case clampedInteger:
      return readInteger(info.key, info.defaultValue.get<std::int64_t>(), info.form);
    case text:
      return readText(info.key, info.defaultValue.get<std::string>());
    case optionalText: {
      auto v = readOptionalText(info.key);
      return v ? Json(*v) : Json(nullptr);
    }
    case date: {
      auto v = readDate(info.key);
      return v ? Json(formatISO8601(*v)) : Json(nullptr);
    }
    case jsonText: {
      if (info.key == "smartdns_custom_resolvers") {
        return jsonArrayOf(smartDNSCustomResolvers());
      }
      auto j = readJSONText(info.key);
      if (j && info.defaultValue.is_array() && decodeStringList(*j)) return *j;
      if (j && info.defaultValue.is_object() && decodeStringMap(*j)) return *j;
      return info.defaultValue;
    }
    case optionalJSONText: {
      auto v = smartDNSActiveOverrideServers();
      return v ? stringList(*v) : Json(nullptr);
    }
    case commaJoined:
      return stringList(readCommaJoined(info.key));
    case dictionaryObject:
      return stringMap(readDictionary(info.key));
  }
  return nullptr;
}

std::optional<AppGroupStore::IntegerRange> AppGroupStore::settingRange(const SettingKeyInfo& info) {
  static const std::pair<std::string_view, IntegerRange> ranges[] = {
      {"local_proxy_port", {1, 65535}},
      {"tunnel_engine_loops", {1, kMaxTunnelEngineLoops}},
      {"adblock_update_frequency", {1, 24 * 366}},  // hours
      {"freenodes_max_count", {1, 100000}},
      {"remote_fetch_timeout_seconds", {0, 3600}},
      {"adblock_rule_count", {0, std::numeric_limits<std::int64_t>::max()}},
      {"freenodes_count", {0, std::numeric_limits<std::int64_t>::max()}},
      {"regional_rule_count", {0, std::numeric_limits<std::int64_t>::max()}},
      {"review_successful_connections", {0, std::numeric_limits<std::int64_t>::max()}},
      {"review_prompt_count", {0, std::numeric_limits<std::int64_t>::max()}},
  };
  for (const auto& [key, range] : ranges)
    if (key == info.key) return range;
  return std::nullopt;
}

bool AppGroupStore::setSettingValue(const SettingKeyInfo& info, const Json& value) {
  if ((info.form == integer || info.form == clampedInteger) && value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    const auto range = settingRange(info);
    const bool storesDefault = info.form == clampedInteger && number == 0;
    if (range && !storesDefault && (number < range->minimum || number > range->maximum)) return false;
  }
  switch (info.form) {
    case boolean:
    case booleanWithDefault:
    case strictBoolean:
      if (!value.is_boolean()) return false;
      setObject(info.key, PlistValue(value.get<bool>()));
      return true;
    case triState:
      if (value.is_null()) return setObject(info.key, std::nullopt), true;
      if (!value.is_boolean()) return false;
      setObject(info.key, PlistValue(value.get<bool>()));
      return true;
    case integer:
    case clampedInteger:
      if (!value.is_number_integer()) return false;
      setObject(info.key, PlistValue(value.get<std::int64_t>()));
      return true;
    case text:
      if (!value.is_string()) return false;
      setObject(info.key, PlistValue(value.get<std::string>()));
      return true;
    case optionalText:
      if (value.is_null()) return setObject(info.key, std::nullopt), true;
      if (!value.is_string()) return false;
      setObject(info.key, PlistValue(value.get<std::string>()));
      return true;
    case date: {
      if (value.is_null()) return setObject(info.key, std::nullopt), true;
      if (!value.is_string()) return false;
      auto d = parseISO8601(value.get<std::string>(), true);
      if (!d) return false;
      setObject(info.key, PlistValue(*d));
      return true;
    }
    case jsonText:
      if (info.key == "smartdns_custom_resolvers") {
        if (!value.is_array()) return false;
        std::vector<DNSResolverEndpoint> list;
        for (const auto& item : value) {
          auto e = DNSResolverEndpoint::fromJSON(item);
          if (!e) return false;
          list.push_back(*e);
        }
        setSmartDNSCustomResolvers(list);
        return true;
      }
      if (info.defaultValue.is_array() ? !decodeStringList(value) : !decodeStringMap(value)) return false;
      writeJSONText(info.key, value);
      return true;
    case optionalJSONText:
      if (value.is_null()) return setSmartDNSActiveOverrideServers(std::nullopt), true;
      if (auto list = decodeStringList(value)) return setSmartDNSActiveOverrideServers(*list), true;
      return false;
    case commaJoined:
      if (auto list = decodeStringList(value)) return setAdblockAllowlist(*list), true;
      return false;
    case dictionaryObject:
      if (auto m = decodeStringMap(value)) return setApiPolicyGroupSelections(*m), true;
      return false;
  }
  return false;
}

std::optional<std::string> AppGroupStore::geoIPMirrorBaseURL() const {
  return readOptionalText(service_keys::geoIPMirror);
}

bool AppGroupStore::setGeoIPMirrorBaseURL(const std::optional<std::string>& url) {
  return setObject(service_keys::geoIPMirror, url ? std::optional<PlistValue>(*url) : std::nullopt);
}

std::optional<double> AppGroupStore::geoIPLastUpdated() const {
  auto v = object(service_keys::geoIPLastUpdated);
  if (!v) return std::nullopt;
  if (auto d = std::get_if<double>(&v->value)) return *d;
  if (auto i = std::get_if<std::int64_t>(&v->value)) return static_cast<double>(*i);
  return std::nullopt;
}

bool AppGroupStore::setGeoIPLastUpdated(std::optional<double> secondsSince1970) {
  return setObject(service_keys::geoIPLastUpdated,
            secondsSince1970 ? std::optional<PlistValue>(*secondsSince1970) : std::nullopt);
}


// -- keys that move together ----------------------------------------------------

bool AppGroupStore::setSmartDNSChoice(const std::string& provider, const std::vector<std::string>& servers) {
  if (!defaults_) return false;
  std::string serversText;
  try {
    serversText = writeJSON(stringList(servers), kSuiteJSON);
  } catch (const JSONEncodingError&) {
    return false;
  }
  return defaults_->update([&](PlistDict& stored) {
    stored["smartdns_provider"] = PlistValue(provider);
    stored["smartdns_servers"] = PlistValue(std::move(serversText));
  });
}

bool AppGroupStore::setAdblockUpdateStamps(const AdblockUpdateStamps& stamps) {
  if (!defaults_) return false;
  std::vector<std::string> removed;
  const bool written = defaults_->update([&](PlistDict& stored) {
    auto put = [&](const char* key, const std::optional<std::string>& value) {
      if (value) {
        stored[key] = PlistValue(*value);
      } else {
        stored.erase(key);
        removed.emplace_back(key);
      }
    };
    put("adblock_etag", stamps.etag);
    put("adblock_last_modified", stamps.lastModified);
    stored["adblock_last_updated"] = PlistValue(stamps.updated);
    stored["adblock_rule_count"] = PlistValue(stamps.ruleCount);
  });
  if (written && observing_ && !removed.empty()) {
    // As in setObject: a removed key leaves the mirrored snapshot too.
    for (const auto& key : removed) defaults_->unregisterDefault(key);
    writePreferencesSnapshot();
  }
  return written;
}

}  // namespace vindle::storage
