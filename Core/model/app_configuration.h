#pragma once

// The structured form of one configuration profile: general settings, rules,
// hosts, HTTP rewrites, map-local, HTTPS decryption, script filters,
// diagnostics and the profile's proxy groups.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/conf_proxy_group.h"
#include "model/http_rewrites.h"
#include "model/json_coding.h"
#include "model/routing_rule.h"

namespace vindle {

struct OnDemandSettings {
  bool enabled = false;
  std::string interface = "Any";
  bool disconnectOnSleep = false;
  bool showMessage = false;
  std::vector<std::string> domainRules;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static OnDemandSettings decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const OnDemandSettings& a, const OnDemandSettings& b);
};

struct MiscSettings {
  bool reminder = false;
  bool autorotate = true;
  bool allowThirdKeyboard = false;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static MiscSettings decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const MiscSettings& a, const MiscSettings& b) = default;
};

struct WiFiUploadSettings {
  bool enabled = false;
  std::int64_t port = 8080;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static WiFiUploadSettings decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const WiFiUploadSettings& a, const WiFiUploadSettings& b) = default;
};

struct DiagnosticsSettings {
  bool enabled = true;
  std::string rollingFrequency = "Daily";

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static DiagnosticsSettings decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const DiagnosticsSettings& a, const DiagnosticsSettings& b);
};

// The keyed form of one host mapping. AppConfiguration keeps its hosts as a map.
struct HostEntry {
  std::string hostname;
  std::string address;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static HostEntry decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const HostEntry& a, const HostEntry& b);
};

inline constexpr std::string_view kDefaultProxyTestURL = "http://www.gstatic.com/generate_204";

// The profile's general section. Comments give the profile-text key.
struct GeneralSettings {
  bool bypassSystem = true;  // "bypass-system"
  std::vector<std::string> skipProxy{"127.0.0.1", "192.168.0.0/16", "10.0.0.0/8",
                                     "172.16.0.0/12", "localhost", "*.local"};  // "skip-proxy"
  std::vector<std::string> dnsServer{"https://1.1.1.1/dns-query", "8.8.8.8"};   // "dns-server"
  std::vector<std::string> fallbackDnsServer;                                   // "fallback-dns-server"
  bool ipv6 = false;                                                            // "ipv6"
  bool preferIPv6 = false;                                                      // "prefer-ipv6"
  bool udpRelay = true;                                                         // "udp-relay"
  bool icmpAutoReply = true;                                                    // "icmp-auto-reply"
  std::vector<std::string> alwaysRealIP;                                        // "always-real-ip"
  std::map<std::string, std::vector<std::string>> nameserverPolicy;            // domain pattern -> servers
  std::vector<std::string> hijackDns;                                           // "hijack-dns"
  std::string proxyTestUrl{kDefaultProxyTestURL};                               // "proxy-test-url"
  std::string blockQuic;                        // "block-quic": "all-proxy", "all", "always-allow"
  std::string udpPolicyNotSupportedBehaviour;   // "udp-policy-not-supported-behaviour": "DIRECT" or reject
  bool privateIpAnswer = true;                  // "private-ip-answer"
  std::optional<std::vector<std::string>> tunExcludedRoutes;  // "tun-excluded-routes"
  std::vector<std::string> tunIncludedRoutes;                 // "tun-included-routes"
  std::string stunResponseIp;                   // "stun-response-ip"
  std::string stunResponseIpv6;                 // "stun-response-ipv6"
  bool allowDnsSvcb = false;                    // "allow-dns-svcb"
  std::optional<bool> skipHttpHostPort;         // "skip-http-host-port"; absent counts as true
  bool alwaysIpAddress = false;                 // "always-ip-address"
  bool hideVpnIcon = false;                     // "hide-vpn-icon"
  std::optional<bool> dnsDirectSystem;          // "dns-direct-system"
  std::optional<bool> dnsDirectFallbackProxy;   // "dns-direct-fallback-proxy"
  OnDemandSettings onDemand;
  MiscSettings misc;
  WiFiUploadSettings wifiUpload;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static GeneralSettings decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const GeneralSettings& a, const GeneralSettings& b);
};

struct AppConfiguration {
  GeneralSettings general;
  std::vector<RoutingRule> rules;
  std::map<std::string, std::string> hosts;  // host name -> address
  std::vector<URLRewrite> urlRewrites;
  std::vector<HeaderRewrite> headerRewrites;
  std::vector<BodyRewrite> bodyRewrites;
  std::vector<MapLocal> mapLocal;
  HTTPSDecryption httpsDecryption;
  std::vector<Filter> filters;
  DiagnosticsSettings diagnostics;
  std::vector<ConfProxyGroup> proxyGroups;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  // Missing or null keys take their defaults; a malformed `proxyGroups` reads
  // as an empty list; any other bad value fails the whole configuration.
  static AppConfiguration fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static AppConfiguration decode(const Json& object, std::string_view path, DateStrategy dates);
  friend bool operator==(const AppConfiguration& a, const AppConfiguration& b);
};

}  // namespace vindle
