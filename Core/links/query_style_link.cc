// Links of the shape scheme://user-info@host:port?parameters#name: one common
// way of taking them apart, then one branch per protocol.

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/reader_support.h"
#include "links/ssh_host_key.h"
#include "links/uri_parser.h"
#include "support/text.h"

namespace vindle::URIParser {

namespace {

// What every branch receives.
struct LinkParts {
  std::optional<std::string> userInfo;
  std::string host;
  std::int64_t port = 0;  // the link's own port, before defaults
  QueryParameters parameters;
  std::optional<std::string> nameText;
  // Common parameters.
  std::optional<std::string> transportKind;
  std::optional<std::vector<std::string>> alpn;
  std::optional<std::string> transportHost;
  std::optional<std::string> transportPath;
  // Port hopping: the whole "123,5000-6000" list; `port` is its first port.
  std::optional<std::string> portList;

  std::optional<std::string> value(std::string_view key) const { return parameters.value(key); }
  bool has(std::string_view key) const { return parameters.contains(key); }
  bool flag(std::initializer_list<std::string_view> keys) const { return links::flag(parameters, keys); }
  // "sni" when present (empty included), else "peer".
  std::optional<std::string> serverName() const { return has("sni") ? value("sni") : value("peer"); }
};

// "5000-6000" or "443": one port or an ascending range of ports.
bool isPortPiece(std::string_view piece) {
  size_t dash = piece.find('-');
  auto first = links::parseWholeNumber(piece.substr(0, dash));
  if (!first || *first < 1 || *first > 65535) return false;
  if (dash == std::string_view::npos) return true;
  auto last = links::parseWholeNumber(piece.substr(dash + 1));
  return last && *last >= *first && *last <= 65535;
}

// "host:123,5000-6000": the host with the list's first port, and the list.
// Nothing when the text after the last colon is no such list.
std::optional<std::pair<std::string, std::string>> splitPortList(std::string_view hostPort) {
  size_t colon = hostPort.rfind(':');
  if (colon == std::string_view::npos || (!hostPort.empty() && hostPort.back() == ']')) return std::nullopt;
  std::string_view list = hostPort.substr(colon + 1);
  if (list.find_first_of(",-") == std::string_view::npos) return std::nullopt;
  for (std::string_view rest = list;;) {
    size_t comma = rest.find(',');
    if (!isPortPiece(rest.substr(0, comma))) return std::nullopt;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string_view first = list.substr(0, list.find_first_of(",-"));
  return std::make_pair(std::string(hostPort.substr(0, colon + 1)) + std::string(first), std::string(list));
}

LinkParts takeApart(std::string_view link, bool portLists = false) {
  LinkParts parts;
  std::string_view rest = links::payloadAfterScheme(link);
  std::optional<std::string_view> fragment = links::takeFragment(rest);
  auto [authority, parameters] = splitQuery(rest);
  parts.parameters = std::move(parameters);

  std::string_view hostPort = authority;
  if (size_t at = authority.rfind('@'); at != std::string::npos) {
    std::string raw = authority.substr(0, at);
    parts.userInfo = links::percentDecoded(raw).value_or(raw);
    hostPort = std::string_view(authority).substr(at + 1);
  }
  std::string_view address = links::withoutPath(hostPort);
  std::optional<std::pair<std::string, std::string>> listed;
  if (portLists) listed = splitPortList(address);
  if (listed) {
    address = listed->first;
    parts.portList = listed->second;
  }
  HostPort hp = splitHostPort(address);
  if (hp.host.empty()) throw URIParserError::invalidHost();
  parts.host = std::move(hp.host);
  parts.port = hp.port;
  if (fragment) parts.nameText = links::percentDecoded(*fragment);

  parts.transportKind = parts.value("type");
  if (const std::string* alpn = parts.parameters.find("alpn")) {
    parts.alpn = stringsFromPieces(ascii::splitOmittingEmpty(*alpn, ','));
  }
  parts.transportHost = parts.value("host");
  if (const std::string* path = parts.parameters.find("path")) parts.transportPath = links::percentDecoded(*path);
  return parts;
}

bool hasText(const std::optional<std::string>& text) { return text && !text->empty(); }

void readVLessOrVMess(ProxyServer& server, const LinkParts& link, bool vless) {
  if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("uuid");
  server.uuid = link.userInfo;
  std::optional<std::string> transport = link.transportKind;
  if (transport == "gun") transport = "grpc";
  // "http" names the HTTP/2 transport in these links ("h2" too); tcp's
  // HTTP header is headerType=http.
  if (transport == "http") transport = "h2";
  bool grpc = transport == "grpc";
  server.transport = transport;
  server.tls = valueUnlessNone(link.value("security"));
  server.sni = link.value("sni");
  if (grpc) {
    server.grpcServiceName = link.has("serviceName") ? link.value("serviceName") : link.transportPath;
  } else {
    server.wsPath = link.transportPath;
    if (vless) server.grpcServiceName = link.value("serviceName");
  }
  if (vless) server.flow = link.value("flow");
  server.allowInsecure = link.flag({"allowInsecure"});
  server.peerName = queryValue(link.parameters, {"peerName", "peer-name", "peername"});
  server.certSHA256 = queryValue(link.parameters, {"certFingerprint", "cert-sha256", "cert_sha256", "pinSHA256"});
  server.fingerprint = link.value("fp");
  if (vless) {
    server.publicKey = link.value("pbk");
    server.shortId = link.value("sid");
    server.ech = link.value("ech");
  }
  server.alpn = link.alpn;
  server.wsHost = link.transportHost;
}

void readTrojan(ProxyServer& server, const LinkParts& link) {
  if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("password");
  server.password = link.userInfo;
  server.transport = link.transportKind;
  server.wsPath = link.transportPath;
  server.grpcServiceName = link.value("serviceName");
  server.tls = link.has("security") ? valueUnlessNone(link.value("security")) : std::optional<std::string>("tls");
  server.sni = link.value("sni");
  server.flow = link.value("flow");
  server.allowInsecure = link.flag({"allowInsecure"});
  server.peerName = queryValue(link.parameters, {"peerName", "peer-name", "peername"});
  server.certSHA256 = queryValue(link.parameters, {"certFingerprint", "cert-sha256", "cert_sha256", "pinSHA256"});
  server.fingerprint = link.value("fp");
  server.alpn = link.alpn;
  server.publicKey = link.value("pbk");
  server.shortId = link.value("sid");
  server.ech = link.value("ech");
  server.wsHost = link.transportHost;
}

std::optional<std::string> tlsUnlessSwitchedOff(const LinkParts& link) {
  return link.has("security") ? valueUnlessNone(link.value("security")) : std::optional<std::string>("tls");
}

void readHysteria(ProxyServer& server, const LinkParts& link) {
  server.password = link.userInfo ? link.userInfo : link.has("auth") ? link.value("auth") : std::optional<std::string>("");
  server.obfuscation = link.value("obfs");
  server.obfuscationParam = link.value("obfsParam");
  server.tls = tlsUnlessSwitchedOff(link);
  server.sni = link.serverName();
  server.allowInsecure = link.flag({"insecure", "allowInsecure"});
}

void readHysteria2(ProxyServer& server, const LinkParts& link) {
  if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("auth");
  server.password = link.userInfo;
  server.obfuscation = link.value("obfs");
  server.obfuscationParam = link.value("obfs-password");
  server.tls = tlsUnlessSwitchedOff(link);
  server.sni = link.serverName();
  server.allowInsecure = link.flag({"insecure", "allowInsecure"});
  // The pin is checked whether or not the chain is verified.
  server.certSHA256 = queryValue(link.parameters, {"pinSHA256", "cert-sha256", "cert_sha256"});
  if (link.portList) server.pluginOptions = std::map<std::string, std::string>{{"ports", *link.portList}};
}

void readTUIC(ProxyServer& server, const LinkParts& link) {
  if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("uuid");
  std::string_view userInfo = *link.userInfo;
  size_t start = userInfo.find_first_not_of(':');
  if (start == std::string_view::npos) throw URIParserError::missingRequiredField("uuid");
  userInfo.remove_prefix(start);
  size_t colon = userInfo.find(':');
  server.uuid = std::string(userInfo.substr(0, colon));
  if (colon != std::string_view::npos && colon + 1 < userInfo.size()) server.password = std::string(userInfo.substr(colon + 1));
  server.tls = "tls";
  server.sni = link.serverName();
  server.allowInsecure = link.flag({"allow_insecure", "allowInsecure", "insecure"});
  server.congestionControl = link.has("congestion_control") ? link.value("congestion_control") : std::optional<std::string>("cubic");
  server.udpRelayMode = link.has("udp_relay_mode") ? link.value("udp_relay_mode") : std::optional<std::string>("quic");
}

void readJuicity(ProxyServer& server, const LinkParts& link) {
  auto [user, password] = splitUserInfo(link.userInfo);
  if (!user) throw URIParserError::missingRequiredField("uuid");
  server.uuid = user;
  server.password = password;
  server.tls = "tls";
  server.sni = link.serverName();
  server.allowInsecure = link.flag({"allow_insecure", "allowInsecure", "insecure"});
  server.congestionControl = link.value("congestion_control");
  server.alpn = link.alpn;
  // The certificate pin, under the name juicity's own links give it.
  server.certSHA256 = queryValue(link.parameters, {"pinned_certchain_sha256", "pinSHA256", "cert_sha256"});
}

void readAnyTLS(ProxyServer& server, const LinkParts& link) {
  if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("password");
  server.password = link.userInfo;
  server.tls = "tls";
  server.sni = link.serverName();
  server.allowInsecure = link.flag({"insecure", "allowInsecure"});
  server.alpn = link.alpn;
}

void readWireGuard(ProxyServer& server, const LinkParts& link) {
  std::optional<std::string> privateKey = link.has("privateKey") ? link.value("privateKey") : link.userInfo;
  if (!hasText(privateKey)) throw URIParserError::missingRequiredField("privateKey");
  server.uuid = privateKey;
  // The peer's key: "publicKey", or "publickey" as most generators write it.
  auto peerKey = queryValue(link.parameters, {"publicKey", "public_key", "peerPublicKey"});
  if (!peerKey) throw URIParserError::missingRequiredField("publicKey");
  server.password = peerKey;
  server.publicKey = peerKey;
  if (auto reserved = link.value("reserved"); reserved && !reserved->empty())
    server.pluginOptions = std::map<std::string, std::string>{{"reserved", *reserved}};
  server.wgClientIP = link.has("ip") ? link.value("ip") : link.value("address");
  server.wgDNS = link.value("dns");
  server.wgPresharedKey = link.has("presharedKey") ? link.value("presharedKey") : link.value("preshared_key");
  server.wgHeaderObfuscation = queryValue(link.parameters, {"headerObfuscation", "header_obfuscation"});
  server.wgCipher = link.value("cipher");
  if (auto v = link.value("keepalive")) server.wgKeepalive = links::parseWholeNumber(*v);
  if (auto v = link.value("mtu")) server.wgMTU = links::parseWholeNumber(*v);
  server.amneziawgSettings = amneziaWGSettingsJSON(dictionaryKeepingFirst(lowercasedKeyPairs(link.parameters)));
}

// SOCKS, HTTP, HTTPS, SSH, Mieru and OpenConnect: "user:password" user info.
void readCredentials(ProxyServer& server, const LinkParts& link, bool userRequired) {
  auto [user, password] = splitUserInfo(link.userInfo);
  if (userRequired && !user) throw URIParserError::missingRequiredField("user");
  server.uuid = user;
  server.password = password;
}

}  // namespace

std::int64_t defaultPort(ProxyProtocol protocol) {
  switch (protocol) {
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS: return 1080;
    case ProxyProtocol::http: return 80;
    case ProxyProtocol::https:
    case ProxyProtocol::trojan:
    case ProxyProtocol::anytls:
    case ProxyProtocol::hysteria:
    case ProxyProtocol::hysteria2:
    case ProxyProtocol::tuic:
    case ProxyProtocol::juicity:
    case ProxyProtocol::openConnect: return 443;
    case ProxyProtocol::wireguard: return 51820;
    case ProxyProtocol::ssh: return 22;
    default: return 0;
  }
}

ProxyServer parseQueryStyleLink(std::string_view linkText, ProxyProtocol protocol) {
  LinkParts link = takeApart(linkText, protocol == ProxyProtocol::hysteria2);
  ProxyServer server = links::freshServer(protocol);
  server.host = link.host;
  server.port = link.port < 1 ? defaultPort(protocol) : link.port;
  server.name = link.nameText ? *link.nameText : link.host;
  server.remark = link.nameText;

  switch (protocol) {
    case ProxyProtocol::vless: readVLessOrVMess(server, link, true); break;
    case ProxyProtocol::vmess: readVLessOrVMess(server, link, false); break;
    case ProxyProtocol::trojan: readTrojan(server, link); break;
    case ProxyProtocol::hysteria: readHysteria(server, link); break;
    case ProxyProtocol::hysteria2: readHysteria2(server, link); break;
    case ProxyProtocol::tuic: readTUIC(server, link); break;
    case ProxyProtocol::juicity: readJuicity(server, link); break;
    case ProxyProtocol::anytls: readAnyTLS(server, link); break;
    case ProxyProtocol::wireguard: readWireGuard(server, link); break;
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS: {
      // v2rayN writes the user info as base64 of "user:password".
      LinkParts decoded = link;
      if (link.userInfo && link.userInfo->find(':') == std::string::npos)
        if (auto text = decodeBase64URLText(*link.userInfo); text && text->find(':') != std::string::npos)
          decoded.userInfo = std::move(*text);
      readCredentials(server, decoded, false);
      if (link.value("tls") == "1") {
        server.type = ProxyProtocol::socks5OverTLS;
        server.tls = "tls";
      } else {
        server.type = ProxyProtocol::socks5;
      }
      server.sni = link.value("sni");
      break;
    }
    case ProxyProtocol::http:
    case ProxyProtocol::https:
      readCredentials(server, link, false);
      if (protocol == ProxyProtocol::https) server.tls = "tls";
      server.sni = link.value("sni");
      break;
    case ProxyProtocol::snell:
      if (!hasText(link.userInfo)) throw URIParserError::missingRequiredField("psk");
      server.password = link.userInfo;
      server.obfuscation = link.value("obfs");
      server.obfuscationParam = link.has("obfs-host") ? link.value("obfs-host")
                                : link.has("obfsParam") ? link.value("obfsParam")
                                                        : link.transportHost;
      // Versions 1 to 3 and 4 do not speak to each other: kept as a Clash
      // profile keeps it.
      if (auto v = link.value("version"); v && links::parseWholeNumber(*v))
        server.pluginOptions = std::map<std::string, std::string>{{"snell-version", std::to_string(*links::parseWholeNumber(*v))}};
      break;
    case ProxyProtocol::ssh:
      readCredentials(server, link, true);
      // The server's host key, pinned: a fingerprint or a public key. One
      // that is neither is refused rather than dropped, so the server is
      // never reached unchecked by mistake.
      server.publicKey = queryValue(link.parameters, {"hostkey", "host-key", "hostKey", "host_key"});
      if (server.publicKey && !links::readSshHostKey(*server.publicKey)) throw URIParserError::invalidFormat("hostkey");
      break;
    case ProxyProtocol::mieru: {
      readCredentials(server, link, true);
      std::int64_t port = link.port;
      if (port < 1) {
        auto parameter = link.value("port");
        auto number = parameter ? links::parseWholeNumber(*parameter) : std::nullopt;
        if (!number || *number < 1) throw URIParserError::missingRequiredField("port");
        port = *number;
      }
      server.port = port;
      break;
    }
    case ProxyProtocol::openConnect:
      readCredentials(server, link, true);
      server.tls = "tls";
      server.sni = link.serverName();
      server.allowInsecure = link.flag({"allow_insecure", "allowInsecure", "insecure"});
      break;
    default:
      throw URIParserError::unsupportedScheme(std::string(rawValue(protocol)));
  }
  return server;
}

}  // namespace vindle::URIParser
