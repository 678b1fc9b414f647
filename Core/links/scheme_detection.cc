#include "links/scheme_detection.h"

#include <map>

#include "links/link_text.h"
#include "support/text.h"

namespace vindle {

namespace {

const std::map<std::string_view, SchemeInfo>& schemeTable() {
  static const std::map<std::string_view, SchemeInfo> table = [] {
    constexpr std::string_view kTrustTunnel = "TrustTunnel isn't supported yet.";
    return std::map<std::string_view, SchemeInfo>{
        {"ss", {"Shadowsocks", true, std::nullopt, false}},
        {"ssr", {"ShadowsocksR", true, std::nullopt, false}},
        {"vmess", {"VMess", true, std::nullopt, false}},
        {"vless", {"VLESS", true, std::nullopt, false}},
        {"trojan", {"Trojan", true, std::nullopt, false}},
        {"trojan-go", {"Trojan-Go", true, std::nullopt, false}},
        {"http", {"HTTP Proxy", true, std::nullopt, false}},
        {"https", {"HTTPS Proxy", true, std::nullopt, false}},
        {"socks", {"SOCKS5", true, std::nullopt, false}},
        {"socks5", {"SOCKS5", true, std::nullopt, false}},
        {"hysteria", {"Hysteria", true, std::nullopt, false}},
        {"hy", {"Hysteria", true, std::nullopt, false}},
        {"hysteria2", {"Hysteria 2", true, std::nullopt, false}},
        {"hy2", {"Hysteria 2", true, std::nullopt, false}},
        {"tuic", {"TUIC", true, std::nullopt, false}},
        {"anytls", {"AnyTLS", true, std::nullopt, false}},
        {"snell", {"Snell", true, std::nullopt, false}},
        {"wireguard", {"WireGuard", true, std::nullopt, false}},
        {"wg", {"WireGuard", true, std::nullopt, false}},
        {"ssh", {"SSH", true, std::nullopt, false}},
        {"juicity", {"Juicity", true, std::nullopt, false}},
        {"mieru", {"Mieru", true, std::nullopt, false}},
        {"mierus", {"Mieru", true, std::nullopt, false}},
        {"brook", {"Brook", true, std::nullopt, false}},
        {"sub", {"Subscription", true, std::nullopt, true}},
        {"ssd", {"SSD Subscription", true, std::nullopt, true}},
        {"tt", {"TrustTunnel", false, kTrustTunnel, false}},
        {"trusttunnel", {"TrustTunnel", false, kTrustTunnel, false}},
        {"openconnect", {"OpenConnect", true, std::nullopt, false}},
        {"anyconnect", {"OpenConnect", true, std::nullopt, false}},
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

std::optional<SchemeDetection> detectLinkScheme(std::string_view text) {
  text = links::trimWhitespaceAndNewlines(text);
  if (text.empty()) return std::nullopt;
  size_t end = text.find("://");
  if (end == std::string_view::npos) end = text.find(':');
  if (end == std::string_view::npos) return std::nullopt;
  std::string scheme = ascii::toLower(text.substr(0, end));
  if (scheme.empty()) return std::nullopt;
  if (const SchemeInfo* info = schemeInfo(scheme)) {
    std::optional<std::string> reason;
    if (info->reason) reason = std::string(*info->reason);
    return SchemeDetection{scheme, std::string(info->name), info->supported, reason, info->subscription};
  }
  return SchemeDetection{scheme, ascii::toUpper(scheme), false,
                         std::string("Vindle Proxy doesn't recognize this link type."), false};
}

}  // namespace vindle
