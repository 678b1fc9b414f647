#include "network_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "support/text.h"

namespace vindle::tunnel {

TunnelLog& nullTunnelLog() {
  static NullTunnelLog log;
  return log;
}

namespace {

bool parsesAsIPv4(const std::string& text) {
  in_addr address{};
  return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool parsesAsIPv6(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// A signed decimal integer: an optional "+" or "-", then digits only.
std::optional<long> readSignedDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

}  // namespace

int IPv4Route::prefixLength() const {
  in_addr mask{};
  if (inet_pton(AF_INET, subnetMask.c_str(), &mask) != 1) return 32;
  return __builtin_popcount(ntohl(mask.s_addr));
}

std::optional<std::string> maskForPrefix(int prefix) {
  if (prefix < 0 || prefix > 32) return std::nullopt;
  std::uint32_t bits = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
  return std::to_string(bits >> 24) + "." + std::to_string((bits >> 16) & 0xFF) + "." +
         std::to_string((bits >> 8) & 0xFF) + "." + std::to_string(bits & 0xFF);
}

std::string formatLogList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += "\"" + items[i] + "\"";
  }
  return out + "]";
}

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

}  // namespace

std::vector<std::string> networkSettingsLogLines(const TunnelNetworkSettings& settings) {
  std::vector<std::string> lines;
  const auto* v4 = settings.ipv4Settings ? &*settings.ipv4Settings : nullptr;
  const auto* v6 = settings.ipv6Settings ? &*settings.ipv6Settings : nullptr;
  const auto* dns = settings.dnsSettings ? &*settings.dnsSettings : nullptr;
  lines.push_back("IPv4: " + (v4 ? joined(v4->addresses, ",") : "") +
                  " mask=" + (v4 ? joined(v4->subnetMasks, ",") : ""));
  lines.push_back("IPv4 included routes: " + std::to_string(v4 ? v4->includedRoutes.size() : 0) +
                  ", excluded routes: " + std::to_string(v4 ? v4->excludedRoutes.size() : 0));
  lines.push_back("IPv6: " + (v6 ? joined(v6->addresses, ",") : ""));
  lines.push_back("DNS servers: " + (dns ? joined(dns->servers, ", ") : ""));
  lines.push_back("DNS matchDomains: " +
                  (dns && !dns->matchDomains.empty() ? joined(dns->matchDomains, ", ") : std::string("none")));
  lines.push_back("MTU: " + std::to_string(settings.mtu));
  return lines;
}

bool isIPv6Literal(std::string_view text) { return parsesAsIPv6(std::string(text)); }

ParsedTunRoutes parseTunRoutes(const std::vector<std::string>& routes) {
  ParsedTunRoutes parsed;
  for (const auto& raw : routes) {
    std::string_view text = ascii::trim(raw, ascii::kBlanks);
    if (text.empty()) continue;
    // Split at the first "/" and drop empty fields.
    std::vector<std::string> fields;
    auto slash = text.find('/');
    std::string_view first = text.substr(0, slash);
    std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    if (!first.empty()) fields.emplace_back(first);
    if (!rest.empty()) fields.emplace_back(rest);
    if (fields.empty()) continue;
    const std::string& address = fields[0];
    std::optional<std::string> prefixText;
    if (fields.size() > 1) prefixText = fields[1];

    if (parsesAsIPv4(address)) {
      long prefix = 32;
      if (prefixText) {
        auto value = readSignedDecimal(*prefixText);
        if (!value || *value < 0 || *value > 32) continue;
        prefix = *value;
      }
      if (address.starts_with("127.")) continue;
      parsed.ipv4.push_back({address, *maskForPrefix(static_cast<int>(prefix))});
    } else if (parsesAsIPv6(address)) {
      long prefix = 128;
      if (prefixText) {
        auto value = readSignedDecimal(*prefixText);
        if (!value || *value < 0 || *value > 128) continue;
        prefix = *value;
      }
      if (address == "::1") continue;
      parsed.ipv6.push_back({address, static_cast<int>(prefix)});
    }
  }
  return parsed;
}

HostAddresses resolveHostAddresses(const std::string& host) {
  HostAddresses result;
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = 0;
  addrinfo* answers = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &answers) != 0 || answers == nullptr) {
    if (answers) freeaddrinfo(answers);
    return result;
  }
  auto addUnique = [](std::vector<std::string>& list, const char* text) {
    if (std::find(list.begin(), list.end(), text) == list.end()) list.emplace_back(text);
  };
  for (addrinfo* entry = answers; entry != nullptr; entry = entry->ai_next) {
    char buffer[INET6_ADDRSTRLEN] = {};
    if (entry->ai_family == AF_INET6 && entry->ai_addr) {
      auto* address = reinterpret_cast<const sockaddr_in6*>(entry->ai_addr);
      if (inet_ntop(AF_INET6, &address->sin6_addr, buffer, sizeof buffer)) addUnique(result.ipv6, buffer);
    } else if (entry->ai_family == AF_INET && entry->ai_addr) {
      auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      if (inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof buffer)) addUnique(result.ipv4, buffer);
    }
  }
  freeaddrinfo(answers);
  return result;
}

