#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/defaults_suite.h"
#include "storage/dns_resolver_endpoint.h"
#include "support/date.h"
#include "support/files.h"
#include "support/json.h"
#include "support/uuid.h"

namespace vindle::storage {

// How a typed setting lies in the defaults suite.
enum class SettingForm {
  boolean,          // absent reads false
  booleanWithDefault,
  strictBoolean,    // only a stored boolean counts
  triState,         // boolean or no value
  integer,          // absent reads 0
  clampedInteger,   // below 1 reads the default
  text,
  optionalText,
  date,
  jsonText,         // compact JSON in a string
  optionalJSONText, // the same; no value when absent or undecodable
  commaJoined,      // list of text joined with ","
  dictionaryObject, // text-to-text map
};

// One row of the typed-key catalogue: the suite key, its form and its default
// as JSON (null for "no value"). The command line and the tests walk it.
struct SettingKeyInfo {
  std::string_view key;
  SettingForm form;
  Json defaultValue;
};

inline constexpr const char* kDefaultDNSCatalogueURL =
    "https://raw.githubusercontent.com/DNSCrypt/dnscrypt-resolvers/master/v3/public-resolvers.md";
inline constexpr const char* kDefaultDNSLeakCheckURL = "https://edns.ip-api.com/json";
inline constexpr const char* kDefaultDNSSpeedTestURL = "https://speed.cloudflare.com/__down?bytes=8000000";

// The settings store both processes share: small settings in the defaults
// suite, larger values as one JSON file per key in the store directory.
class AppGroupStore {
 public:
  static constexpr std::string_view appGroupID = "group.com.tassowe.vindleproxy";

  static AppGroupStore& shared();

  // `suiteFile` overrides where the defaults suite lives (tests); otherwise
  // DefaultsSuite::defaultLocation. A suite that cannot be placed is refused.
  AppGroupStore(std::string appGroupIdentifier, std::optional<std::filesystem::path> baseDirectoryURL,
                std::optional<std::filesystem::path> suiteFile = std::nullopt);
  ~AppGroupStore();
  AppGroupStore(const AppGroupStore&) = delete;
  AppGroupStore& operator=(const AppGroupStore&) = delete;

  const std::string& appGroupIdentifier() const { return appGroupIdentifier_; }
  DefaultsSuite* defaults() const { return defaults_.get(); }

  // -- JSON values --------------------------------------------------------
  std::optional<std::filesystem::path> storeDirectory() const;
  static std::string fileName(std::string_view key);
  std::optional<std::filesystem::path> fileURL(std::string_view key) const;
  bool ensureStoreDirectory() const;

  // The stored value; nullopt when absent. A file that is not JSON at all is
  // moved aside (see moveAside) instead of reading as nothing and being
  // overwritten by the next save.
  std::optional<Json> load(std::string_view key) const;
  // The same with only the named members of a stored object built, when
  // `members` is given (see parseJSONMembers).
  std::optional<Json> loadMembers(std::string_view key,
                                  const std::optional<std::vector<std::string_view>>& members) const;
  // The same with the member `inner` of the stored object's member `outer`
  // read past (see parseJSONWithout).
  std::optional<Json> loadWithout(std::string_view key, std::string_view outer, std::string_view inner) const;
  // True when the value reached its file.
  bool save(const Json& value, std::string_view key) const;
  // The same for a value already written in the stored form (kStoredJSON).
  bool saveText(std::string_view text, std::string_view key) const;
  // True when no file is left under the key.
  bool removeValue(std::string_view key) const;
  // An identifier kept as its text: nullopt when absent or no identifier;
  // saving none removes the key. True when the change reached the file.
  std::optional<Uuid> loadID(std::string_view key) const;
  bool saveID(std::string_view key, const std::optional<Uuid>& id) const;

  // Moves the key's file to "<name>.unreadable-<UTC time>" and logs a WARNING.
  // Used when a stored value exists but cannot be decoded.
  std::optional<std::filesystem::path> moveAside(std::string_view key, std::string_view reason) const;

  // An advisory lock across processes for one key's read-modify-write.
  FileLock lockForUpdate(std::string_view key) const;

  // Serialises this process's JSON loads, saves and removals.
  std::mutex& lock() const { return lock_; }

  // -- preferences mirror -------------------------------------------------
  std::optional<std::filesystem::path> preferencesFileURL() const;
  void writePreferencesSnapshot() const;
  void startPreferencesMirror();

