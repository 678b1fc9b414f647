#pragma once

// A Clash profile in memory: the general settings, dns section, hosts,
// proxies, groups, providers and rules the reader understood, the whole YAML
// tree as read (the writer starts from it), and the reader's findings.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "clash/clash_compat.h"
#include "clash/clash_dns.h"
#include "clash/clash_rule.h"
#include "clash/config_diagnostic.h"
#include "clash/yaml_node.h"
#include "model/json_coding.h"
#include "model/proxy_protocol.h"

namespace vindle {

// One entry of "proxies" (or of an inline provider's payload).
struct ClashProxy {
  std::string name;
  std::string type;  // the entry's "type", lower-cased ("ss", "vmess", "hy2")
  std::string server;
  std::int64_t port = 0;
  yaml::NodePtr raw;  // the entry as written
  ClashDict fields;   // the entry with its keys normalised
  bool isSupported = false;
  // For an entry that is a policy rather than a server ("type: direct",
  // "reject", "dns"): the built-in outbound it stands for, "DIRECT" or
  // "REJECT". Rules and groups naming the entry take that outbound.
  std::optional<std::string> builtIn;

  bool operator==(const ClashProxy& other) const {
    return name == other.name && type == other.type && server == other.server && port == other.port &&
           yaml::equal(raw, other.raw) && fields == other.fields && isSupported == other.isSupported &&
           builtIn == other.builtIn;
  }

  // The text of the first of `keys` (canonical names) whose value has
  // non-empty text.
  std::optional<std::string> firstString(const std::vector<std::string_view>& keys) const;
};

struct ClashProxyType {
  // The protocol a Clash type word names (compared exactly); "http" and the
  // SOCKS words depend on the entry's "tls".
  static std::optional<ProxyProtocol> proxyProtocol(std::string_view typeName, const ClashDict& fields);
  // Protocols whose record keeps the user name in `uuid` (written "username").
  static bool carriesUserName(ProxyProtocol protocol);
};

// One entry of "proxy-groups".
struct ClashProxyGroup {
  enum class Kind { select, urlTest, fallback, loadBalance, relay };

  std::string name;
  Kind type = Kind::select;
  std::vector<std::string> proxies;
  std::vector<std::string> use;
  bool includeAll = false;
  bool includeAllProxies = false;
  bool includeAllProviders = false;
  std::optional<std::string> filter;
  std::optional<std::string> excludeFilter;
  std::optional<std::string> excludeType;
  std::optional<std::string> url;
  std::optional<std::int64_t> interval;
  std::optional<std::int64_t> timeout;
  std::optional<std::int64_t> tolerance;
  std::optional<bool> lazy;
  std::optional<std::int64_t> maxFailedTimes;
  std::optional<std::string> strategy;
  std::optional<bool> disableUDP;
  std::optional<std::string> expectedStatus;
  std::optional<bool> hidden;
  std::optional<std::string> icon;
  yaml::NodePtr raw;

  bool operator==(const ClashProxyGroup& other) const {
    return name == other.name && type == other.type && proxies == other.proxies && use == other.use &&
           includeAll == other.includeAll && includeAllProxies == other.includeAllProxies &&
           includeAllProviders == other.includeAllProviders && filter == other.filter &&
           excludeFilter == other.excludeFilter && excludeType == other.excludeType && url == other.url &&
           interval == other.interval && timeout == other.timeout && tolerance == other.tolerance &&
           lazy == other.lazy && maxFailedTimes == other.maxFailedTimes && strategy == other.strategy &&
           disableUDP == other.disableUDP && expectedStatus == other.expectedStatus && hidden == other.hidden &&
           icon == other.icon && yaml::equal(raw, other.raw);
  }

  static std::string_view rawValue(Kind kind);
  // Exact raw values only ("select", "url-test", ...).
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  // The kind a group's "type" names: lower-cased, then "select", "url-test" or
  // "urltest", "fallback", "load-balance" or "loadbalance", "relay".
  static std::optional<Kind> kindFromClashName(std::string_view text);
};

// Where a provider's payload comes from; shared by both provider kinds.
enum class ClashProviderKind { http, file, inline_ };
std::string_view rawValue(ClashProviderKind kind);
std::optional<ClashProviderKind> providerKindFromRawValue(std::string_view text);

struct ClashHealthCheck {
  static constexpr std::string_view kDefaultURL = "https://www.gstatic.com/generate_204";