TunnelNetworkSettings buildNetworkSettings(bool ipv6Enabled, const std::optional<std::string>& proxyHost,
                                           const TunRouteOptions& routes, TunnelLog& log,
                                           const HostResolver& resolver) {
  TunnelNetworkSettings settings;
  settings.tunnelRemoteAddress = std::string(kTunnelRemoteAddress);

  IPv4Settings ipv4;
  ipv4.addresses = {std::string(kTunnelLocalAddress)};
  ipv4.subnetMasks = {std::string(kTunnelLocalMask)};
  const std::vector<IPv4Route> fixedIncluded = {
      {"0.0.0.0", "0.0.0.0"},         {"1.0.0.0", "255.0.0.0"},   {"2.0.0.0", "254.0.0.0"},
      {"4.0.0.0", "252.0.0.0"},       {"8.0.0.0", "248.0.0.0"},   {"16.0.0.0", "240.0.0.0"},
      {"32.0.0.0", "224.0.0.0"},      {"64.0.0.0", "192.0.0.0"},  {"128.0.0.0", "128.0.0.0"},
      {"198.18.0.0", "255.254.0.0"},
  };
  ipv4.includedRoutes = fixedIncluded;

  std::vector<IPv4Route> excluded4 = {
      {"10.0.0.0", "255.0.0.0"}, {"172.16.0.0", "255.240.0.0"}, {"192.168.0.0", "255.255.0.0"}};
  std::vector<std::string> proxyIPv6;

  if (proxyHost && !proxyHost->empty()) {
    const std::string& host = *proxyHost;
    if (parsesAsIPv4(host)) {
      excluded4.push_back({host, "255.255.255.255"});
      log.log("Tunnel: excluding proxy server " + host + " from tunnel routes", TunnelLogLevel::info);
    } else if (isIPv6Literal(host)) {
      proxyIPv6.push_back(host);
    } else {
      HostAddresses resolved = resolver ? resolver(host) : resolveHostAddresses(host);
      for (const auto& address : resolved.ipv4) excluded4.push_back({address, "255.255.255.255"});
      proxyIPv6.insert(proxyIPv6.end(), resolved.ipv6.begin(), resolved.ipv6.end());
      if (!resolved.ipv4.empty() || !resolved.ipv6.empty()) {
        log.log("Tunnel: excluding proxy host " + host + " -> v4=" + formatLogList(resolved.ipv4) +
                    " v6=" + formatLogList(resolved.ipv6),
                TunnelLogLevel::info);
      } else {
        log.log("Tunnel: WARNING could not resolve proxy host " + host + " for route exclusion",
                TunnelLogLevel::info);
      }
    }
  }

  static const std::vector<std::string> kDefaultExcluded = {"239.255.255.250/32"};
  ParsedTunRoutes parsedExcluded = parseTunRoutes(routes.tunExcludedRoutes.value_or(kDefaultExcluded));
  ParsedTunRoutes parsedIncluded = parseTunRoutes(routes.tunIncludedRoutes);

  excluded4.insert(excluded4.end(), parsedExcluded.ipv4.begin(), parsedExcluded.ipv4.end());
  if (routes.hideVpnIcon) {
    excluded4.push_back({"0.0.0.0", "255.255.255.254"});
    log.log("Tunnel: hide-vpn-icon on", TunnelLogLevel::info);
  }
  ipv4.includedRoutes.insert(ipv4.includedRoutes.end(), parsedIncluded.ipv4.begin(), parsedIncluded.ipv4.end());

  if (!parsedExcluded.ipv4.empty() || !parsedExcluded.ipv6.empty() || !parsedIncluded.ipv4.empty() ||
      !parsedIncluded.ipv6.empty()) {
    log.log("Tunnel: tun routes excluded v4=" + std::to_string(parsedExcluded.ipv4.size()) +
                " v6=" + std::to_string(parsedExcluded.ipv6.size()) +
                " included v4=" + std::to_string(parsedIncluded.ipv4.size()) +
                " v6=" + std::to_string(parsedIncluded.ipv6.size()),
            TunnelLogLevel::info);
  }
  ipv4.excludedRoutes = std::move(excluded4);
  settings.ipv4Settings = std::move(ipv4);

  IPv6Settings ipv6;
  ipv6.addresses = {std::string(kTunnelIPv6Address)};
  ipv6.networkPrefixLengths = {kTunnelIPv6PrefixLength};
  log.log(std::string("Tunnel: claiming ::/0 unconditionally for DNS containment ") + "(user IPv6 setting = " +
              (ipv6Enabled ? "true" : "false") + "; it gates AAAA in the engine, not routes)",
          TunnelLogLevel::info);
  ipv6.includedRoutes = {{"::ffff:0:c612:0:0", 111}, {"::ffff:198.18.0.0", 111}, {"::", 0}};
  ipv6.includedRoutes.insert(ipv6.includedRoutes.end(), parsedIncluded.ipv6.begin(), parsedIncluded.ipv6.end());

  std::vector<IPv6Route> excluded6;
  for (const auto& address : proxyIPv6) excluded6.push_back({address, 128});
  if (!proxyIPv6.empty()) {
    log.log("Tunnel: excluding IPv6 proxy server(s) " + formatLogList(proxyIPv6) + " from tunnel routes",
            TunnelLogLevel::info);
  }
  excluded6.insert(excluded6.end(), parsedExcluded.ipv6.begin(), parsedExcluded.ipv6.end());
  if (routes.hideVpnIcon) excluded6.push_back({"::ffff:0:0:0:0", 31});
  ipv6.excludedRoutes = std::move(excluded6);
  settings.ipv6Settings = std::move(ipv6);

  settings.dnsSettings = DNSSettings{{std::string(kTunnelDNSServer)}, {""}};
  settings.mtu = kTunnelMTU;
  return settings;
}

}  // namespace vindle::tunnel
