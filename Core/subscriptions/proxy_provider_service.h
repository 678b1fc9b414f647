#pragma once

// One proxy-providers entry of a Clash profile into server records: inline
// proxies, a local file under the store's providers folder, a cached or a new
// download; decoded as a Clash document or share links; filtered (ICU regular
// expressions with a time limit), overridden and converted, with a status. A
// download that yields no server while a cached copy exists counts as a
// failed refresh: the cached copy is kept and used.

#include <optional>
#include <string>
#include <vector>

#include "clash/clash_config.h"
#include "model/proxy_server.h"
#include "profiles/profile_store.h"
#include "subscriptions/provider_cache.h"

namespace vindle::subscriptions {

class ProxyProviderService {
 public:
  explicit ProxyProviderService(ProviderEnvironment environment) : env_(std::move(environment)) {}

  struct Result {
    std::vector<ProxyServer> servers;
    // Entries that stand for a built-in outbound ("type: direct"): no
    // server, but rules and groups naming them take that outbound.
    std::vector<profiles::ProviderPolicyEntry> policies;
    ProviderStatus status;
    std::optional<SubscriptionUserInfo> userInfo;
    std::vector<ConfigDiagnostic> diagnostics;
  };
  // Never throws; every failure ends up in status.lastError.
  Result load(const ClashProxyProvider& provider, const ClashConfig& config, bool forceRefresh = false) const;

  // Payload bytes (none or empty: the inline proxies) into servers, and the
  // policy entries into `policies` when given.
  static void decode(const std::optional<std::string>& bytes, const ClashProxyProvider& provider,
                     const ClashConfig& config, std::vector<ProxyServer>& servers,
                     std::vector<ConfigDiagnostic>& diagnostics,
                     std::vector<profiles::ProviderPolicyEntry>* policies = nullptr);
  static std::vector<ClashProxy> selectProxies(const ClashProxyProvider& provider, std::vector<ClashProxy> proxies);
  static ClashProxy overrideProxy(ClashProxy proxy, const ClashProxyProvider::Override& override_);
  static std::vector<ProxyServer> overrideServers(const ClashProxyProvider::Override& override_,
                                                  std::vector<ProxyServer> servers);
  // The request headers: User-Agent first (the provider's, else the default),
  // then every entry of `headers` with its values joined by ", ".
  static std::vector<std::pair<std::string, std::string>> requestHeaders(const ClashProxyProvider& provider);

 private:
  ProviderEnvironment env_;
};

}  // namespace vindle::subscriptions
