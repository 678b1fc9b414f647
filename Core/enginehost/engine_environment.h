#pragma once

// What the engine configuration builder reads besides its arguments: stored
// switches, the DNS and ad-block services, the rule-set caches, the trust of
// the interception root certificate, the script folders and the shared log.
// The store-backed implementation serves the program; tests pass a fake.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/rule_cache.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::enginehost {

// Switches kept in the settings store.
struct StoredSwitches {
  bool tcpFastOpen = false;
  bool tlsFragment = false;
  bool dnsDirectFallback = false;
  bool dnsDirectSystem = false;
  bool localProxyEnabled = false;
  std::int64_t localProxyPort = 0;
  bool localProxyAllowLAN = false;
  // What LAN clients must give the local proxy; read only while LAN access is
  // on and a username is set. The password is nullopt when it is not stored.
  std::string localProxyUsername;
  std::optional<std::string> localProxyPassword;
  bool preferIPv6 = false;
  bool regionalRulesEnabled = true;
  bool tunnelIPv6Enabled = true;
  std::map<std::string, std::string> apiPolicyGroupSelections;
};

class EngineBuildEnvironment {
 public:
  virtual ~EngineBuildEnvironment() = default;

  virtual StoredSwitches switches() const = 0;
  // The smart-DNS servers in use; empty when smart DNS is off.
  virtual std::vector<std::string> activeDNSServers() const = 0;
  // Path of the ad-block domain-set file, written when needed; nullopt when
  // ad-block is off or there is nothing to write.
  virtual std::optional<std::string> writeAdBlockDomainSetFile() const = 0;
  virtual std::vector<std::string> blockedDomains() const = 0;
  // Cached rule lists; nullopt when nothing is cached.
  virtual std::optional<std::vector<RouteRule>> regionalRouteRules() const = 0;
  virtual std::optional<std::vector<RouteRule>> cachedRouteRules(const std::string& url, RouteRule::Action action,
                                                                 const std::optional<std::string>& tag) const = 0;
  virtual std::optional<std::vector<RouteRule>> cachedDomainSetRules(const std::string& url,
                                                                     RouteRule::Action action,
                                                                     const std::optional<std::string>& tag) const = 0;
  virtual bool isRootCATrusted() const = 0;
  virtual std::optional<std::filesystem::path> storeDirectory() const = 0;
  // Where the downloaded copy of a remote script lives (not checked for existence).
  virtual std::optional<std::filesystem::path> remoteScriptLocalURL(const std::string& url) const = 0;
  virtual void log(std::string_view message, std::string_view level) const = 0;
};

// Reads the shared settings store and writes to the shared file log: the
// smart-DNS servers of the preset manager, the ad-block domain set of the
// ad-block manager, the rule lists the program downloaded ahead of the start
// (never a download here). Trust in the interception root is asked of the
// process's certificate authority.
class StoreEngineEnvironment final : public EngineBuildEnvironment {
 public:
  // `localProxyPassword`, when given, stands for the stored one (the helper
  // gets it with the start request; its user cannot read the owner's file).
  explicit StoreEngineEnvironment(storage::AppGroupStore& store,
                                  std::optional<std::string> localProxyPassword = std::nullopt)
      : store_(store), localProxyPassword_(std::move(localProxyPassword)) {}

  StoredSwitches switches() const override;
  std::vector<std::string> activeDNSServers() const override;
  std::optional<std::string> writeAdBlockDomainSetFile() const override;
  std::vector<std::string> blockedDomains() const override;
  // nullopt while regional rules are switched off.
  std::optional<std::vector<RouteRule>> regionalRouteRules() const override;
  std::optional<std::vector<RouteRule>> cachedRouteRules(const std::string& url, RouteRule::Action action,
                                                         const std::optional<std::string>& tag) const override;
  std::optional<std::vector<RouteRule>> cachedDomainSetRules(const std::string& url, RouteRule::Action action,
                                                             const std::optional<std::string>& tag) const override;
  bool isRootCATrusted() const override;
  std::optional<std::filesystem::path> storeDirectory() const override;
  std::optional<std::filesystem::path> remoteScriptLocalURL(const std::string& url) const override;
  void log(std::string_view message, std::string_view level) const override;

 private:
  storage::AppGroupStore& store_;
  std::optional<std::string> localProxyPassword_;
};

// A cached list as engine rules carrying the referring rule's action and
// outbound; records naming no known match type are left out.
std::vector<RouteRule> expandCachedRuleList(const std::vector<CachedRuleRecord>& records, RouteRule::Action action,
                                            const std::optional<std::string>& tag);
// A cached domain set's rules: a suffix entry keeps its leading dot in the
// cache (".example.com"), and stands for the domain itself and every name
// under it, as domain sets define.
std::vector<RouteRule> expandCachedDomainSet(const std::vector<CachedRuleRecord>& records, RouteRule::Action action,
                                             const std::optional<std::string>& tag);
// Cached regional records as engine rules: an unknown match type reads as
// `domain`, an unknown action as `proxy`; none is left out.
std::vector<RouteRule> regionalRulesFromRecords(const std::vector<CachedRuleRecord>& records);

// The place of a remote script's downloaded copy under `storeDirectory`:
// "Scripts/remote/<SHA-256 prefix of the URL>-<last path component>", where
// subscriptions write their approved copies.
std::filesystem::path remoteScriptLocation(const std::filesystem::path& storeDirectory, const std::string& url);

}  // namespace vindle::enginehost