  // -- typed settings -----------------------------------------------------
  static const std::vector<SettingKeyInfo>& settingKeys();
  static const SettingKeyInfo* settingKey(std::string_view key);
  // The key's value as JSON (dates as ISO 8601 text); null for "no value".
  Json settingValue(const SettingKeyInfo& info) const;
  // The values an integer key takes (a port, a number of loops); nothing for
  // a key of another form or one that takes any integer. A key whose value
  // below 1 reads its default also takes 0, which stores "the default".
  struct IntegerRange {
    std::int64_t minimum, maximum;
  };
  static std::optional<IntegerRange> settingRange(const SettingKeyInfo& info);
  // Stores a JSON value in the key's form; false when it does not fit the
  // form or lies outside the key's range.
  [[nodiscard]] bool setSettingValue(const SettingKeyInfo& info, const Json& value);

  // Each setter below is true when the value reached the suite's file (or it
  // already held it) and false when the file could not be written; the suite
  // then keeps what it held.
  bool adblockEnabled() const;
  [[nodiscard]] bool setAdblockEnabled(bool v);
  bool hasAdblockEnabledValue() const;
  std::string adblockPreset() const;
  [[nodiscard]] bool setAdblockPreset(const std::string& v);
  std::string adblockEndpoint() const;
  // The community list the first-run ad blocker downloads ("standard").
  std::string adblockStandardEndpoint() const;
  [[nodiscard]] bool setAdblockStandardEndpoint(const std::string& v);
  [[nodiscard]] bool setAdblockEndpoint(const std::string& v);
  bool adblockAutoUpdate() const;
  [[nodiscard]] bool setAdblockAutoUpdate(bool v);
  std::int64_t adblockUpdateFrequency() const;
  [[nodiscard]] bool setAdblockUpdateFrequency(std::int64_t v);
  std::optional<Date> adblockLastUpdated() const;
  [[nodiscard]] bool setAdblockLastUpdated(std::optional<Date> v);
  std::optional<std::string> adblockETag() const;
  [[nodiscard]] bool setAdblockETag(const std::optional<std::string>& v);
  std::optional<std::string> adblockLastModified() const;
  [[nodiscard]] bool setAdblockLastModified(const std::optional<std::string>& v);
  std::int64_t adblockRuleCount() const;
  [[nodiscard]] bool setAdblockRuleCount(std::int64_t v);
  std::vector<std::string> adblockAllowlist() const;
  [[nodiscard]] bool setAdblockAllowlist(const std::vector<std::string>& v);

  bool smartDNSEnabled() const;
  [[nodiscard]] bool setSmartDNSEnabled(bool v);
  std::string smartDNSProvider() const;
  bool hasSmartDNSProviderValue() const;
  bool hasSmartDNSServersValue() const;
  [[nodiscard]] bool setSmartDNSProvider(const std::string& v);
  std::vector<std::string> smartDNSServers() const;
  [[nodiscard]] bool setSmartDNSServers(const std::vector<std::string>& v);
  std::string smartDNSSelectedResolverID() const;
  [[nodiscard]] bool setSmartDNSSelectedResolverID(const std::string& v);
  std::vector<DNSResolverEndpoint> smartDNSCustomResolvers() const;
  [[nodiscard]] bool setSmartDNSCustomResolvers(const std::vector<DNSResolverEndpoint>& v);
  std::optional<std::vector<std::string>> smartDNSActiveOverrideServers() const;
  [[nodiscard]] bool setSmartDNSActiveOverrideServers(const std::optional<std::vector<std::string>>& v);
  // Where the public resolver list is downloaded from, and the endpoints of
  // the DNS leak check (JSON on /json) and the speed test (/__down?bytes=...).
  std::string dnsCatalogueURL() const;
  [[nodiscard]] bool setDNSCatalogueURL(const std::string& v);
  std::string dnsLeakCheckURL() const;
  [[nodiscard]] bool setDNSLeakCheckURL(const std::string& v);
  std::string dnsSpeedTestURL() const;
  [[nodiscard]] bool setDNSSpeedTestURL(const std::string& v);

  bool freeNodesEnabled() const;
  [[nodiscard]] bool setFreeNodesEnabled(bool v);
  bool freeNodesAcknowledged() const;
  [[nodiscard]] bool setFreeNodesAcknowledged(bool v);
  std::vector<std::string> freeNodesFeeds() const;
  [[nodiscard]] bool setFreeNodesFeeds(const std::vector<std::string>& v);
  std::int64_t freeNodesMaxCount() const;
  [[nodiscard]] bool setFreeNodesMaxCount(std::int64_t v);
  std::optional<Date> freeNodesLastUpdated() const;
  [[nodiscard]] bool setFreeNodesLastUpdated(std::optional<Date> v);
  std::int64_t freeNodesCount() const;
  [[nodiscard]] bool setFreeNodesCount(std::int64_t v);
  // Subscriptions, providers and feeds: a shorter time limit per download
  // when above 0 (the built-in limits otherwise); the GeoSite list folder
  // when not empty.
  std::int64_t remoteFetchTimeoutSeconds() const;
  [[nodiscard]] bool setRemoteFetchTimeoutSeconds(std::int64_t v);
  std::string geoSiteBaseURL() const;
  [[nodiscard]] bool setGeoSiteBaseURL(const std::string& v);

