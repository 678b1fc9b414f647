#include "clash/clash_dns.h"

#include <algorithm>
#include <array>

#include "clash/clash_compat.h"
#include "support/named_value.h"
#include "support/text.h"

namespace vindle {

namespace {

// Written names, indexed by the enumerators in their declared order.
constexpr std::array<std::string_view, 3> kEnhancedModeNames{"normal", "fake-ip", "redir-host"};
constexpr std::array<std::string_view, 7> kTransportNames{"udp", "tcp", "tls", "https", "quic", "dhcp", "system"};

}  // namespace

VINDLE_ENUM_NAMES(ClashDNS::EnhancedMode, kEnhancedModeNames, ClashDNS::rawValue, ClashDNS::enhancedModeFromRawValue)

std::optional<ClashDNS::EnhancedMode> ClashDNS::parseEnhancedMode(std::string_view text) {
  std::string word = ascii::toLower(text);
  std::replace(word.begin(), word.end(), '_', '-');
  if (word == "normal") return EnhancedMode::normal;
  if (word == "fake-ip" || word == "fakeip") return EnhancedMode::fakeIP;
  if (word == "redir-host" || word == "redirhost") return EnhancedMode::redirHost;
  return std::nullopt;
}

std::int64_t ClashNameserver::defaultPort(Transport transport) {
  switch (transport) {
    case Transport::tls:
    case Transport::quic: return 853;
    case Transport::https: return 443;
    default: return 53;
  }
}

VINDLE_ENUM_NAMES(ClashNameserver::Transport, kTransportNames,
    ClashNameserver::rawValue, ClashNameserver::transportFromRawValue)

std::optional<ClashNameserver> ClashNameserver::parse(std::string_view entry) {
  std::string_view trimmed = ClashCompat::trim(entry);
  if (trimmed.empty()) return std::nullopt;
  ClashNameserver out;
  out.source = std::string(trimmed);

  std::string_view body = trimmed;
  if (size_t hash = trimmed.find('#'); hash != std::string_view::npos) {
    body = trimmed.substr(0, hash);
    std::string_view rest = trimmed.substr(hash + 1);
    for (;;) {
      size_t amp = rest.find('&');
      std::string_view piece = rest.substr(0, amp);
      if (!piece.empty()) out.options.emplace_back(piece);
      if (amp == std::string_view::npos) break;
      rest.remove_prefix(amp + 1);
    }
  }
  if (ascii::toLower(body) == "system") {
    out.transport = Transport::system;
    out.host = "system";
    return out;
  }

  std::string scheme = "udp";
  std::string_view rest = body;
  if (size_t sep = body.find("://"); sep != std::string_view::npos) {
    scheme = ascii::toLower(body.substr(0, sep));
    rest = body.substr(sep + 3);
  }
  auto transport = transportFromRawValue(scheme);
  if (!transport) return std::nullopt;
  out.transport = *transport;

  if (out.transport == Transport::https || out.transport == Transport::dhcp) {
    if (size_t slash = rest.find('/'); slash != std::string_view::npos) {
      out.path = std::string(rest.substr(slash));
      rest = rest.substr(0, slash);
    } else if (out.transport == Transport::https) {
      out.path = "/dns-query";
    }
  }

  size_t close = rest.find(']');
  if (!rest.empty() && rest[0] == '[' && close != std::string_view::npos) {
    out.host = std::string(rest.substr(1, close - 1));
    std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after[0] == ':') out.port = ClashCompat::decimalInteger(after.substr(1));
  } else if (std::count(rest.begin(), rest.end(), ':') >= 2) {
    out.host = std::string(rest);  // an IPv6 literal written without brackets: no port
  } else {
    size_t colon = rest.rfind(':');
    std::optional<std::int64_t> port;
    if (colon != std::string_view::npos && colon + 1 < rest.size()) port = ClashCompat::decimalInteger(rest.substr(colon + 1));
    if (port) {
      out.host = std::string(rest.substr(0, colon));
      out.port = port;
    } else {
      out.host = std::string(rest);
    }
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

}  // namespace vindle