  bool enable = true;
  std::string url = std::string(kDefaultURL);
  std::int64_t interval = 300;
  std::int64_t timeout = 5000;
  bool lazy = true;
  std::optional<std::string> expectedStatus;

  bool operator==(const ClashHealthCheck&) const = default;
};

// One entry of "proxy-providers"; `payload` holds the proxies it delivers
// (inline, or once downloaded), empty when there are none yet.
struct ClashProxyProvider {
  struct Override {
    std::optional<std::string> additionalPrefix;
    std::optional<std::string> additionalSuffix;
    std::optional<bool> skipCertVerify;
    std::optional<bool> udp;
    std::optional<bool> tfo;
    std::optional<std::string> dialerProxy;
    std::optional<std::string> interfaceName;
    std::optional<std::string> ipVersion;

    bool operator==(const Override&) const = default;
    bool isEmpty() const { return *this == Override{}; }
  };

  static constexpr std::string_view kDefaultUserAgent = "clash.meta/1.19.0";

  std::string name;
  ClashProviderKind type = ClashProviderKind::http;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::int64_t> interval;
  std::optional<std::string> fetchVia;
  std::optional<std::int64_t> sizeLimit;
  std::map<std::string, std::vector<std::string>> headers;
  std::optional<ClashHealthCheck> healthCheck;
  Override override_;
  std::optional<std::string> filter;
  std::optional<std::string> excludeFilter;
  std::optional<std::string> excludeType;
  std::vector<ClashProxy> payload;
  yaml::NodePtr raw;

  bool operator==(const ClashProxyProvider& other) const {
    return name == other.name && type == other.type && url == other.url && path == other.path &&
           interval == other.interval && fetchVia == other.fetchVia && sizeLimit == other.sizeLimit &&
           headers == other.headers && healthCheck == other.healthCheck && override_ == other.override_ &&
           filter == other.filter && excludeFilter == other.excludeFilter && excludeType == other.excludeType &&
           payload == other.payload && yaml::equal(raw, other.raw);
  }

  // The "User-Agent" header's first value (name compared lower-cased), else
  // the default.
  std::string userAgent() const;
};

struct ClashRuleProvider {
  enum class Behavior { domain, ipcidr, classical };
  enum class Format { text, yaml, mrs, srs };

  std::string name;
  ClashProviderKind type = ClashProviderKind::http;
  Behavior behavior = Behavior::domain;
  Format format = Format::yaml;
  std::optional<std::string> url;
  std::optional<std::string> path;
  std::optional<std::int64_t> interval;
  std::optional<std::string> fetchVia;
  std::optional<std::int64_t> sizeLimit;
  std::vector<std::string> payload;
  yaml::NodePtr raw;

  bool operator==(const ClashRuleProvider& other) const {
    return name == other.name && type == other.type && behavior == other.behavior && format == other.format &&
           url == other.url && path == other.path && interval == other.interval && fetchVia == other.fetchVia &&
           sizeLimit == other.sizeLimit && payload == other.payload && yaml::equal(raw, other.raw);
  }

  static std::string_view rawValue(Behavior behavior);
  static std::optional<Behavior> behaviorFromRawValue(std::string_view text);
  static std::string_view rawValue(Format format);
  static std::optional<Format> formatFromRawValue(std::string_view text);
};

// The outbound names Clash reserves: DIRECT, REJECT, REJECT-DROP, PASS,
// COMPATIBLE and GLOBAL, matched in any letter case.
struct ClashBuiltInOutbound {
  static bool isBuiltIn(std::string_view name);
  // One of the built-in outbounds in its own upper-case spelling ("DIRECT").
  static bool isBuiltInSpelling(std::string_view name);
  // The built-in outbound a proxy entry of this type (lower-cased) is:
  // "direct" and "dns" are DIRECT (the tunnel answers DNS itself), "reject"
  // is REJECT; nothing for a server type.
  static std::optional<std::string> forProxyType(std::string_view type);
};

// A parsed Clash profile. Optional settings are absent when the document does
// not give them; no Clash default is filled in.
struct ClashConfig {
  enum class Mode { rule, global, direct };
  enum class LogLevel { silent, error, warning, info, debug };
  // One address (`std::string`) or several.
  using HostValue = std::variant<std::string, std::vector<std::string>>;