  bool regionalRulesEnabled() const;
  [[nodiscard]] bool setRegionalRulesEnabled(bool v);
  std::vector<std::string> regionalServices() const;
  [[nodiscard]] bool setRegionalServices(const std::vector<std::string>& v);
  std::map<std::string, std::string> regionalPolicies() const;
  [[nodiscard]] bool setRegionalPolicies(const std::map<std::string, std::string>& v);
  std::map<std::string, std::string> regionalURLs() const;
  [[nodiscard]] bool setRegionalURLs(const std::map<std::string, std::string>& v);
  std::optional<Date> regionalLastUpdated() const;
  [[nodiscard]] bool setRegionalLastUpdated(std::optional<Date> v);
  std::int64_t regionalRuleCount() const;
  [[nodiscard]] bool setRegionalRuleCount(std::int64_t v);
  // Smart connect: pick the fastest server, repair a broken connection.
  bool smartConnectAutoSelectFastest() const;
  [[nodiscard]] bool setSmartConnectAutoSelectFastest(bool v);
  bool smartConnectAutoHeal() const;
  [[nodiscard]] bool setSmartConnectAutoHeal(bool v);

  std::string globalRoutingMode() const;
  [[nodiscard]] bool setGlobalRoutingMode(const std::string& v);

  bool tunnelIncludeAllNetworks() const;
  [[nodiscard]] bool setTunnelIncludeAllNetworks(bool v);
  bool tunnelEnforceRoutes() const;
  [[nodiscard]] bool setTunnelEnforceRoutes(bool v);
  bool tunnelExcludeLocalNetworks() const;
  [[nodiscard]] bool setTunnelExcludeLocalNetworks(bool v);
  bool tunnelExcludeAPNs() const;
  [[nodiscard]] bool setTunnelExcludeAPNs(bool v);
  bool tunnelExcludeCellularServices() const;
  [[nodiscard]] bool setTunnelExcludeCellularServices(bool v);

  // Whether captured HTTP exchanges keep credential header values (off: masked).
  bool httpCaptureCredentials() const;
  [[nodiscard]] bool setHTTPCaptureCredentials(bool v);

  bool tunnelTCPFastOpen() const;
  [[nodiscard]] bool setTunnelTCPFastOpen(bool v);
  bool tunnelTLSFragment() const;
  [[nodiscard]] bool setTunnelTLSFragment(bool v);
  bool tunnelDNSDirectFallback() const;
  [[nodiscard]] bool setTunnelDNSDirectFallback(bool v);
  bool tunnelDNSDirectSystem() const;
  [[nodiscard]] bool setTunnelDNSDirectSystem(bool v);
  bool tunnelIPv6Enabled() const;
  [[nodiscard]] bool setTunnelIPv6Enabled(bool v);
  bool tunnelPreferIPv6() const;
  [[nodiscard]] bool setTunnelPreferIPv6(bool v);
  // How many engine loops the tunnel runs, one per queue of its TUN device
  // (1 to kMaxTunnelEngineLoops; absent or below 1 reads
  // kDefaultTunnelEngineLoops, above is held to the most). Read when the
  // helper starts, which runs no more loops than it may use processors.
  static constexpr std::int64_t kMaxTunnelEngineLoops = 4;
  static constexpr std::int64_t kDefaultTunnelEngineLoops = 4;
  std::int64_t tunnelEngineLoops() const;
  [[nodiscard]] bool setTunnelEngineLoops(std::int64_t v);

  bool localProxyEnabled() const;
  [[nodiscard]] bool setLocalProxyEnabled(bool v);
  std::int64_t localProxyPort() const;
  [[nodiscard]] bool setLocalProxyPort(std::int64_t v);
  bool tunnelLocalProxyAllowLAN() const;
  [[nodiscard]] bool setTunnelLocalProxyAllowLAN(bool v);
  // The name clients from other machines give the local proxy; its password
  // is the credential item kLocalProxyPasswordItem (credential_store.h),
  // never a setting.
  std::optional<std::string> localProxyUsername() const;
  [[nodiscard]] bool setLocalProxyUsername(const std::optional<std::string>& v);

