#include "enginehost/engine_config.h"

#include <array>
#include <cmath>
#include <tuple>

#include "model/equality.h"
#include "model/json_coding.h"
#include "model/json_fields.h"
#include "support/named_value.h"

namespace vindle::enginehost {

using model_equality::same;

// Optional fields of ServerConfig, beside its connection settings, that
// carry the same name and type on both the stored server and the engine
// record.
#define VINDLE_SERVER_COPIED_FIELDS(X) \
  X(password) X(method) X(uuid) X(ssrProtocol) X(protocolParam) X(dnsResolverOverride)

// Every optional field of ServerConfig.
#define VINDLE_SERVER_OPTIONAL_FIELDS(X)                                                                      \
  X(password) X(method) X(uuid) X(transport) X(tls) X(sni) X(wsPath) X(wsHost) X(grpcServiceName)             \
  X(httpVersion) X(mkcpSeed) X(headerType) X(alterId) X(flow) X(peerName) X(certSHA256) X(fingerprint) X(alpn) X(publicKey) \
  X(shortId) X(ech) X(plugin) X(pluginOpts) X(pluginParams) X(mux) X(obfs) X(obfsHost) X(ssrProtocol)         \
  X(protocolParam) X(wgClientIP) X(wgDNS) X(wgAllowedIPs) X(wgPresharedKey) X(wgHeaderObfuscation) X(wgCipher) X(wgKeepalive) \
  X(wgMTU) X(amneziawgSettings) X(shadowtlsPassword) X(shadowtlsVersion) X(shadowtlsSNI) X(fragmentEnabled)   \
  X(fragmentLengthMin) X(fragmentLengthMax) X(fragmentIntervalMin) X(fragmentIntervalMax)                     \
  X(clientCertificate) X(clientCertPassword) X(relayHops) X(dnsResolverOverride)

ServerConfig::ServerConfig(const ProxyServer& s)
    : ServerConnectionSettings(s), type(s.type), host(s.host), port(s.port) {
#define COPY(f) f = s.f;
  VINDLE_SERVER_COPIED_FIELDS(COPY)
#undef COPY
  plugin = std::string(rawValue(s.plugin));
  // A Lua server names its script (a bare file name in the scripts folder)
  // in its options; the engine reads it from "plugin".
  if (s.type == ProxyProtocol::lua && s.pluginOptions) {
    auto script = s.pluginOptions->find(std::string(ProxyServer::kLuaScriptOption));
    if (script != s.pluginOptions->end()) plugin = script->second;
  }
  if (s.pluginOptions) {
    auto raw = s.pluginOptions->find("raw");
    if (raw != s.pluginOptions->end()) pluginOpts = raw->second;
  }
  pluginParams = s.pluginOptions;
  obfs = s.obfuscation;
  obfsHost = s.obfuscationParam;
}

// Texts of a ServerConfig compare by content; lists and maps by content too.
namespace {
template <class T>
bool exact(const std::optional<T>& a, const std::optional<T>& b) {
  return a == b;
}
}  // namespace

bool operator==(const ServerConfig& a, const ServerConfig& b) {
  if (a.type != b.type || a.host != b.host || a.port != b.port || a.allowInsecure != b.allowInsecure) return false;
#define CMP(f) \
  if (!exact(a.f, b.f)) return false;
  VINDLE_SERVER_OPTIONAL_FIELDS(CMP)
#undef CMP
  return true;
}

bool operator==(const TaggedOutbound& a, const TaggedOutbound& b) { return same(a.tag, b.tag) && a.server == b.server; }

namespace {

constexpr std::array<std::string_view, 24> kMatchTypeTexts = {
    "domain",   "domainSuffix", "domainKeyword", "domainWildcard", "domainSet",   "ipCIDR",
    "ipCIDR6",  "ipASN",        "geoip",         "userAgent",      "urlRegex",    "destPort",
    "srcPort",  "srcIP",        "protocol",      "processName",    "ruleSet",     "logical",
    "final",    "domainRegex",  "ipSuffix",      "network",        "srcIPCIDR",   "inPort",
};
constexpr std::array<std::string_view, 6> kActionTexts = {"proxy",        "direct",       "reject",
                                                          "rejectDrop",   "rejectNoDrop", "rejectTinyGif"};

}  // namespace

VINDLE_ENUM_NAMES(RouteRule::MatchType, kMatchTypeTexts, rawValue, matchTypeFromRawValue)
VINDLE_ENUM_NAMES(RouteRule::Action, kActionTexts, rawValue, actionFromRawValue)

}  // namespace vindle::enginehost

namespace vindle {
template <>
struct JSONCoder<enginehost::RouteRule::MatchType>
    : RawValueCoder<enginehost::RouteRule::MatchType, enginehost::rawValue, enginehost::matchTypeFromRawValue> {};
template <>
struct JSONCoder<enginehost::RouteRule::Action>
    : RawValueCoder<enginehost::RouteRule::Action, enginehost::rawValue, enginehost::actionFromRawValue> {};
}  // namespace vindle

