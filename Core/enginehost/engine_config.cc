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

// Every optional field of ServerConfig, in the order its keyed form writes them.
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

Json ServerConfig::toJSON() const {
  KeyedWriter w(DateStrategy::iso8601);
  w.put("type", type);
  w.put("host", host);
  w.put("port", port);
  w.put("allowInsecure", allowInsecure);
#define PUT(f) w.putIfPresent(#f, f);
  VINDLE_SERVER_OPTIONAL_FIELDS(PUT)
#undef PUT
  return w.take();
}

ServerConfig ServerConfig::fromJSON(const Json& object) {
  KeyedReader r(object, "", DateStrategy::iso8601);
  ServerConfig c;
  c.type = r.required<ProxyProtocol>("type");
  c.host = r.required<std::string>("host");
  c.port = r.required<std::int64_t>("port");
  c.allowInsecure = r.required<bool>("allowInsecure");
#define GET(f) c.f = r.optional<std::remove_reference_t<decltype(*c.f)>>(#f);
  VINDLE_SERVER_OPTIONAL_FIELDS(GET)
#undef GET
  return c;
}

Json TaggedOutbound::toJSON() const { return Json{{"tag", tag}, {"server", server.toJSON()}}; }

TaggedOutbound TaggedOutbound::fromJSON(const Json& object) {
  KeyedReader r(object, "", DateStrategy::iso8601);
  return {r.required<std::string>("tag"), ServerConfig::fromJSON(r.requiredValue("server"))};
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

// Every key is written; a missing one takes the default.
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

// The engine's records: written with ISO 8601 dates, read as a whole object.
#define VINDLE_ENGINE_RECORD_CODING(Record, fields)                                                \
  Json Record::toJSON() const { return json_fields::write(*this, DateStrategy::iso8601, fields); } \
  Record Record::fromJSON(const Json& object) {                                                    \
    return json_fields::read<Record>(object, "", DateStrategy::iso8601, fields);                   \
  }

VINDLE_ENGINE_RECORD_CODING(RouteRule, kRouteRuleFields)

bool operator==(const RouteRule& a, const RouteRule& b) { return json_fields::equal(a, b, kRouteRuleFields); }

VINDLE_ENGINE_RECORD_CODING(ScriptConfig, kScriptFields)

bool operator==(const ScriptConfig& a, const ScriptConfig& b) { return json_fields::equal(a, b, kScriptFields); }

VINDLE_ENGINE_RECORD_CODING(CronScriptConfig, kCronScriptFields)

bool operator==(const CronScriptConfig& a, const CronScriptConfig& b) {
  return a.name == b.name && a.schedule == b.schedule && a.scriptPath == b.scriptPath && a.argument == b.argument &&
         a.timeout == b.timeout;
}

bool TunnelOptions::hasNonDefaultValues() const { return !(*this == TunnelOptions{}); }

VINDLE_ENGINE_RECORD_CODING(TunnelOptions, kTunnelOptionFields)

#undef VINDLE_ENGINE_RECORD_CODING

bool operator==(const TunnelOptions& a, const TunnelOptions& b) {
  return json_fields::equal(a, b, kTunnelOptionFields);
}

Json LocalProxyOptions::toJSON() const {
  KeyedWriter w(DateStrategy::iso8601);
  w.put("port", port);
  w.put("allowLAN", allowLAN);
  if (allowLAN && !username.empty()) {
    w.put("username", username);
    w.put("password", password);
  }
  return w.take();
}

LocalProxyOptions LocalProxyOptions::fromJSON(const Json& object) {
  KeyedReader r(object, "", DateStrategy::iso8601);
  LocalProxyOptions o{r.required<std::int64_t>("port"), r.required<bool>("allowLAN")};
  o.username = r.optional<std::string>("username").value_or("");
  o.password = r.optional<std::string>("password").value_or("");
  return o;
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

namespace {

template <class T, class Decode>
std::vector<T> decodeRecords(const KeyedReader& r, std::string_view key, Decode decode) {
  const Json& list = r.requiredValue(key);
  if (!list.is_array()) throw DecodingError(DecodingError::Kind::typeMismatch, r.pathOf(key), "expected an array");
  std::vector<T> out;
  for (const auto& item : list) out.push_back(decode(item));
  return out;
}

}  // namespace

Json EngineConfig::toKeyedJSON() const {
  KeyedWriter w(DateStrategy::iso8601);
  if (server) w.putJSON("server", server->toJSON());
  w.put("dnsServers", dnsServers);
  w.put("ipv6", ipv6);
  w.put("preferIPv6", preferIPv6);
  w.put("icmpAutoReply", icmpAutoReply);
  w.put("udpRelay", udpRelay);
  w.putJSON("rules", jsonArrayOf(rules));
  w.put("blockDomains", blockDomains);
  w.putIfPresent("blockDomainsPath", blockDomainsPath);
  w.put("urlRewrites", urlRewrites);
  w.put("headerRewrites", headerRewrites);
  w.put("bodyRewrites", bodyRewrites);
  w.put("mapLocal", mapLocal);
  w.putJSON("scripts", jsonArrayOf(scripts));
  w.putJSON("cronScripts", jsonArrayOf(cronScripts));
  w.put("mitmEnabled", mitmEnabled);
  w.put("mitmHostnames", mitmHostnames);
  w.put("hosts", hosts);
  w.putJSON("outbounds", jsonArrayOf(outbounds));
  w.put("policyGroups", policyGroups);
  w.putJSON("tunnelOptions", tunnelOptions.toJSON());
  w.putJSON("localProxy", localProxy.toJSON());
  w.put("alwaysRealIP", alwaysRealIP);
  w.put("nameserverPolicy", nameserverPolicy);
  w.putIfPresent("scriptsFolder", scriptsFolder);
  return w.take();
}

EngineConfig EngineConfig::fromKeyedJSON(const Json& object) {
  KeyedReader r(object, "", DateStrategy::iso8601);
  EngineConfig c;
  if (const Json* s = r.find("server")) c.server = ServerConfig::fromJSON(*s);
  c.dnsServers = r.required<std::vector<std::string>>("dnsServers");
  c.ipv6 = r.required<bool>("ipv6");
  c.preferIPv6 = r.required<bool>("preferIPv6");
  c.icmpAutoReply = r.required<bool>("icmpAutoReply");
  c.udpRelay = r.required<bool>("udpRelay");
  c.rules = decodeRecords<RouteRule>(r, "rules", RouteRule::fromJSON);
  c.blockDomains = r.required<std::vector<std::string>>("blockDomains");
  c.blockDomainsPath = r.optional<std::string>("blockDomainsPath");
  c.urlRewrites = r.required<std::vector<URLRewrite>>("urlRewrites");
  c.headerRewrites = r.required<std::vector<HeaderRewrite>>("headerRewrites");
  c.bodyRewrites = r.required<std::vector<BodyRewrite>>("bodyRewrites");
  c.mapLocal = r.required<std::vector<MapLocal>>("mapLocal");
  c.scripts = decodeRecords<ScriptConfig>(r, "scripts", ScriptConfig::fromJSON);
  c.cronScripts = decodeRecords<CronScriptConfig>(r, "cronScripts", CronScriptConfig::fromJSON);
  c.mitmEnabled = r.required<bool>("mitmEnabled");
  c.mitmHostnames = r.required<std::vector<std::string>>("mitmHostnames");
  c.hosts = r.required<std::map<std::string, std::string>>("hosts");
  c.outbounds = decodeRecords<TaggedOutbound>(r, "outbounds", TaggedOutbound::fromJSON);
  c.policyGroups = r.required<std::vector<PolicyGroup>>("policyGroups");
  c.tunnelOptions = TunnelOptions::fromJSON(r.requiredValue("tunnelOptions"));
  c.localProxy = LocalProxyOptions::fromJSON(r.requiredValue("localProxy"));
  c.alwaysRealIP = r.required<std::vector<std::string>>("alwaysRealIP");
  c.nameserverPolicy = r.required<std::map<std::string, std::vector<std::string>>>("nameserverPolicy");
  c.scriptsFolder = r.optional<std::string>("scriptsFolder");
  return c;
}

}  // namespace vindle::enginehost
