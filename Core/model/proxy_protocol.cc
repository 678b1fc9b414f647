#include "model/proxy_protocol.h"

#include "support/named_value.h"

namespace vindle {

namespace {

struct ProtocolRow {
  ProxyProtocol protocol;
  std::string_view raw;
  bool selectable;
};

constexpr std::array<ProtocolRow, 26> kProtocols{{
    {ProxyProtocol::shadowsocks, "Shadowsocks", true},
    {ProxyProtocol::shadowsocksR, "ShadowsocksR", true},
    {ProxyProtocol::subscribe, "Subscribe", false},
    {ProxyProtocol::vmess, "Vmess", true},
    {ProxyProtocol::vless, "VLESS", true},
    {ProxyProtocol::socks5, "Socks5", true},
    {ProxyProtocol::socks5OverTLS, "Socks5 Over TLS", true},
    {ProxyProtocol::http, "HTTP", true},
    {ProxyProtocol::https, "HTTPS", true},
    {ProxyProtocol::http2, "HTTP2", true},
    {ProxyProtocol::trojan, "Trojan", true},
    {ProxyProtocol::snell, "Snell", true},
    {ProxyProtocol::anytls, "AnyTLS", true},
    {ProxyProtocol::hysteria, "Hysteria", true},
    {ProxyProtocol::hysteria2, "Hysteria2", true},
    {ProxyProtocol::wireguard, "WireGuard", true},
    {ProxyProtocol::tuic, "TUIC", true},
    {ProxyProtocol::ssh, "SSH", true},
    {ProxyProtocol::brook, "Brook", true},
    {ProxyProtocol::mieru, "Mieru", true},
    {ProxyProtocol::juicity, "Juicity", true},
    {ProxyProtocol::openConnect, "OpenConnect", true},
    {ProxyProtocol::openWeb, "OpenWeb", false},
    {ProxyProtocol::lua, "Lua", false},
    {ProxyProtocol::haGroup, "HA Group", false},
    {ProxyProtocol::relay, "Relay", false},
}};
constexpr auto kAllProtocols = columnOf(kProtocols, &ProtocolRow::protocol);

constexpr std::array<std::string_view, 5> kMaturityRaw{"Stable", "Beta", "Experimental", "Unimplemented", "Internal"};
constexpr std::array<std::string_view, 6> kPluginRaw{"None", "kcptun", "v2ray-plugin", "cloak", "gost", "simple-obfs"};

}  // namespace

std::string_view rawValue(ProxyProtocol protocol) { return kProtocols[static_cast<size_t>(protocol)].raw; }

std::optional<ProxyProtocol> proxyProtocolFromRawValue(std::string_view text) {
  return columnWhere(kProtocols, &ProtocolRow::raw, text, &ProtocolRow::protocol);
}

const std::array<ProxyProtocol, 26>& allProxyProtocols() { return kAllProtocols; }

ProtocolMaturity maturity(ProxyProtocol protocol) {
  switch (protocol) {
    case ProxyProtocol::subscribe: return ProtocolMaturity::meta;
    case ProxyProtocol::lua: return ProtocolMaturity::unimplemented;
    default: return ProtocolMaturity::ga;
  }
}

std::string_view maturityDescription(ProtocolMaturity m) {
  switch (m) {
    case ProtocolMaturity::ga: return "Production-ready, stable transport protocol.";
    case ProtocolMaturity::beta: return "Works for most servers; details may still change.";
    case ProtocolMaturity::experimental: return "Early support; expect rough edges.";
    case ProtocolMaturity::unimplemented: return "Protocol support is on the roadmap but not yet implemented.";
    case ProtocolMaturity::meta: return "Internal meta-protocol, not a transport.";
  }
  return {};
}

std::optional<std::string_view> badge(ProxyProtocol protocol) {
  if (protocol == ProxyProtocol::lua) return "UNAVAILABLE";
  switch (maturity(protocol)) {
    case ProtocolMaturity::beta: return "BETA";
    case ProtocolMaturity::experimental: return "EXPERIMENTAL";
    default: return std::nullopt;
  }
}

bool isUserSelectable(ProxyProtocol protocol) { return kProtocols[static_cast<size_t>(protocol)].selectable; }
bool isConnectable(ProxyProtocol protocol) { return protocol != ProxyProtocol::subscribe; }
bool isGroup(ProxyProtocol protocol) { return protocol == ProxyProtocol::haGroup || protocol == ProxyProtocol::relay; }
bool isUnimplemented(ProxyProtocol protocol) { return protocol == ProxyProtocol::lua; }

VINDLE_ENUM_NAMES_AND_ALL(ProtocolMaturity, kMaturityRaw, rawValue, protocolMaturityFromRawValue, allProtocolMaturities)

VINDLE_ENUM_NAMES_AND_ALL(Plugin, kPluginRaw, rawValue, pluginFromRawValue, allPlugins)

}  // namespace vindle