namespace vindle::enginehost {

namespace {

const auto kRouteRuleFields = std::tuple{
    json_fields::required("matchType", &RouteRule::matchType), json_fields::optional("value", &RouteRule::value),
    json_fields::required("action", &RouteRule::action), json_fields::optional("outboundTag", &RouteRule::outboundTag)};

const auto kScriptFields = std::tuple{json_fields::required("type", &ScriptConfig::type),
                                      json_fields::required("pattern", &ScriptConfig::pattern),
                                      json_fields::required("scriptPath", &ScriptConfig::scriptPath),
                                      json_fields::required("argument", &ScriptConfig::argument),
                                      json_fields::required("timeout", &ScriptConfig::timeout),
                                      json_fields::required("requiresBody", &ScriptConfig::requiresBody),
                                      json_fields::required("binaryBodyMode", &ScriptConfig::binaryBodyMode),
                                      json_fields::required("maxSize", &ScriptConfig::maxSize)};

const auto kCronScriptFields = std::tuple{json_fields::required("name", &CronScriptConfig::name),
                                          json_fields::required("schedule", &CronScriptConfig::schedule),
                                          json_fields::required("scriptPath", &CronScriptConfig::scriptPath),
                                          json_fields::required("argument", &CronScriptConfig::argument),
                                          json_fields::required("timeout", &CronScriptConfig::timeout)};

// Every key is written, the defaults too.
const auto kTunnelOptionFields = std::tuple{
    json_fields::defaulted("tcpFastOpen", &TunnelOptions::tcpFastOpen, false),
    json_fields::defaulted("tlsFragment", &TunnelOptions::tlsFragment, false),
    json_fields::defaulted("dnsDirectFallback", &TunnelOptions::dnsDirectFallback, false),
    json_fields::defaulted("dnsDirectSystem", &TunnelOptions::dnsDirectSystem, false),
    json_fields::defaulted("blockQuic", &TunnelOptions::blockQuic, std::string()),
    json_fields::defaulted("udpPolicyNotSupportedBehaviour", &TunnelOptions::udpPolicyNotSupportedBehaviour,
                           std::string()),
    json_fields::defaulted("privateIpAnswer", &TunnelOptions::privateIpAnswer, true),
    json_fields::defaulted("stunResponseIp", &TunnelOptions::stunResponseIp, std::string()),
    json_fields::defaulted("stunResponseIpv6", &TunnelOptions::stunResponseIpv6, std::string()),
    json_fields::defaulted("allowDnsSvcb", &TunnelOptions::allowDnsSvcb, false),
    json_fields::defaulted("skipHttpHostPort", &TunnelOptions::skipHttpHostPort, true)};

}  // namespace

Json RouteRule::toJSON() const { return json_fields::write(*this, DateStrategy::iso8601, kRouteRuleFields); }

bool operator==(const RouteRule& a, const RouteRule& b) { return json_fields::equal(a, b, kRouteRuleFields); }

bool operator==(const ScriptConfig& a, const ScriptConfig& b) { return json_fields::equal(a, b, kScriptFields); }

// The engine document's form of the record.
Json CronScriptConfig::toJSON() const { return json_fields::write(*this, DateStrategy::iso8601, kCronScriptFields); }

bool operator==(const CronScriptConfig& a, const CronScriptConfig& b) {
  return a.name == b.name && a.schedule == b.schedule && a.scriptPath == b.scriptPath && a.argument == b.argument &&
         a.timeout == b.timeout;
}

bool TunnelOptions::hasNonDefaultValues() const { return !(*this == TunnelOptions{}); }

// The engine document's form of the record: every key.
Json TunnelOptions::toJSON() const { return json_fields::write(*this, DateStrategy::iso8601, kTunnelOptionFields); }

bool operator==(const TunnelOptions& a, const TunnelOptions& b) {
  return json_fields::equal(a, b, kTunnelOptionFields);
}

EngineConfig EngineConfig::probe(const ServerConfig& server) {
  EngineConfig c;
  c.server = server;
  c.dnsServers = {"1.1.1.1", "8.8.8.8"};
  c.udpRelay = true;
  c.icmpAutoReply = true;
  return c;
}

bool operator==(const EngineConfig& a, const EngineConfig& b) {
  return same(a.server, b.server) && same(a.dnsServers, b.dnsServers) && a.ipv6 == b.ipv6 &&
         a.preferIPv6 == b.preferIPv6 && a.icmpAutoReply == b.icmpAutoReply && a.udpRelay == b.udpRelay &&
         same(a.rules, b.rules) && same(a.blockDomains, b.blockDomains) &&
         same(a.blockDomainsPath, b.blockDomainsPath) && same(a.urlRewrites, b.urlRewrites) &&
         same(a.headerRewrites, b.headerRewrites) && same(a.bodyRewrites, b.bodyRewrites) &&
         same(a.mapLocal, b.mapLocal) && same(a.scripts, b.scripts) && same(a.cronScripts, b.cronScripts) &&
         a.mitmEnabled == b.mitmEnabled && same(a.mitmHostnames, b.mitmHostnames) && same(a.hosts, b.hosts) &&
         same(a.outbounds, b.outbounds) && same(a.policyGroups, b.policyGroups) &&
         a.tunnelOptions == b.tunnelOptions && a.localProxy == b.localProxy && same(a.alwaysRealIP, b.alwaysRealIP) &&
         same(a.nameserverPolicy, b.nameserverPolicy) && a.scriptsFolder == b.scriptsFolder;
}

}  // namespace vindle::enginehost
