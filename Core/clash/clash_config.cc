#include "clash/clash_config.h"

#include <algorithm>
#include <array>

#include "support/named_value.h"
#include "support/text.h"

namespace vindle {

namespace {

// Written names, indexed by the enumerators in their declared order.
constexpr std::array<std::string_view, 3> kSeverityNames{"error", "warning", "info"};
constexpr std::array<std::string_view, 5> kGroupKindNames{"select", "url-test", "fallback", "load-balance", "relay"};
constexpr std::array<std::string_view, 3> kProviderKindNames{"http", "file", "inline"};
constexpr std::array<std::string_view, 3> kBehaviorNames{"domain", "ipcidr", "classical"};
constexpr std::array<std::string_view, 4> kFormatNames{"text", "yaml", "mrs", "srs"};
constexpr std::array<std::string_view, 3> kModeNames{"rule", "global", "direct"};
constexpr std::array<std::string_view, 5> kLogLevelNames{"silent", "error", "warning", "info", "debug"};

}  // namespace

VINDLE_ENUM_NAMES(ConfigDiagnostic::Severity, kSeverityNames,
    ConfigDiagnostic::rawValue, ConfigDiagnostic::severityFromRawValue)

VINDLE_ENUM_NAMES(ClashProxyGroup::Kind, kGroupKindNames, ClashProxyGroup::rawValue, ClashProxyGroup::kindFromRawValue)

std::optional<ClashProxyGroup::Kind> ClashProxyGroup::kindFromClashName(std::string_view text) {
  std::string name = ascii::toLower(text);
  if (name == "select") return Kind::select;
  if (name == "url-test" || name == "urltest") return Kind::urlTest;
  if (name == "fallback") return Kind::fallback;
  if (name == "load-balance" || name == "loadbalance") return Kind::loadBalance;
  if (name == "relay") return Kind::relay;
  return std::nullopt;
}

// Proxies ------------------------------------------------------------------

std::optional<std::string> ClashProxy::firstString(const std::vector<std::string_view>& keys) const {
  for (std::string_view key : keys) {
    if (auto value = ClashCompat::string(fields.get(key))) return value;
  }
  return std::nullopt;
}

bool ClashProxyType::carriesUserName(ProxyProtocol protocol) {
  switch (protocol) {
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS:
    case ProxyProtocol::http:
    case ProxyProtocol::https:
    case ProxyProtocol::ssh:
    case ProxyProtocol::mieru:
    case ProxyProtocol::openConnect: return true;
    default: return false;
  }
}

std::optional<ProxyProtocol> ClashProxyType::proxyProtocol(std::string_view type, const ClashDict& fields) {
  bool tls = ClashCompat::boolean(fields.get("tls")).value_or(false);
  if (type == "ss" || type == "shadowsocks") return ProxyProtocol::shadowsocks;
  if (type == "ssr" || type == "shadowsocksr") return ProxyProtocol::shadowsocksR;
  if (type == "vmess") return ProxyProtocol::vmess;
  if (type == "vless") return ProxyProtocol::vless;
  if (type == "trojan") return ProxyProtocol::trojan;
  if (type == "http") return tls ? ProxyProtocol::https : ProxyProtocol::http;
  if (type == "socks5" || type == "socks") return tls ? ProxyProtocol::socks5OverTLS : ProxyProtocol::socks5;
  if (type == "snell") return ProxyProtocol::snell;
  if (type == "hysteria") return ProxyProtocol::hysteria;
  if (type == "hysteria2" || type == "hy2") return ProxyProtocol::hysteria2;
  if (type == "tuic") return ProxyProtocol::tuic;
  if (type == "wireguard" || type == "wg") return ProxyProtocol::wireguard;
  if (type == "ssh") return ProxyProtocol::ssh;
  if (type == "anytls") return ProxyProtocol::anytls;
  if (type == "mieru") return ProxyProtocol::mieru;
  if (type == "juicity") return ProxyProtocol::juicity;
  if (type == "brook") return ProxyProtocol::brook;
  if (type == "openconnect" || type == "anyconnect") return ProxyProtocol::openConnect;
  return std::nullopt;
}

// Providers ----------------------------------------------------------------

VINDLE_ENUM_NAMES(ClashProviderKind, kProviderKindNames, rawValue, providerKindFromRawValue)

std::string ClashProxyProvider::userAgent() const {
  for (const auto& [header, values] : headers) {
    if (ascii::toLower(header) != "user-agent") continue;
    return values.empty() ? std::string(kDefaultUserAgent) : values.front();
  }
  return std::string(kDefaultUserAgent);
}

VINDLE_ENUM_NAMES(ClashRuleProvider::Behavior, kBehaviorNames,
    ClashRuleProvider::rawValue, ClashRuleProvider::behaviorFromRawValue)

VINDLE_ENUM_NAMES(ClashRuleProvider::Format, kFormatNames,
    ClashRuleProvider::rawValue, ClashRuleProvider::formatFromRawValue)

// The configuration ---------------------------------------------------------

bool ClashConfig::operator==(const ClashConfig& o) const {
  return port == o.port && socksPort == o.socksPort && mixedPort == o.mixedPort && redirPort == o.redirPort &&
         tproxyPort == o.tproxyPort && allowLan == o.allowLan && bindAddress == o.bindAddress &&
         authentication == o.authentication && skipAuthPrefixes == o.skipAuthPrefixes && mode == o.mode &&
         logLevel == o.logLevel && ipv6 == o.ipv6 && externalController == o.externalController &&
         externalControllerTLS == o.externalControllerTLS && externalUI == o.externalUI && secret == o.secret &&
         interfaceName == o.interfaceName && routingMark == o.routingMark && unifiedDelay == o.unifiedDelay &&
         tcpConcurrent == o.tcpConcurrent && globalClientFingerprint == o.globalClientFingerprint &&
         globalUA == o.globalUA && keepAliveInterval == o.keepAliveInterval && findProcessMode == o.findProcessMode &&
         geoAutoUpdate == o.geoAutoUpdate && geoUpdateInterval == o.geoUpdateInterval && dns == o.dns &&
         hosts == o.hosts && proxies == o.proxies && proxyGroups == o.proxyGroups &&
         proxyProviders == o.proxyProviders && ruleProviders == o.ruleProviders && rules == o.rules &&
         subRules == o.subRules && yaml::equal(rawTree, o.rawTree) && diagnostics == o.diagnostics;
}

std::vector<std::string> ClashConfig::addresses(const HostValue& value) {
  if (const auto* one = std::get_if<std::string>(&value)) return {*one};
  return std::get<std::vector<std::string>>(value);
}

VINDLE_ENUM_NAMES(ClashConfig::Mode, kModeNames, ClashConfig::rawValue, ClashConfig::modeFromRawValue)

VINDLE_ENUM_NAMES(ClashConfig::LogLevel, kLogLevelNames, ClashConfig::rawValue, ClashConfig::logLevelFromRawValue)

bool ClashBuiltInOutbound::isBuiltIn(std::string_view name) {
  static const std::array<std::string_view, 6> kNames = {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"};
  std::string key = ascii::toUpper(name);
  return std::find(kNames.begin(), kNames.end(), key) != kNames.end();
}

bool ClashBuiltInOutbound::isBuiltInSpelling(std::string_view name) {
  return isBuiltIn(name) && ascii::toUpper(name) == name;
}

std::optional<std::string> ClashBuiltInOutbound::forProxyType(std::string_view type) {
  if (type == "direct" || type == "dns") return "DIRECT";
  if (type == "reject") return "REJECT";
  return std::nullopt;
}

ClashPolicyNames::ClashPolicyNames(const ClashConfig& config) {
  for (const auto& group : config.proxyGroups) groups_.insert(group.name);
  std::unordered_set<std::string> own;
  for (const auto& proxy : config.proxies) {
    own.insert(proxy.name);
    if (proxy.builtIn) builtIns_.emplace(proxy.name, *proxy.builtIn);
  }
  // A provider's entries that stand for a built-in outbound are policies as
  // well; the profile's own entries of a name come first.
  for (const auto& [_, provider] : config.proxyProviders)
    for (const auto& proxy : provider.payload)
      if (proxy.builtIn && !own.count(proxy.name)) builtIns_.emplace(proxy.name, *proxy.builtIn);
}

RulePolicy ClashPolicyNames::rulePolicy(std::string_view text) const {
  std::string name(text);
  // The built-in outbounds' own spellings cannot name a group.
  if (groups_.count(name) && !ClashBuiltInOutbound::isBuiltInSpelling(name)) return RulePolicy::custom(std::move(name));
  RulePolicy policy = rulePolicyFromClash(text);
  if (policy.kind() != RulePolicy::Kind::custom || groups_.count(name)) return policy;
  if (const std::string* outbound = builtIn(name)) return rulePolicyFromClash(*outbound);
  return policy;
}

const std::string* ClashPolicyNames::builtIn(const std::string& name) const {
  auto it = builtIns_.find(name);
  return it == builtIns_.end() ? nullptr : &it->second;
}

}  // namespace vindle