  std::optional<std::int64_t> port;
  std::optional<std::int64_t> socksPort;
  std::optional<std::int64_t> mixedPort;
  std::optional<std::int64_t> redirPort;
  std::optional<std::int64_t> tproxyPort;
  std::optional<bool> allowLan;
  std::optional<std::string> bindAddress;
  std::optional<std::vector<std::string>> authentication;
  std::optional<std::vector<std::string>> skipAuthPrefixes;
  std::optional<Mode> mode;
  std::optional<LogLevel> logLevel;
  std::optional<bool> ipv6;
  std::optional<std::string> externalController;
  std::optional<std::string> externalControllerTLS;
  std::optional<std::string> externalUI;
  std::optional<std::string> secret;
  std::optional<std::string> interfaceName;
  std::optional<std::int64_t> routingMark;
  std::optional<bool> unifiedDelay;
  std::optional<bool> tcpConcurrent;
  std::optional<std::string> globalClientFingerprint;
  std::optional<std::string> globalUA;
  std::optional<std::int64_t> keepAliveInterval;
  std::optional<std::string> findProcessMode;
  std::optional<bool> geoAutoUpdate;
  std::optional<std::int64_t> geoUpdateInterval;
  std::optional<ClashDNS> dns;
  std::optional<std::map<std::string, HostValue>> hosts;
  std::vector<ClashProxy> proxies;
  std::vector<ClashProxyGroup> proxyGroups;
  std::map<std::string, ClashProxyProvider> proxyProviders;
  std::map<std::string, ClashRuleProvider> ruleProviders;
  std::vector<ClashRule> rules;
  std::map<std::string, std::vector<ClashRule>> subRules;
  yaml::NodePtr rawTree = yaml::Node::emptyMapping();
  std::vector<ConfigDiagnostic> diagnostics;

  bool operator==(const ClashConfig& other) const;

  // No proxies, groups, rules or providers.
  bool isEmpty() const {
    return proxies.empty() && proxyGroups.empty() && rules.empty() && proxyProviders.empty() && ruleProviders.empty();
  }

  static std::vector<std::string> addresses(const HostValue& value);
  static std::string_view rawValue(Mode mode);
  static std::optional<Mode> modeFromRawValue(std::string_view text);
  static std::string_view rawValue(LogLevel level);
  static std::optional<LogLevel> logLevelFromRawValue(std::string_view text);
};

// The two enumerations of the general settings have a JSON form: their raw
// value as a string. The configuration itself is stored only as YAML.
template <>
struct JSONCoder<ClashConfig::Mode>
    : RawValueCoder<ClashConfig::Mode, &ClashConfig::rawValue, &ClashConfig::modeFromRawValue> {};
template <>
struct JSONCoder<ClashConfig::LogLevel>
    : RawValueCoder<ClashConfig::LogLevel, &ClashConfig::rawValue, &ClashConfig::logLevelFromRawValue> {};

// The policies one profile's rule texts name: a group of exactly that name
// first (a profile may hold both "PROXY" and "Proxy"; the keyword's
// case-insensitive match to a group stays the fallback), an entry that stands
// for a built-in outbound ("type: direct") as that outbound, then the
// built-in words in any case. Built once per profile.
class ClashPolicyNames {
 public:
  explicit ClashPolicyNames(const ClashConfig& config);
  RulePolicy rulePolicy(std::string_view text) const;
  // The built-in outbound ("DIRECT", "REJECT") an entry of this name stands
  // for; null for a server or a group.
  const std::string* builtIn(const std::string& name) const;

 private:
  std::unordered_set<std::string> groups_;
  std::unordered_map<std::string, std::string> builtIns_;
};

}  // namespace vindle
