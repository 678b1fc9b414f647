#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel_log.h"

namespace vindle::tunnel {

// One IPv4 route as the tunnel settings carry it: the destination text as
// written (host bits are kept) and a dotted subnet mask. The default route is
// destination "0.0.0.0" mask "0.0.0.0".
struct IPv4Route {
  std::string destination;
  std::string subnetMask;
  bool operator==(const IPv4Route&) const = default;
  // Prefix length of the mask (the number of leading one bits).
  int prefixLength() const;
};

struct IPv6Route {
  std::string destination;
  int prefixLength = 128;
  bool operator==(const IPv6Route&) const = default;
};

struct IPv4Settings {
  std::vector<std::string> addresses;
  std::vector<std::string> subnetMasks;
  std::vector<IPv4Route> includedRoutes;
  std::vector<IPv4Route> excludedRoutes;
  bool operator==(const IPv4Settings&) const = default;
};

struct IPv6Settings {
  std::vector<std::string> addresses;
  std::vector<int> networkPrefixLengths;
  std::vector<IPv6Route> includedRoutes;
  std::vector<IPv6Route> excludedRoutes;
  bool operator==(const IPv6Settings&) const = default;
};

struct DNSSettings {
  std::vector<std::string> servers;
  std::vector<std::string> matchDomains;  // [""]: the tunnel's server answers every name
  bool operator==(const DNSSettings&) const = default;
};

// Everything the helper applies to the host when the tunnel comes up: a plain
// value, built once per start and re-applied unchanged after path changes.
struct TunnelNetworkSettings {
  std::string tunnelRemoteAddress;
  std::optional<IPv4Settings> ipv4Settings;
  std::optional<IPv6Settings> ipv6Settings;
  std::optional<DNSSettings> dnsSettings;
  int mtu = 0;
  bool operator==(const TunnelNetworkSettings&) const = default;
};

inline constexpr std::string_view kTunnelLocalAddress = "198.18.0.1";
inline constexpr std::string_view kTunnelRemoteAddress = "198.18.0.2";
inline constexpr std::string_view kTunnelLocalMask = "255.255.255.0";
inline constexpr std::string_view kTunnelIPv6Address = "fd00:1234:ffff::10";
inline constexpr int kTunnelIPv6PrefixLength = 64;
inline constexpr std::string_view kTunnelDNSServer = "198.18.0.2";
// Large packets through the TUN device: the engine's lwIP build announces
// TCP_MSS = this MTU - 40 (lwip-binding/include/lwipopts.h, VINDLE_TUN_MTU),
// so the kernel and the engine exchange 16000-byte packets and a byte costs
// about a tenth of the reads, writes and stack passes it would at 1500.
inline constexpr int kTunnelMTU = 16000;

// The route fields a profile's general settings contribute.
struct TunRouteOptions {
  // Absent means the default list ["239.255.255.250/32"]; present, even empty,
  // replaces it.
  std::optional<std::vector<std::string>> tunExcludedRoutes;
  std::vector<std::string> tunIncludedRoutes;
  bool hideVpnIcon = false;
};

struct ParsedTunRoutes {
  std::vector<IPv4Route> ipv4;
  std::vector<IPv6Route> ipv6;
};

struct HostAddresses {
  std::vector<std::string> ipv4;
  std::vector<std::string> ipv6;
};

using HostResolver = std::function<HostAddresses(const std::string& host)>;

// Parses route texts ("addr" or "addr/prefix"); malformed, loopback and
// out-of-range entries are skipped silently. Input order is kept.
ParsedTunRoutes parseTunRoutes(const std::vector<std::string>& routes);

// getaddrinfo with AI_ADDRCONFIG; address texts in resolver order without
// duplicates. Both lists empty on failure. Blocks the calling thread.
HostAddresses resolveHostAddresses(const std::string& host);

// True when `text` parses as an IPv6 address (no brackets, no zone).
bool isIPv6Literal(std::string_view text);

// Builds the settings object. `proxyHost` is the main server's host (excluded
// from the tunnel routes); `ipv6Enabled` only changes a log line. `resolver`
// defaults to resolveHostAddresses.
TunnelNetworkSettings buildNetworkSettings(bool ipv6Enabled, const std::optional<std::string>& proxyHost,
                                           const TunRouteOptions& routes, TunnelLog& log,
                                           const HostResolver& resolver = {});

// The summary written to the system log when the settings are applied:
// addresses and masks, route counts, IPv6 addresses, DNS servers and match
// domains ("none" when there are none), MTU.
std::vector<std::string> networkSettingsLogLines(const TunnelNetworkSettings& settings);

// "["a", "b"]" as the log lines write lists; "[]" when empty.
std::string formatLogList(const std::vector<std::string>& items);

// "255.255.255.0" for 24; nullopt outside 0...32.
std::optional<std::string> maskForPrefix(int prefix);

}  // namespace vindle::tunnel
