#include "dns/dns_upstream.h"

#include <algorithm>

#include "support/text.h"
#include "support/url.h"

namespace vindle::dns {

namespace {

std::optional<std::uint16_t> readPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

std::optional<HostPort> parseWithPrefixes(std::string_view t, std::string_view first, std::string_view second) {
  if (ascii::startsWithIgnoringCase(t, first)) t.remove_prefix(first.size());
  if (ascii::startsWithIgnoringCase(t, second)) t.remove_prefix(second.size());
  for (char cut : {'#', '/', '?'}) {
    if (auto at = t.find(cut); at != std::string_view::npos) t = t.substr(0, at);
  }
  if (t.empty()) return std::nullopt;
  std::string_view host;
  std::optional<std::string_view> portText;
  if (t.front() == '[') {
    auto close = t.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = t.substr(1, close - 1);
    std::string_view rest = t.substr(close + 1);
    if (!rest.empty() && rest.front() == ':') portText = rest.substr(1);
  } else {
    auto colons = std::count(t.begin(), t.end(), ':');
    if (colons == 1) {
      auto at = t.find(':');
      host = t.substr(0, at);
      portText = t.substr(at + 1);
    } else {
      host = t;
    }
  }
  if (host.empty()) return std::nullopt;
  std::uint16_t port = 853;
  if (portText) port = readPort(*portText).value_or(853);
  return HostPort{std::string(host), port};
}

}  // namespace

std::optional<HostPort> parseDoTUpstream(std::string_view text) { return parseWithPrefixes(text, "tls://", "dot://"); }
std::optional<HostPort> parseDoQUpstream(std::string_view text) { return parseWithPrefixes(text, "quic://", "doq://"); }

std::optional<HostPort> parsePlainUpstream(std::string_view text) {
  if (isIPv4Literal(text) || isIPv6Literal(text)) return HostPort{std::string(text), 53};
  std::string_view host, portText;
  if (!text.empty() && text.front() == '[') {
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(1, close - 1);
    portText = text.substr(close + 2);
    if (!isIPv6Literal(host)) return std::nullopt;
  } else {
    auto at = text.rfind(':');
    if (at == std::string_view::npos) return std::nullopt;
    host = text.substr(0, at);
    portText = text.substr(at + 1);
    if (!isIPv4Literal(host)) return std::nullopt;
  }
  auto port = readPort(portText);
  if (!port || *port == 0) return std::nullopt;
  return HostPort{std::string(host), *port};
}

}  // namespace vindle::dns
