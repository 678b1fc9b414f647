#pragma once

// The dns section of a Clash profile as written, and the grammar of one
// nameserver entry ([scheme "://"] host [":" port] [path] ["#" options]).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle {

struct ClashDNS {
  enum class EnhancedMode { normal, fakeIP, redirHost };

  struct FallbackFilter {
    std::optional<bool> geoip;
    std::optional<std::string> geoipCode;
    std::vector<std::string> geosite;
    std::vector<std::string> ipcidr;
    std::vector<std::string> domain;

    bool operator==(const FallbackFilter&) const = default;
  };

  std::optional<bool> enable;
  std::optional<std::string> listen;
  std::optional<bool> ipv6;
  std::optional<bool> preferH3;
  std::optional<EnhancedMode> enhancedMode;
  std::optional<std::string> fakeIPRange;
  std::vector<std::string> fakeIPFilter;
  std::optional<std::string> fakeIPFilterMode;
  std::vector<std::string> defaultNameserver;
  std::vector<std::string> nameserver;
  std::vector<std::string> fallback;
  std::optional<FallbackFilter> fallbackFilter;
  std::map<std::string, std::vector<std::string>> nameserverPolicy;
  std::vector<std::string> proxyServerNameserver;
  std::vector<std::string> directNameserver;
  std::optional<bool> directNameserverFollowPolicy;
  std::optional<bool> useHosts;
  std::optional<bool> useSystemHosts;
  std::optional<bool> respectRules;
  std::optional<std::string> cacheAlgorithm;

  bool operator==(const ClashDNS&) const = default;

  static constexpr std::string_view kDefaultFakeIPRange = "198.18.0.1/16";

  static std::string_view rawValue(EnhancedMode mode);
  static std::optional<EnhancedMode> enhancedModeFromRawValue(std::string_view text);
  // Lower-cased, "_" read as "-": normal, fake-ip/fakeip, redir-host/redirhost.
  static std::optional<EnhancedMode> parseEnhancedMode(std::string_view text);
};

struct ClashNameserver {
  enum class Transport { udp, tcp, tls, https, quic, dhcp, system };

  Transport transport = Transport::udp;
  std::string host;  // never empty; an IPv6 address without brackets
  std::optional<std::int64_t> port;
  std::optional<std::string> path;  // https (default "/dns-query") and dhcp
  std::vector<std::string> options;  // the "&"-separated pieces after "#"
  std::string source;  // the whole entry, trimmed

  bool operator==(const ClashNameserver&) const = default;

  std::int64_t effectivePort() const { return port.value_or(defaultPort(transport)); }

  static std::int64_t defaultPort(Transport transport);
  static std::string_view rawValue(Transport transport);
  static std::optional<Transport> transportFromRawValue(std::string_view text);
  // Absent for an empty entry, an unknown scheme or an empty host. An
  // unbracketed text holding two or more ":" is an IPv6 address without port.
  static std::optional<ClashNameserver> parse(std::string_view entry);
};

}  // namespace vindle
