// Share links written back from stored servers: one form per scheme, each the
// form the readers beside this file take apart, and a read-back check that
// refuses any link which would not give the same server.

#include "links/share_link.h"

#include <functional>
#include <vector>

#include "links/base64_url.h"
#include "links/uri_parser.h"
#include "support/base64.h"
#include "support/join.h"
#include "support/json.h"
#include "support/url.h"

namespace vindle::links {

namespace {

std::string encoded(std::string_view text) { return percentEncode(text); }

// Paths are percent-decoded once more after the query is read.
std::string encodedPath(std::string_view path) { return percentEncode(percentEncode(path)); }

std::string hostText(const std::string& host) {
  return isIPv6Literal(host) ? "[" + host + "]" : host;
}

std::string authority(const ProxyServer& server) { return hostText(server.host) + ":" + std::to_string(server.port); }

std::string base64URL(std::string_view text) { return base64Encode(text, Base64Alphabet::url, false); }

std::string fragment(const ProxyServer& server) {
  if (server.name.empty() || (server.name == server.host && !server.remark)) return {};
  return "#" + encoded(server.name);
}

// name=value pairs of a query, values percent-encoded.
class Query {
 public:
  void add(std::string_view key, const std::optional<std::string>& value) {
    if (value) addRaw(key, encoded(*value));
  }
  void addPath(std::string_view key, const std::optional<std::string>& value) {
    if (value) addRaw(key, encodedPath(*value));
  }
  void addFlag(std::string_view key, bool on) {
    if (on) addRaw(key, "1");
  }
  void addNumber(std::string_view key, const std::optional<std::int64_t>& value) {
    if (value) addRaw(key, std::to_string(*value));
  }
  void addList(std::string_view key, const std::optional<std::vector<std::string>>& values) {
    if (!values || values->empty()) return;
    add(key, join(*values, ","));
  }
  // "security": the TLS kind, or "none" when the server has none.
  void addSecurity(const ProxyServer& server) { add("security", server.tls.value_or("none")); }
  void addRaw(std::string_view key, std::string_view value) {
    text_ += text_.empty() ? "?" : "&";
    text_ += key;
    text_ += "=";
    text_ += value;
  }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// The options every link may carry: a ShadowTLS wrapper and ClientHello
// fragmentation.
void addLinkOptions(Query& query, const ProxyServer& server) {
  if (server.shadowtlsPassword) {
    query.add("shadow-tls-password", server.shadowtlsPassword);
    query.addNumber("shadow-tls-version", server.shadowtlsVersion);
    query.add("shadow-tls-sni", server.shadowtlsSNI);
  }
  if (server.fragmentEnabled == true) {
    std::string value = std::to_string(server.fragmentLengthMin.value_or(0)) + "-" +
                        std::to_string(server.fragmentLengthMax.value_or(0)) + "-" +
                        std::to_string(server.fragmentIntervalMin.value_or(0)) + "-" +
                        std::to_string(server.fragmentIntervalMax.value_or(0));
    query.add("fragment", value);
  }
}

std::string credentials(const ProxyServer& server) {
  if (!server.uuid && !server.password) return {};
  std::string text = encoded(server.uuid.value_or(""));
  if (server.password) text += ":" + encoded(*server.password);
  return text + "@";
}

std::string queryLink(std::string_view scheme, const std::string& userInfo, const ProxyServer& server, Query query,
                      std::string address = {}) {
  addLinkOptions(query, server);
  if (address.empty()) address = authority(server);
  return std::string(scheme) + "://" + userInfo + address + query.text() + fragment(server);
}

// -- one writer per scheme -------------------------------------------------

std::string shadowsocksLink(const ProxyServer& server) {
  Query query;
  if (server.plugin == Plugin::simpleObfs) {
    std::string plugin = "obfs-local";
    if (server.obfuscation) plugin += ";obfs=" + *server.obfuscation;
    if (server.obfuscationParam) plugin += ";obfs-host=" + *server.obfuscationParam;
    query.add("plugin", plugin);
  } else if (server.plugin != Plugin::none) {
    std::string plugin(rawValue(server.plugin));
    if (server.pluginOptions && server.pluginOptions->count("raw")) plugin += ";" + server.pluginOptions->at("raw");
    query.add("plugin", plugin);
  }
  query.add("type", server.transport);
  if (server.tls) query.add("security", server.tls);
  query.add("sni", server.sni);
  query.addPath("path", server.wsPath);
  query.add("host", server.wsHost);
  query.addFlag("allowInsecure", server.allowInsecure);
  query.add("pbk", server.publicKey);
  query.add("sid", server.shortId);
  std::string userInfo = base64URL(server.method.value_or("") + ":" + server.password.value_or("")) + "@";
  return queryLink("ss", userInfo, server, std::move(query));
}

std::string shadowsocksRLink(const ProxyServer& server) {
  std::string text = server.host + ":" + std::to_string(server.port) + ":" + server.ssrProtocol.value_or("") + ":" +
                     server.method.value_or("") + ":" + server.obfuscation.value_or("") + ":" +
                     base64URL(server.password.value_or(""));
  std::string parameters;
  auto add = [&](std::string_view key, const std::optional<std::string>& value) {
    if (!value) return;
    parameters += (parameters.empty() ? "/?" : "&") + std::string(key) + "=" + base64URL(*value);
  };
  add("obfsparam", server.obfuscationParam);
  add("protoparam", server.protocolParam);
  if (!fragment(server).empty()) add("remarks", server.name);
  return "ssr://" + base64URL(text + parameters);
}

std::string vmessJSONLink(const ProxyServer& server) {
  Json object = Json::object();
  object["v"] = "2";
  auto put = [&](const char* key, const std::optional<std::string>& value) {
    if (value && !value->empty()) object[key] = *value;
  };
  if (!fragment(server).empty()) object["ps"] = server.name;
  object["add"] = server.host;
  object["port"] = std::to_string(server.port);
  put("id", server.uuid);
  if (server.alterId) object["aid"] = std::to_string(*server.alterId);
  put("scy", server.method);
  put("net", server.transport);
  put("host", server.wsHost);
  put("path", server.transport == "grpc" ? server.grpcServiceName : server.wsPath);
  put("tls", server.tls);
  put("sni", server.sni);
  if (server.alpn && !server.alpn->empty()) object["alpn"] = join(*server.alpn, ",");
  put("fp", server.fingerprint);
  put("pbk", server.publicKey);
  put("sid", server.shortId);
  if (server.allowInsecure) object["allowInsecure"] = "1";
  return "vmess://" + base64Encode(writeJSON(object));
}

// VLESS, Trojan and the query form of VMess: the same transport and TLS
// parameters; the user id or the password before the host.
std::string streamLink(const ProxyServer& server, std::string_view scheme, const std::optional<std::string>& secret) {
  Query query;
  query.add("type", server.transport);
  query.addSecurity(server);
  query.add("sni", server.sni);
  query.add("flow", server.flow);
  query.add("fp", server.fingerprint);
  query.add("pbk", server.publicKey);
  query.add("sid", server.shortId);
  query.add("ech", server.ech);
  query.add("host", server.wsHost);
  query.addPath("path", server.wsPath);
  query.add("serviceName", server.grpcServiceName);
  query.addList("alpn", server.alpn);
  query.add("peerName", server.peerName);
  query.add("certFingerprint", server.certSHA256);
  query.addFlag("allowInsecure", server.allowInsecure);
  return queryLink(scheme, encoded(secret.value_or("")) + "@", server, std::move(query));
}

std::string hysteriaLink(const ProxyServer& server) {
  Query query;
  query.addSecurity(server);
  query.add("sni", server.sni);
  query.add("obfs", server.obfuscation);
  query.add("obfsParam", server.obfuscationParam);
  query.addFlag("insecure", server.allowInsecure);
  std::string userInfo = server.password && !server.password->empty() ? encoded(*server.password) + "@" : "";
  return queryLink("hysteria", userInfo, server, std::move(query));
}

std::string hysteria2Link(const ProxyServer& server) {
  Query query;
  query.addSecurity(server);
  query.add("sni", server.sni);
  query.add("obfs", server.obfuscation);
  query.add("obfs-password", server.obfuscationParam);
  query.add("pinSHA256", server.certSHA256);
  query.addFlag("insecure", server.allowInsecure);
  // Port hopping: the whole list stands where the port would.
  std::string address;
  if (server.pluginOptions && server.pluginOptions->count("ports"))
    address = hostText(server.host) + ":" + server.pluginOptions->at("ports");
  return queryLink("hysteria2", encoded(server.password.value_or("")) + "@", server, std::move(query), address);
}

std::string tuicLink(const ProxyServer& server) {
  Query query;
  query.add("sni", server.sni);
  query.add("congestion_control", server.congestionControl);
  query.add("udp_relay_mode", server.udpRelayMode);
  query.addFlag("allow_insecure", server.allowInsecure);
  return queryLink("tuic", credentials(server), server, std::move(query));
}

std::string juicityLink(const ProxyServer& server) {
  Query query;
  query.add("sni", server.sni);
  query.add("congestion_control", server.congestionControl);
  query.addList("alpn", server.alpn);
  query.addFlag("allow_insecure", server.allowInsecure);
  return queryLink("juicity", credentials(server), server, std::move(query));
}

std::string anyTLSLink(const ProxyServer& server) {
  Query query;
  query.add("sni", server.sni);
  query.addList("alpn", server.alpn);
  query.addFlag("insecure", server.allowInsecure);
  return queryLink("anytls", encoded(server.password.value_or("")) + "@", server, std::move(query));
}

std::string wireGuardLink(const ProxyServer& server) {
  Query query;
  query.add("publicKey", server.publicKey ? server.publicKey : server.password);
  query.add("ip", server.wgClientIP);
  query.add("dns", server.wgDNS);
  query.add("presharedKey", server.wgPresharedKey);
  query.addNumber("keepalive", server.wgKeepalive);
  query.addNumber("mtu", server.wgMTU);
  query.add("headerObfuscation", server.wgHeaderObfuscation);
  query.add("cipher", server.wgCipher);
  if (server.pluginOptions && server.pluginOptions->count("reserved"))
    query.add("reserved", server.pluginOptions->at("reserved"));
  if (server.amneziawgSettings) {
    if (auto settings = parseJSON(*server.amneziawgSettings); settings && settings->is_object()) {
      for (const auto& [key, value] : settings->items()) {
        if (value.is_string()) query.add(key, value.get<std::string>());
      }
    }
  }
  return queryLink("wireguard", encoded(server.uuid.value_or("")) + "@", server, std::move(query));
}

std::string socksLink(const ProxyServer& server) {
  Query query;
  if (server.type == ProxyProtocol::socks5OverTLS) query.addRaw("tls", "1");
  query.add("sni", server.sni);
  return queryLink("socks5", credentials(server), server, std::move(query));
}

std::string httpLink(const ProxyServer& server) {
  Query query;
  query.add("sni", server.sni);
  return queryLink(server.type == ProxyProtocol::https ? "https" : "http", credentials(server), server,
                   std::move(query));
}

std::string snellLink(const ProxyServer& server) {
  Query query;
  query.add("obfs", server.obfuscation);
  query.add("obfs-host", server.obfuscationParam);
  return queryLink("snell", encoded(server.password.value_or("")) + "@", server, std::move(query));
}

std::string sshLink(const ProxyServer& server) {
  Query query;
  query.add("hostkey", server.publicKey);
  return queryLink("ssh", credentials(server), server, std::move(query));
}

std::string mieruLink(const ProxyServer& server) { return queryLink("mieru", credentials(server), server, {}); }

std::string openConnectLink(const ProxyServer& server) {
  Query query;
  query.add("sni", server.sni);
  query.addFlag("allow_insecure", server.allowInsecure);
  return queryLink("openconnect", credentials(server), server, std::move(query));
}

std::string brookLink(const ProxyServer& server) {
  std::string kind = server.obfuscation == "wss" ? "wssserver" : server.obfuscation == "ws" ? "wsserver" : "server";
  Query query;
  query.add("server", authority(server));
  query.add("password", server.password);
  query.add("path", server.obfuscationParam);
  return "brook://" + kind + query.text() + fragment(server);
}

// The links worth trying for a server, the usual form first.
std::vector<std::string> candidates(const ProxyServer& server) {
  switch (server.type) {
    case ProxyProtocol::shadowsocks: return {shadowsocksLink(server)};
    case ProxyProtocol::shadowsocksR: return {shadowsocksRLink(server)};
    case ProxyProtocol::vmess: return {vmessJSONLink(server), streamLink(server, "vmess", server.uuid)};
    case ProxyProtocol::vless: return {streamLink(server, "vless", server.uuid)};
    case ProxyProtocol::trojan: return {streamLink(server, "trojan", server.password)};
    case ProxyProtocol::hysteria: return {hysteriaLink(server)};
    case ProxyProtocol::hysteria2: return {hysteria2Link(server)};
    case ProxyProtocol::tuic: return {tuicLink(server)};
    case ProxyProtocol::juicity: return {juicityLink(server)};
    case ProxyProtocol::anytls: return {anyTLSLink(server)};
    case ProxyProtocol::wireguard: return {wireGuardLink(server)};
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS: return {socksLink(server)};
    case ProxyProtocol::http:
    case ProxyProtocol::https: return {httpLink(server)};
    case ProxyProtocol::snell: return {snellLink(server)};
    case ProxyProtocol::ssh: return {sshLink(server)};
    case ProxyProtocol::mieru: return {mieruLink(server)};
    case ProxyProtocol::openConnect: return {openConnectLink(server)};
    case ProxyProtocol::brook: return {brookLink(server)};
    default: return {};
  }
}

// -- the read-back check ---------------------------------------------------

// The server as far as a link speaks for it: the list's own state gone, and
// what a reader fills in by itself (implied TLS, TUIC's defaults, empty texts
// for absent ones) filled in or cleared alike on both sides.
ProxyServer comparable(ProxyServer server) {
  server.id = Uuid();
  if (server.name.empty()) server.name = server.host;
  server.remark.reset();
  server.latency.reset();
  server.lastUpdate.reset();
  server.subscriptionURL.reset();
  server.providerRef.reset();
  server.sniUserSet = false;
  server.dnsResolverOverride.reset();
  server.dnsResolverOverrideServers.reset();
  server.dnsResolverOverrideLabel.reset();
  if (server.alterId == 0) server.alterId.reset();
  if (server.password && server.password->empty()) server.password.reset();
  if (server.tls && server.tls->empty()) server.tls.reset();
  if (server.alpn && server.alpn->empty()) server.alpn.reset();
  if (server.pluginOptions && server.pluginOptions->empty()) server.pluginOptions.reset();
  switch (server.type) {
    case ProxyProtocol::tuic:
      if (!server.congestionControl) server.congestionControl = "cubic";
      if (!server.udpRelayMode) server.udpRelayMode = "quic";
      [[fallthrough]];
    case ProxyProtocol::juicity:
    case ProxyProtocol::anytls:
    case ProxyProtocol::openConnect:
    case ProxyProtocol::https:
    case ProxyProtocol::socks5OverTLS:
      if (!server.tls) server.tls = "tls";
      break;
    case ProxyProtocol::wireguard:
      if (!server.publicKey) server.publicKey = server.password;
      if (!server.password) server.password = server.publicKey;
      break;
    default: break;
  }
  return server;
}

bool readsBackAs(const std::string& link, const ProxyServer& wanted) {
  try {
    return comparable(URIParser::parse(link)) == wanted;
  } catch (const std::exception&) {  // URIParserError and any reader fault
    return false;
  }
}

}  // namespace

std::optional<std::string> shareLink(const ProxyServer& server) {
  if (server.members || server.groupType) return std::nullopt;
  const ProxyServer wanted = comparable(server);
  for (const std::string& link : candidates(server)) {
    if (readsBackAs(link, wanted)) return link;
  }
  return std::nullopt;
}

}  // namespace vindle::links