  std::map<std::string, std::string> apiPolicyGroupSelections() const;
  [[nodiscard]] bool setApiPolicyGroupSelections(const std::map<std::string, std::string>& v);
  std::optional<bool> apiFeatureMitM() const;
  [[nodiscard]] bool setApiFeatureMitM(std::optional<bool> v);
  std::optional<bool> apiFeatureRewrite() const;
  [[nodiscard]] bool setApiFeatureRewrite(std::optional<bool> v);
  std::optional<bool> apiFeatureScripting() const;
  [[nodiscard]] bool setApiFeatureScripting(std::optional<bool> v);
  std::string apiLogLevel() const;
  [[nodiscard]] bool setApiLogLevel(const std::string& v);

  std::optional<std::string> pendingIntentAction() const;
  [[nodiscard]] bool setPendingIntentAction(const std::optional<std::string>& v);
  std::optional<std::string> pendingIntentServerID() const;
  [[nodiscard]] bool setPendingIntentServerID(const std::optional<std::string>& v);
  struct PendingIntent {
    std::string action;
    std::optional<std::string> serverID;
  };
  std::optional<PendingIntent> takePendingIntent();

  std::int64_t lastClipboardHash() const;
  [[nodiscard]] bool setLastClipboardHash(std::int64_t v);
  bool liveActivityHideDetails() const;
  [[nodiscard]] bool setLiveActivityHideDetails(bool v);

  std::int64_t reviewSuccessfulConnections() const;
  [[nodiscard]] bool setReviewSuccessfulConnections(std::int64_t v);
  std::int64_t reviewPromptCount() const;
  [[nodiscard]] bool setReviewPromptCount(std::int64_t v);
  std::optional<Date> reviewLastPromptDate() const;
  [[nodiscard]] bool setReviewLastPromptDate(std::optional<Date> v);
  bool reviewRated() const;
  [[nodiscard]] bool setReviewRated(bool v);
  // GeoIP updater: the custom mirror (absent: the default) and the time of
  // the last successful update in seconds since 1970.
  std::optional<std::string> geoIPMirrorBaseURL() const;
  [[nodiscard]] bool setGeoIPMirrorBaseURL(const std::optional<std::string>& url);
  std::optional<double> geoIPLastUpdated() const;
  [[nodiscard]] bool setGeoIPLastUpdated(std::optional<double> secondsSince1970);
  // Changes that move several keys together, in one write of the suite:
  // either every key holds its new value or none changed.
  // The smart-DNS choice: the provider ("custom" or a preset's id) and its servers.
  [[nodiscard]] bool setSmartDNSChoice(const std::string& provider, const std::vector<std::string>& servers);
  // What a downloaded ad-block list leaves behind: its validators, the time
  // and the number of domains.
  struct AdblockUpdateStamps {
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;
    Date updated;
    std::int64_t ruleCount = 0;
  };
  [[nodiscard]] bool setAdblockUpdateStamps(const AdblockUpdateStamps& stamps);

 private:
  std::optional<PlistValue> object(std::string_view key) const;
  bool setObject(std::string_view key, std::optional<PlistValue> value);
  bool readBool(std::string_view key, bool fallback, SettingForm form) const;
  std::optional<bool> readTriState(std::string_view key) const;
  std::int64_t readInteger(std::string_view key, std::int64_t clampDefault, SettingForm form) const;
  std::string readText(std::string_view key, const std::string& fallback) const;
  std::optional<std::string> readOptionalText(std::string_view key) const;
  std::optional<Date> readDate(std::string_view key) const;
  std::optional<Json> readJSONText(std::string_view key) const;
  // The stored file's bytes; nullopt when absent or unreadable.
  std::optional<std::string> readStoredBytes(std::string_view key) const;
  // The stored value through `parse`; a file it refuses is moved aside.
  std::optional<Json> loadParsed(std::string_view key,
                                 const std::function<std::optional<Json>(std::string_view, std::string*)>& parse) const;
  bool writeJSONText(std::string_view key, const Json& value);
  std::vector<std::string> readCommaJoined(std::string_view key) const;
  std::map<std::string, std::string> readDictionary(std::string_view key) const;

  std::string appGroupIdentifier_;
  std::optional<std::filesystem::path> baseDirectoryURL_;
  std::unique_ptr<DefaultsSuite> defaults_;
  bool observing_ = false;
  mutable std::mutex lock_;
  mutable std::once_flag temporariesSwept_;
  std::shared_ptr<bool> alive_;
};

}  // namespace vindle::storage
