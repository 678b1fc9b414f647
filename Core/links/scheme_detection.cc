#include "links/scheme_detection.h"

#include <map>

#include "support/named_value.h"

#include "links/link_text.h"
#include "support/text.h"

namespace vindle {

namespace {

constexpr std::array<std::string_view, kSchemeRefusals.size()> kRefusalNames = {"unsupportedYet", "unrecognized"};

}  // namespace

std::string_view schemeRefusalName(SchemeRefusal refusal) { return nameAt(kRefusalNames, refusal); }

std::optional<SchemeRefusal> schemeRefusalNamed(std::string_view name) {
  return enumeratorNamed<SchemeRefusal>(kRefusalNames, name);
}

namespace {

const std::map<std::string_view, SchemeInfo>& schemeTable() {
  static const std::map<std::string_view, SchemeInfo> table = [] {
    constexpr auto kNotYet = SchemeRefusal::unsupportedYet;
    using P = ProxyProtocol;
    return std::map<std::string_view, SchemeInfo>{
        {"ss", {"Shadowsocks", true, std::nullopt, false, P::shadowsocks}},
        {"shadowsocks", {"Shadowsocks", true, std::nullopt, false, P::shadowsocks}},
        {"ssr", {"ShadowsocksR", true, std::nullopt, false, P::shadowsocksR}},
        {"sr", {"ShadowsocksR", true, std::nullopt, false, P::shadowsocksR}},
        {"vmess", {"VMess", true, std::nullopt, false, P::vmess}},
        {"vless", {"VLESS", true, std::nullopt, false, P::vless}},
        {"trojan", {"Trojan", true, std::nullopt, false, P::trojan}},
        {"trojan-go", {"Trojan-Go", true, std::nullopt, false, P::trojan}},
        {"http", {"HTTP Proxy", true, std::nullopt, false, P::http}},
        {"https", {"HTTPS Proxy", true, std::nullopt, false, P::https}},
        {"socks", {"SOCKS5", true, std::nullopt, false, P::socks5}},
        {"socks5", {"SOCKS5", true, std::nullopt, false, P::socks5}},
        {"ssocks", {"SOCKS5", true, std::nullopt, false, P::socks5}},
        {"ssocks5", {"SOCKS5", true, std::nullopt, false, P::socks5}},
        {"hysteria", {"Hysteria", true, std::nullopt, false, P::hysteria}},
        {"hy", {"Hysteria", true, std::nullopt, false, P::hysteria}},
        {"hysteria2", {"Hysteria 2", true, std::nullopt, false, P::hysteria2}},
        {"hy2", {"Hysteria 2", true, std::nullopt, false, P::hysteria2}},
        {"tuic", {"TUIC", true, std::nullopt, false, P::tuic}},
        {"anytls", {"AnyTLS", true, std::nullopt, false, P::anytls}},
        {"snell", {"Snell", true, std::nullopt, false, P::snell}},
        {"wireguard", {"WireGuard", true, std::nullopt, false, P::wireguard}},
        {"wg", {"WireGuard", true, std::nullopt, false, P::wireguard}},
        {"ssh", {"SSH", true, std::nullopt, false, P::ssh}},
        {"juicity", {"Juicity", true, std::nullopt, false, P::juicity}},
        {"mieru", {"Mieru", true, std::nullopt, false, P::mieru}},
        {"mierus", {"Mieru", true, std::nullopt, false, P::mieru}},
        {"brook", {"Brook", true, std::nullopt, false, P::brook}},
        {"sub", {"Subscription", true, std::nullopt, true}},
        {"ssd", {"SSD Subscription", true, std::nullopt, true}},
        {"tt", {"TrustTunnel", false, kNotYet, false}},
        {"trusttunnel", {"TrustTunnel", false, kNotYet, false}},
        {"openconnect", {"OpenConnect", true, std::nullopt, false, P::openConnect}},
        {"anyconnect", {"OpenConnect", true, std::nullopt, false, P::openConnect}},
    };
  }();
  return table;
}

}  // namespace

const SchemeInfo* schemeInfo(std::string_view lowercaseScheme) {
  const auto& table = schemeTable();
  auto it = table.find(lowercaseScheme);
  return it == table.end() ? nullptr : &it->second;
}

std::optional<ProxyProtocol> serverLinkProtocol(std::string_view lowercaseScheme) {
  const SchemeInfo* info = schemeInfo(lowercaseScheme);
  return info != nullptr ? info->reads : std::nullopt;
}

std::optional<SchemeDetection> detectLinkScheme(std::string_view text) {
  text = links::trimWhitespaceAndNewlines(text);
  if (text.empty()) return std::nullopt;
  size_t end = text.find("://");
  if (end == std::string_view::npos) end = text.find(':');
  if (end == std::string_view::npos) return std::nullopt;
  std::string scheme = ascii::toLower(text.substr(0, end));
  if (scheme.empty()) return std::nullopt;
  if (const SchemeInfo* info = schemeInfo(scheme)) {
    return SchemeDetection{scheme, std::string(info->name), info->supported, info->refusal, info->subscription};
  }
  return SchemeDetection{scheme, ascii::toUpper(scheme), false, SchemeRefusal::unrecognized, false};
}

}  // namespace vindle
