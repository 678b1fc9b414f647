#pragma once

// The engine configuration: everything one run of the native engine needs,
// as plain values. The document writer (engine_document.h) turns an
// EngineConfig into the JSON text the engine reads; the builder
// (engine_config_builder.h) makes one from the stored state.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/http_rewrites.h"
#include "model/policy_group.h"
#include "model/proxy_protocol.h"
#include "model/proxy_server.h"
#include "support/json.h"

namespace vindle::enginehost {

// One outbound server as the engine sees it; its connection settings are the
// stored server's own.
struct ServerConfig : ServerConnectionSettings {
  ProxyProtocol type = ProxyProtocol::shadowsocks;
  std::string host;
  std::int64_t port = 0;
  std::optional<std::string> password;
  std::optional<std::string> method;
  std::optional<std::string> uuid;
  std::optional<std::string> plugin;
  std::optional<std::string> pluginOpts;
  std::optional<std::map<std::string, std::string>> pluginParams;
  std::optional<std::string> obfs;
  std::optional<std::string> obfsHost;
  std::optional<std::string> ssrProtocol;
  std::optional<std::string> protocolParam;
  std::optional<std::vector<std::string>> relayHops;  // tags of named outbounds, in hop order
  std::optional<std::string> dnsResolverOverride;

  ServerConfig() = default;
  // Field-by-field copy of a stored server; relay hops stay absent.
  explicit ServerConfig(const ProxyServer& server);

  friend bool operator==(const ServerConfig& a, const ServerConfig& b);
};

// A server under the name that groups and rules use for it.
struct TaggedOutbound {
  std::string tag;
  ServerConfig server;

  friend bool operator==(const TaggedOutbound& a, const TaggedOutbound& b);
};

struct RouteRule {
  enum class MatchType {
    domain, domainSuffix, domainKeyword, domainWildcard, domainSet, ipCIDR, ipCIDR6, ipASN, geoip, userAgent,
    urlRegex, destPort, srcPort, srcIP, protocol, processName, ruleSet, logical, final, domainRegex, ipSuffix,
    network, srcIPCIDR, inPort,
  };
  enum class Action { proxy, direct, reject, rejectDrop, rejectNoDrop, rejectTinyGif };

  MatchType matchType = MatchType::final;
  std::optional<std::string> value;
  Action action = Action::proxy;
  std::optional<std::string> outboundTag;  // when present, written in place of the action

  Json toJSON() const;  // keyed, as the command line prints rules
  friend bool operator==(const RouteRule& a, const RouteRule& b);
};

std::string_view rawValue(RouteRule::MatchType type);
std::optional<RouteRule::MatchType> matchTypeFromRawValue(std::string_view text);
std::string_view rawValue(RouteRule::Action action);
std::optional<RouteRule::Action> actionFromRawValue(std::string_view text);

struct ScriptConfig {
  std::string type;  // "http-request" or "http-response"
  std::string pattern;
  std::string scriptPath;
  std::string argument;
  double timeout = 10;
  bool requiresBody = false;
  bool binaryBodyMode = false;
  std::int64_t maxSize = 0;

  friend bool operator==(const ScriptConfig& a, const ScriptConfig& b);
};

// A script run on a schedule.
struct CronScriptConfig {
  std::string name;
  std::string schedule;
  std::string scriptPath;
  std::string argument;
  double timeout = 0;

  Json toJSON() const;  // the engine document's form
  friend bool operator==(const CronScriptConfig& a, const CronScriptConfig& b);
};

struct TunnelOptions {
  bool tcpFastOpen = false;
  bool tlsFragment = false;
  bool dnsDirectFallback = false;
  bool dnsDirectSystem = false;
  std::string blockQuic;
  std::string udpPolicyNotSupportedBehaviour;
  bool privateIpAnswer = true;
  std::string stunResponseIp;
  std::string stunResponseIpv6;
  bool allowDnsSvcb = false;
  bool skipHttpHostPort = true;

  bool hasNonDefaultValues() const;

  Json toJSON() const;  // the engine document's form: every key
  friend bool operator==(const TunnelOptions& a, const TunnelOptions& b);
};

struct LocalProxyOptions {
  std::int64_t port = 0;  // outside 1...65535: no listener
  bool allowLAN = false;
  // Required of LAN clients when the username is not empty (SOCKS5
  // username/password, HTTP Proxy-Authorization); loopback clients never
  // give them. Written only together with allowLAN.
  std::string username;
  std::string password;

  bool isEnabled() const { return port >= 1 && port <= 65535; }
  friend bool operator==(const LocalProxyOptions& a, const LocalProxyOptions& b) = default;
};

struct EngineConfig {
  std::optional<ServerConfig> server;
  std::vector<std::string> dnsServers;
  bool ipv6 = false;
  bool preferIPv6 = false;
  bool icmpAutoReply = true;
  bool udpRelay = true;
  std::vector<RouteRule> rules;
  std::vector<std::string> blockDomains;
  std::optional<std::string> blockDomainsPath;
  std::vector<URLRewrite> urlRewrites;
  std::vector<HeaderRewrite> headerRewrites;
  std::vector<BodyRewrite> bodyRewrites;
  std::vector<MapLocal> mapLocal;
  std::vector<ScriptConfig> scripts;
  std::vector<CronScriptConfig> cronScripts;
  bool mitmEnabled = false;
  std::vector<std::string> mitmHostnames;
  std::map<std::string, std::string> hosts;
  std::vector<TaggedOutbound> outbounds;
  std::vector<PolicyGroup> policyGroups;
  TunnelOptions tunnelOptions;
  LocalProxyOptions localProxy;
  std::vector<std::string> alwaysRealIP;
  std::map<std::string, std::vector<std::string>> nameserverPolicy;
  // The folder the engine reads Lua outbounds' scripts from; set only when
  // an outbound is a Lua one.
  std::optional<std::string> scriptsFolder;

  // The minimal configuration of a one-server latency probe.
  static EngineConfig probe(const ServerConfig& server);

  friend bool operator==(const EngineConfig& a, const EngineConfig& b);
};

}  // namespace vindle::enginehost
