#include "subscriptions/proxy_provider_service.h"

#include <memory>

#include "clash/clash_parser.h"
#include "clash/yaml_node.h"
#include "model/name_filter.h"
#include "profiles/config_format_bridge.h"
#include "subscriptions/subscription_manager.h"
#include "support/files.h"
#include "support/join.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::subscriptions {

namespace {

constexpr int kFilterTimeLimit = 50;  // ICU's unit: steps of the matcher's heartbeat

// A provider filter: "(?i)" prefixes make it case-insensitive; a pattern
// that does not compile is unusable (callers then filter nothing), and a
// search that runs out of time counts as no match.
NameFilter providerFilter(std::string_view pattern) {
  return NameFilter(pattern, kFilterTimeLimit, NameFilter::CaseMarkers::leading);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ProxyProviderService::requestHeaders(
    const ClashProxyProvider& provider) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("User-Agent", provider.userAgent());
  for (const auto& [name, values] : provider.headers) {
    std::string joined = join(values, ", ");
    if (ascii::toLower(name) == "user-agent") {
      if (!values.empty()) out.front().second = joined;
      continue;
    }
    out.emplace_back(name, joined);
  }
  return out;
}

ClashProxy ProxyProviderService::overrideProxy(ClashProxy proxy, const ClashProxyProvider::Override& o) {
  if (o.additionalPrefix) proxy.name = *o.additionalPrefix + proxy.name;
  if (o.additionalSuffix) proxy.name += *o.additionalSuffix;
  if (o.additionalPrefix || o.additionalSuffix) proxy.fields.set("name", yaml::Node::scalar(proxy.name));
  auto flag = [&](const char* key, const std::optional<bool>& value) {
    if (value) proxy.fields.set(key, yaml::Node::scalar(*value ? "true" : "false"));
  };
  auto text = [&](const char* key, const std::optional<std::string>& value) {
    if (value) proxy.fields.set(key, yaml::Node::scalar(*value));
  };
  flag("skip-cert-verify", o.skipCertVerify);
  flag("udp", o.udp);
  flag("tfo", o.tfo);
  text("dialer-proxy", o.dialerProxy);
  text("interface-name", o.interfaceName);
  text("ip-version", o.ipVersion);
  return proxy;
}

std::vector<ProxyServer> ProxyProviderService::overrideServers(const ClashProxyProvider::Override& o,
                                                               std::vector<ProxyServer> servers) {
  if (o.isEmpty()) return servers;
  for (auto& s : servers) {
    if (o.additionalPrefix) s.name = *o.additionalPrefix + s.name;
    if (o.additionalSuffix) s.name += *o.additionalSuffix;
    if (o.skipCertVerify) s.allowInsecure = *o.skipCertVerify;
  }
  return servers;
}

std::vector<ClashProxy> ProxyProviderService::selectProxies(const ClashProxyProvider& provider,
                                                            std::vector<ClashProxy> proxies) {
  if (provider.filter && !provider.filter->empty()) {
    NameFilter filter = providerFilter(*provider.filter);
    if (filter.usable())
      std::erase_if(proxies, [&](const ClashProxy& p) { return !filter.search(p.name).value_or(false); });
  }
  if (provider.excludeFilter && !provider.excludeFilter->empty()) {
    NameFilter filter = providerFilter(*provider.excludeFilter);
    if (filter.usable())
      std::erase_if(proxies, [&](const ClashProxy& p) { return filter.search(p.name).value_or(false); });
  }
  if (provider.excludeType && !provider.excludeType->empty()) {
    std::vector<std::string> types;
    for (std::string_view part : ascii::split(*provider.excludeType, '|')) {
      part = ascii::trim(part, ascii::kBlanks);
      if (!part.empty()) types.push_back(ascii::toLower(part));
    }
    std::erase_if(proxies, [&](const ClashProxy& p) {
      return std::find(types.begin(), types.end(), ascii::toLower(p.type)) != types.end();
    });
  }
  if (!provider.override_.isEmpty())
    for (auto& p : proxies) p = overrideProxy(std::move(p), provider.override_);
  return proxies;
}

void ProxyProviderService::decode(const std::optional<std::string>& bytes, const ClashProxyProvider& provider,
                                  const ClashConfig& config, std::vector<ProxyServer>& servers,
                                  std::vector<ConfigDiagnostic>& diagnostics,
                                  std::vector<profiles::ProviderPolicyEntry>* policies) {
  std::vector<ClashProxy> candidates;
  if (!bytes || bytes->empty()) {
    candidates = provider.payload;
  } else if (isValidUTF8(*bytes)) {
    ClashParseResult parsed = ClashConfigParser::parse(*bytes);
    if (parsed.config && !parsed.config->proxies.empty()) {
      candidates = std::move(parsed.config->proxies);
    } else {
      auto links = SubscriptionManager::parseShareLinkLines(*bytes);
      servers = overrideServers(provider.override_, std::move(links));
    }
  }
  const std::string path = "proxy-providers." + provider.name;
  for (ClashProxy& proxy : selectProxies(provider, std::move(candidates))) {
    if (proxy.builtIn) {
      if (policies) policies->push_back({servers.size(), std::move(proxy)});
      continue;
    }
    if (!proxy.isSupported) {
      diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning,
                             .kind = ConfigDiagnostic::Kind::providerProxyUnsupported,
                             .name = provider.name,
                             .value = proxy.name,
                             .other = proxy.type,
                             .path = path});
      continue;
    }
    if (auto server = profiles::ConfigFormatBridge::proxyServer(proxy, path, config, diagnostics))
      servers.push_back(std::move(*server));
  }
}

