#include "enginehost/engine_environment.h"

#include <cstdio>

#include "certs/certificate_manager.h"
#include "dns/adblock_manager.h"
#include "dns/dns_presets.h"
#include "rewrites/remote_script_store.h"
#include "storage/credential_store.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"

namespace vindle::enginehost {

namespace {
// Building a configuration only reads what is stored; it never downloads.
dns::AdBlockManager::Fetch noDownloads() {
  return [](const net::FetchRequest&) {
    return net::FetchResult{
        std::nullopt,
        net::FetchError{net::FetchErrorCode::transport, net::HttpError{net::HttpErrorCode::cancelled, "no downloads here"}}};
  };
}
}  // namespace

StoredSwitches StoreEngineEnvironment::switches() const {
  StoredSwitches s;
  s.tcpFastOpen = store_.tunnelTCPFastOpen();
  s.tlsFragment = store_.tunnelTLSFragment();
  s.dnsDirectFallback = store_.tunnelDNSDirectFallback();
  s.dnsDirectSystem = store_.tunnelDNSDirectSystem();
  s.localProxyEnabled = store_.localProxyEnabled();
  s.localProxyPort = store_.localProxyPort();
  s.localProxyAllowLAN = store_.tunnelLocalProxyAllowLAN();
  if (s.localProxyEnabled && s.localProxyAllowLAN) {
    s.localProxyUsername = store_.localProxyUsername().value_or("");
    if (!s.localProxyUsername.empty()) {
      s.localProxyPassword = localProxyPassword_ ? localProxyPassword_
                                                 : storage::KeychainStore::shared().data(storage::kLocalProxyPasswordItem);
    }
  }
  s.preferIPv6 = store_.tunnelPreferIPv6();
  s.regionalRulesEnabled = store_.regionalRulesEnabled();
  s.tunnelIPv6Enabled = store_.tunnelIPv6Enabled();
  s.apiPolicyGroupSelections = store_.apiPolicyGroupSelections();
  return s;
}

std::vector<std::string> StoreEngineEnvironment::activeDNSServers() const {
  return dns::DNSPresetManager(store_).activeServers();
}

std::optional<std::string> StoreEngineEnvironment::writeAdBlockDomainSetFile() const {
  return dns::AdBlockManager(store_, noDownloads()).writeDomainSetFile();
}

std::vector<std::string> StoreEngineEnvironment::blockedDomains() const {
  return dns::AdBlockManager(store_, noDownloads()).blockedDomains();
}

std::optional<std::vector<RouteRule>> StoreEngineEnvironment::regionalRouteRules() const {
  if (!store_.regionalRulesEnabled()) return std::nullopt;
  auto records = loadRuleRecords(store_, kRegionalCacheKey);
  if (!records) return std::nullopt;
  return regionalRulesFromRecords(*records);
}

std::optional<std::vector<RouteRule>> StoreEngineEnvironment::cachedRouteRules(
    const std::string& url, RouteRule::Action action, const std::optional<std::string>& tag) const {
  auto records = loadRuleRecords(store_, ruleSetCacheKey(url));
  if (!records) return std::nullopt;
  return expandCachedRuleList(*records, action, tag);
}

std::optional<std::vector<RouteRule>> StoreEngineEnvironment::cachedDomainSetRules(
    const std::string& url, RouteRule::Action action, const std::optional<std::string>& tag) const {
  auto records = loadRuleRecords(store_, domainSetCacheKey(url));
  if (!records) return std::nullopt;
  return expandCachedDomainSet(*records, action, tag);
}

std::vector<RouteRule> expandCachedRuleList(const std::vector<CachedRuleRecord>& records, RouteRule::Action action,
                                            const std::optional<std::string>& tag) {
  std::vector<RouteRule> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    auto type = matchTypeFromRawValue(record.matchType);
    if (!type) continue;
    out.push_back(RouteRule{*type, record.value, action, tag});
  }
  return out;
}

std::vector<RouteRule> expandCachedDomainSet(const std::vector<CachedRuleRecord>& records, RouteRule::Action action,
                                             const std::optional<std::string>& tag) {
  std::vector<RouteRule> out = expandCachedRuleList(records, action, tag);
  for (auto& rule : out)
    if (rule.matchType == RouteRule::MatchType::domainSuffix && rule.value && rule.value->starts_with('.') &&
        rule.value->size() > 1)
      rule.value->erase(0, 1);
  return out;
}

std::vector<RouteRule> regionalRulesFromRecords(const std::vector<CachedRuleRecord>& records) {
  std::vector<RouteRule> out;
  out.reserve(records.size());
  for (const auto& record : records) {
    auto type = matchTypeFromRawValue(record.matchType).value_or(RouteRule::MatchType::domain);
    auto action = actionFromRawValue(record.action.value_or("")).value_or(RouteRule::Action::proxy);
    out.push_back(RouteRule{type, record.value, action, std::nullopt});
  }
  return out;
}

bool StoreEngineEnvironment::isRootCATrusted() const { return certs::CertificateManager::shared().isRootCATrusted(); }

std::optional<std::filesystem::path> StoreEngineEnvironment::storeDirectory() const { return store_.storeDirectory(); }

std::optional<std::filesystem::path> StoreEngineEnvironment::remoteScriptLocalURL(const std::string& url) const {
  auto dir = store_.storeDirectory();
  if (!dir) return std::nullopt;
  return remoteScriptLocation(*dir, url);
}

void StoreEngineEnvironment::log(std::string_view message, std::string_view level) const {
  storage::FileLogger::shared().log(message, level);
}

std::filesystem::path remoteScriptLocation(const std::filesystem::path& storeDirectory, const std::string& url) {
  return rewrites::remoteScriptPath(storeDirectory, url);
}

}  // namespace vindle::enginehost
