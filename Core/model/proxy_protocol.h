#pragma once

// What kind of outbound a server is, how mature its support is, and the
// transport plugin of a Shadowsocks server. Each is a closed set with a stored
// text that is written wherever a server is stored or handed on.

#include <array>
#include <optional>
#include <string_view>

#include "model/json_coding.h"

namespace vindle {

enum class ProtocolMaturity {
  ga,
  beta,
  experimental,
  unimplemented,
  meta,
};

// Declaration order is the order of the protocol pickers.
enum class ProxyProtocol {
  shadowsocks,
  shadowsocksR,
  subscribe,
  vmess,
  vless,
  socks5,
  socks5OverTLS,
  http,
  https,
  http2,
  trojan,
  snell,
  anytls,
  hysteria,
  hysteria2,
  wireguard,
  tuic,
  ssh,
  brook,
  mieru,
  juicity,
  openConnect,
  openWeb,
  lua,
  haGroup,
  relay,
};

// How many protocols there are: relay stays the last.
inline constexpr std::size_t kProxyProtocolCount = static_cast<std::size_t>(ProxyProtocol::relay) + 1;

enum class Plugin {
  none,
  kcptun,
  v2rayPlugin,
  cloak,
  gost,
  simpleObfs,
};

// ProxyProtocol -----------------------------------------------------------

// The stored text, which is also the name shown to the user ("Vmess",
// "HA Group", "Socks5 Over TLS").
std::string_view rawValue(ProxyProtocol protocol);
// Exact, case-sensitive match of the whole text; nullopt otherwise.
std::optional<ProxyProtocol> proxyProtocolFromRawValue(std::string_view text);
const std::array<ProxyProtocol, kProxyProtocolCount>& allProxyProtocols();
// The enumerator's own name ("shadowsocksR", "haGroup"), for keys that must
// not change with the shown name; "unknown" outside the enumeration.
std::string_view caseName(ProxyProtocol protocol);

ProtocolMaturity maturity(ProxyProtocol protocol);
// Shown beside the protocol's name; nullopt for most protocols.
std::optional<std::string_view> badge(ProxyProtocol protocol);
// Offered for a new server in the editor's protocol picker.
bool isUserSelectable(ProxyProtocol protocol);
bool isConnectable(ProxyProtocol protocol);
bool isGroup(ProxyProtocol protocol);
bool isUnimplemented(ProxyProtocol protocol);

// ProtocolMaturity --------------------------------------------------------

std::string_view rawValue(ProtocolMaturity maturity);
std::optional<ProtocolMaturity> protocolMaturityFromRawValue(std::string_view text);
const std::array<ProtocolMaturity, 5>& allProtocolMaturities();

// Plugin ------------------------------------------------------------------

// "None" is capitalised; every other stored text is lower case.
std::string_view rawValue(Plugin plugin);
std::optional<Plugin> pluginFromRawValue(std::string_view text);
const std::array<Plugin, 6>& allPlugins();

template <>
struct JSONCoder<ProxyProtocol> : RawValueCoder<ProxyProtocol, rawValue, proxyProtocolFromRawValue> {};
template <>
struct JSONCoder<ProtocolMaturity> : RawValueCoder<ProtocolMaturity, rawValue, protocolMaturityFromRawValue> {};
template <>
struct JSONCoder<Plugin> : RawValueCoder<Plugin, rawValue, pluginFromRawValue> {};

}  // namespace vindle