ProxyProviderService::Result ProxyProviderService::load(const ClashProxyProvider& provider, const ClashConfig& config,
                                                        bool forceRefresh) const {
  Result result;
  ProviderStatus& status = result.status;
  status.name = provider.name;
  status.kind = ProviderStatus::Kind::proxy;
  status.url = provider.url;
  status.subtitle = std::string(rawValue(provider.type));
  status.intervalSeconds = provider.interval;
  const std::string url = provider.url.value_or("");
  status.updatedAt = isFetchableURL(url) ? env_.cache.lastUpdated(status.kind, provider.name, url)
                                         : env_.cache.anyLastUpdated(status.kind, provider.name);

  std::optional<std::string> bytes;
  bool decoded = false;
  if (provider.type == ClashProviderKind::inline_) {
    // The payload below.
  } else if (!provider.url && provider.path) {
    if (auto file = localProviderPath(env_.storeDirectory, *provider.path)) {
      std::error_code error;
      bytes = readFileNoFollow(*file, error);
    } else if (provider.payload.empty()) {
      status.lastError = ProviderFetchError::noURL(provider.name);
    }
  } else if (!provider.url || !isFetchableURL(url)) {
    if (provider.payload.empty()) status.lastError = ProviderFetchError::noURL(provider.name);
  } else if (!forceRefresh && status.updatedAt && !status.isStale(*env_.clock)) {
    bytes = env_.cache.load(status.kind, provider.name, url);
  } else if (env_.session) {
    ProviderDownload download =
        downloadProvider(*env_.session, url, requestHeaders(provider), provider.sizeLimit, env_.timeout);
    if (download.body) {
      if (download.userInfoHeader) result.userInfo = SubscriptionUserInfo::parse(*download.userInfoHeader);
      decode(download.body, provider, config, result.servers, result.diagnostics, &result.policies);
      decoded = true;
      auto cached = result.servers.empty() && result.policies.empty()
                        ? env_.cache.load(status.kind, provider.name, url)
                        : std::nullopt;
      if (cached) {
        // A download that gives nothing is a failed refresh: the last good
        // copy stays and serves.
        status.lastError = ProviderFetchError::empty(provider.name);
        result.diagnostics.clear();
        result.policies.clear();
        decode(cached, provider, config, result.servers, result.diagnostics, &result.policies);
      } else {
        env_.cache.save(*download.body, status.kind, provider.name, url);
        status.updatedAt = Date::now(*env_.clock);
      }
    } else {
      status.lastError = download.error;
      bytes = env_.cache.load(status.kind, provider.name, url);
    }
  }
  if (!decoded) decode(bytes, provider, config, result.servers, result.diagnostics, &result.policies);
  status.count = static_cast<std::int64_t>(result.servers.size() + result.policies.size());
  if (status.count == 0 && !status.lastError) status.lastError = ProviderFetchError::empty(provider.name);
  return result;
}

}  // namespace vindle::subscriptions
