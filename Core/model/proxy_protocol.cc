#include "model/proxy_protocol.h"

#include "support/named_value.h"

namespace vindle {

namespace {

struct ProtocolRow {
  ProxyProtocol protocol;
  std::string_view raw;
  bool selectable;
  std::string_view caseName;  // the enumerator's own name
};

constexpr std::array<ProtocolRow, kProxyProtocolCount> kProtocols{{
    {ProxyProtocol::shadowsocks, "Shadowsocks", true, "shadowsocks"},
    {ProxyProtocol::shadowsocksR, "ShadowsocksR", true, "shadowsocksR"},
    {ProxyProtocol::subscribe, "Subscribe", false, "subscribe"},
    {ProxyProtocol::vmess, "Vmess", true, "vmess"},
    {ProxyProtocol::vless, "VLESS", true, "vless"},
    {ProxyProtocol::socks5, "Socks5", true, "socks5"},
    {ProxyProtocol::socks5OverTLS, "Socks5 Over TLS", true, "socks5OverTLS"},
    {ProxyProtocol::http, "HTTP", true, "http"},
    {ProxyProtocol::https, "HTTPS", true, "https"},
    {ProxyProtocol::http2, "HTTP2", true, "http2"},
    {ProxyProtocol::trojan, "Trojan", true, "trojan"},
    {ProxyProtocol::snell, "Snell", true, "snell"},
    {ProxyProtocol::anytls, "AnyTLS", true, "anytls"},
    {ProxyProtocol::hysteria, "Hysteria", true, "hysteria"},
    {ProxyProtocol::hysteria2, "Hysteria2", true, "hysteria2"},
    {ProxyProtocol::wireguard, "WireGuard", true, "wireguard"},
    {ProxyProtocol::tuic, "TUIC", true, "tuic"},
    {ProxyProtocol::ssh, "SSH", true, "ssh"},
    {ProxyProtocol::brook, "Brook", true, "brook"},
    {ProxyProtocol::mieru, "Mieru", true, "mieru"},
    {ProxyProtocol::juicity, "Juicity", true, "juicity"},
    {ProxyProtocol::openConnect, "OpenConnect", true, "openConnect"},
    {ProxyProtocol::openWeb, "OpenWeb", false, "openWeb"},
    {ProxyProtocol::lua, "Lua", false, "lua"},
    {ProxyProtocol::haGroup, "HA Group", false, "haGroup"},
    {ProxyProtocol::relay, "Relay", false, "relay"},
}};
constexpr auto kAllProtocols = columnOf(kProtocols, &ProtocolRow::protocol);

// A protocol's row is found by its number: one row each, in their order.
constexpr bool rowsFollowTheEnumeration() {
  for (size_t i = 0; i < kProtocols.size(); ++i)
    if (static_cast<size_t>(kProtocols[i].protocol) != i) return false;
  return true;
}
static_assert(rowsFollowTheEnumeration(), "one row per protocol, in the enumeration's order");

constexpr std::array<std::string_view, 5> kMaturityRaw{"Stable", "Beta", "Experimental", "Unimplemented", "Internal"};
constexpr std::array<std::string_view, 6> kPluginRaw{"None", "kcptun", "v2ray-plugin", "cloak", "gost", "simple-obfs"};

}  // namespace

std::string_view rawValue(ProxyProtocol protocol) { return kProtocols[static_cast<size_t>(protocol)].raw; }

std::string_view caseName(ProxyProtocol protocol) {
  auto index = static_cast<size_t>(protocol);
  return index < kProtocols.size() ? kProtocols[index].caseName : "unknown";
}

std::optional<ProxyProtocol> proxyProtocolFromRawValue(std::string_view text) {
  return columnWhere(kProtocols, &ProtocolRow::raw, text, &ProtocolRow::protocol);
}

const std::array<ProxyProtocol, kProxyProtocolCount>& allProxyProtocols() { return kAllProtocols; }

ProtocolMaturity maturity(ProxyProtocol protocol) {
  switch (protocol) {
    case ProxyProtocol::subscribe: return ProtocolMaturity::meta;
    case ProxyProtocol::lua: return ProtocolMaturity::unimplemented;
    default: return ProtocolMaturity::ga;
  }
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
