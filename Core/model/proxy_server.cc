#include "model/proxy_server.h"

#include <algorithm>
#include <charconv>

#include "model/equality.h"
#include "model/subscription.h"
#include "support/text.h"

namespace vindle {

// Every field in declaration order: how it is read (REQ: required, DEF: a
// default when missing or null, OPT: absent when missing or null, FLAG: false
// when missing or null and written only when true, so lists from before the
// flag existed are written back unchanged), its member and its JSON key.
#define VINDLE_PROXY_SERVER_FIELDS(F)                   \
  F(REQ, id, "id")                                      \
  F(REQ, type, "type")                                  \
  F(REQ, name, "name")                                  \
  F(REQ, host, "host")                                  \
  F(REQ, port, "port")                                  \
  F(OPT, password, "password")                          \
  F(OPT, method, "method")                              \
  F(OPT, uuid, "uuid")                                  \
  F(DEF, oneTimeAuth, "oneTimeAuth")                    \
  F(OPT, obfuscation, "obfuscation")                    \
  F(OPT, obfuscationParam, "obfuscationParam")          \
  F(OPT, ssrProtocol, "protocol_")                      \
  F(OPT, protocolParam, "protocolParam")                \
  F(DEF, plugin, "plugin")                              \
  F(OPT, pluginOptions, "pluginOptions")                \
  F(OPT, remark, "remark")                              \
  F(OPT, transport, "transport")                        \
  F(OPT, tls, "tls")                                    \
  F(OPT, sni, "sni")                                    \
  F(OPT, wsPath, "wsPath")                              \
  F(OPT, wsHost, "wsHost")                              \
  F(OPT, grpcServiceName, "grpcServiceName")            \
  F(OPT, httpVersion, "httpVersion")                    \
  F(OPT, mux, "mux")                                    \
  F(OPT, mkcpSeed, "mkcpSeed")                          \
  F(OPT, headerType, "headerType")                      \
  F(OPT, alterId, "alterId")                            \
  F(OPT, flow, "flow")                                  \
  F(DEF, allowInsecure, "allowInsecure")                \
  F(OPT, peerName, "peerName")                          \
  F(OPT, certSHA256, "certSHA256")                      \
  F(OPT, fingerprint, "fingerprint")                    \
  F(OPT, alpn, "alpn")                                  \
  F(OPT, publicKey, "publicKey")                        \
  F(OPT, shortId, "shortId")                            \
  F(OPT, ech, "ech")                                    \
  F(OPT, congestionControl, "congestionControl")        \
  F(OPT, udpRelayMode, "udpRelayMode")                  \
  F(OPT, wgClientIP, "wgClientIP")                      \
  F(OPT, wgDNS, "wgDNS")                                \
  F(OPT, wgAllowedIPs, "wgAllowedIPs")                  \
  F(OPT, wgPresharedKey, "wgPresharedKey")              \
  F(OPT, wgHeaderObfuscation, "wgHeaderObfuscation")    \
  F(OPT, wgCipher, "wgCipher")                          \
  F(OPT, providerRef, "providerRef")                    \
  F(OPT, wgKeepalive, "wgKeepalive")                    \
  F(OPT, wgMTU, "wgMTU")                                \
  F(OPT, amneziawgSettings, "amneziawgSettings")        \
  F(OPT, shadowtlsPassword, "shadowtlsPassword")        \
  F(OPT, shadowtlsVersion, "shadowtlsVersion")          \
  F(OPT, shadowtlsSNI, "shadowtlsSNI")                  \
  F(OPT, fragmentEnabled, "fragmentEnabled")            \
  F(OPT, fragmentLengthMin, "fragmentLengthMin")        \
  F(OPT, fragmentLengthMax, "fragmentLengthMax")        \
  F(OPT, fragmentIntervalMin, "fragmentIntervalMin")    \
  F(OPT, fragmentIntervalMax, "fragmentIntervalMax")    \
  F(OPT, clientCertificate, "clientCertificate")        \
  F(OPT, clientCertPassword, "clientCertPassword")      \
  F(OPT, subscriptionURL, "subscriptionURL")            \
  F(OPT, lastUpdate, "lastUpdate")                      \
  F(OPT, latency, "latency")                            \
  F(FLAG, sniUserSet, "sniUserSet")                     \
  F(OPT, groupType, "groupType")                        \
  F(OPT, members, "members")                            \
  F(OPT, groupTestURL, "groupTestURL")                  \
  F(OPT, dnsResolverOverride, "dnsResolverOverride")    \
  F(OPT, dnsResolverOverrideServers, "dnsResolverOverrideServers") \
  F(OPT, dnsResolverOverrideLabel, "dnsResolverOverrideLabel")

namespace {

template <class T>
using Member = std::remove_cvref_t<T>;

template <class T>
struct OptionalValue;
template <class T>
struct OptionalValue<std::optional<T>> {
  using type = T;
};

}  // namespace

std::string ProxyServer::passwordCredentialKey() const {
  return std::string(kPasswordCredentialPrefix) + id.lowercaseString();
}

std::string ProxyServer::secretCredentialPrefix() const {
  return std::string(kSecretCredentialPrefix) + id.lowercaseString() + "-";
}

namespace {

bool containsSecretWord(std::string_view name) {
  std::string lower = ascii::toLower(name);
  for (std::string_view word : {"auth", "token", "key", "session", "secret", "cookie", "pass", "psk", "uid"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

}  // namespace

bool ProxyServer::isSecretOption(std::string_view key, std::string_view value) {
  for (auto secret : kSecretOptions)
    if (key == secret) return true;
  // Extra WebSocket headers: an Authorization or a token header is a credential.
  if (key.starts_with(kWebSocketHeaderOptionPrefix)) return containsSecretWord(key.substr(kWebSocketHeaderOptionPrefix.size()));
  // A plugin's whole option text ("password=...;version=3;host=..."): secret
  // when one of its keys names a credential.
  if (key == "raw") {
    while (!value.empty()) {
      auto end = value.find(';');
      std::string_view piece = value.substr(0, end);
      if (containsSecretWord(piece.substr(0, piece.find('=')))) return true;
      if (end == std::string_view::npos) break;
      value.remove_prefix(end + 1);
    }
  }
  return false;
}

std::map<std::string, std::string> ProxyServer::takeSecrets() {
  std::map<std::string, std::string> out;
  auto take = [&](const char* key, std::optional<std::string>& field) {
    if (field) out[key] = *field;
    field.reset();
  };
  take("wgPresharedKey", wgPresharedKey);
  // A Hysteria obfuscation password; ShadowsocksR's protocol and obfuscation
  // parameters (a user id and key, or a token).
  if (type == ProxyProtocol::hysteria || type == ProxyProtocol::hysteria2 || type == ProxyProtocol::shadowsocksR)
    take("obfuscationParam", obfuscationParam);
  if (type == ProxyProtocol::shadowsocksR) take("protocolParam", protocolParam);
  // The subscription a server came from: its URL often carries a token. The
  // record keeps its scheme and host (what groups of a profile match on when
  // the secrets are out of reach); an importer's origin marker stays.
  if (subscriptionURL && *subscriptionURL != kFreeFeedOrigin && !subscriptionURL->starts_with(kProfileOriginPrefix)) {
    std::string kept = Subscription::urlWithoutSecrets(*subscriptionURL);
    if (kept != *subscriptionURL) {
      out["subscriptionURL"] = *subscriptionURL;
      subscriptionURL = std::move(kept);
    }
  }
  // The certificate text holds its private key (PEM) or is a whole PKCS#12
  // bundle, so it is as secret as its password.
  take("clientCertificate", clientCertificate);
  take("clientCertPassword", clientCertPassword);
  take("shadowtlsPassword", shadowtlsPassword);
  // The identity field is a credential for these (a user id, or a
  // WireGuard private key); for the others it is a user name.
  if (type == ProxyProtocol::wireguard || type == ProxyProtocol::vmess || type == ProxyProtocol::vless ||
      type == ProxyProtocol::tuic || type == ProxyProtocol::juicity) {
    take("uuid", uuid);
  }
  if (pluginOptions) {
    for (auto it = pluginOptions->begin(); it != pluginOptions->end();) {
      if (!isSecretOption(it->first, it->second)) {
        ++it;
        continue;
      }
      out["option:" + it->first] = it->second;
      it = pluginOptions->erase(it);
    }
  }
  // Group members and relay hops are whole records with secrets of their own.
  if (members) {
    for (size_t i = 0; i < members->size(); ++i) {
      ProxyServer& member = (*members)[i];
      std::string prefix = "members." + std::to_string(i) + ".";
      if (member.password) out[prefix + "password"] = *member.password;
      member.password.reset();
      for (auto& [field, value] : member.takeSecrets()) out[prefix + field] = std::move(value);
    }
  }
  return out;
}

std::vector<std::string> ProxyServer::secretFields() {
  std::vector<std::string> fields = {"wgPresharedKey", "clientCertificate", "clientCertPassword",
                                      "shadowtlsPassword", "uuid", "obfuscationParam", "protocolParam", "subscriptionURL",
                                      "option:raw"};
  for (auto key : kSecretOptions) fields.push_back("option:" + std::string(key));
  return fields;
}

void ProxyServer::putSecret(std::string_view field, std::string value) {
  if (field == "password") password = std::move(value);
  else if (field == "wgPresharedKey") wgPresharedKey = std::move(value);
  else if (field == "clientCertificate") clientCertificate = std::move(value);
  else if (field == "clientCertPassword") clientCertPassword = std::move(value);
  else if (field == "shadowtlsPassword") shadowtlsPassword = std::move(value);
  else if (field == "uuid") uuid = std::move(value);
  else if (field == "obfuscationParam") obfuscationParam = std::move(value);
  else if (field == "protocolParam") protocolParam = std::move(value);
  else if (field == "subscriptionURL") subscriptionURL = std::move(value);
  else if (field.starts_with("option:")) {
    if (!pluginOptions) pluginOptions.emplace();
    (*pluginOptions)[std::string(field.substr(7))] = std::move(value);
  }
  else if (field.starts_with("members.") && members) {
    std::string_view rest = field.substr(8);
    size_t dot = rest.find('.');
    size_t index = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + std::min(dot, rest.size()), index);
    if (ec == std::errc() && dot != std::string_view::npos && end == rest.data() + dot && index < members->size())
      (*members)[index].putSecret(rest.substr(dot + 1), std::move(value));
  }
}

Json ProxyServer::toJSON(DateStrategy dates) const {
  KeyedWriter w(dates);
#define VINDLE_ENCODE_REQ(member, key) w.put(key, member);
#define VINDLE_ENCODE_DEF(member, key) w.put(key, member);
#define VINDLE_ENCODE_OPT(member, key) w.putIfPresent(key, member);
#define VINDLE_ENCODE_FLAG(member, key) \
  if (member) w.put(key, member);
#define VINDLE_ENCODE(kind, member, key) VINDLE_ENCODE_##kind(member, key)
  VINDLE_PROXY_SERVER_FIELDS(VINDLE_ENCODE)
#undef VINDLE_ENCODE
#undef VINDLE_ENCODE_FLAG
#undef VINDLE_ENCODE_OPT
#undef VINDLE_ENCODE_DEF
#undef VINDLE_ENCODE_REQ
  return w.take();
}

ProxyServer ProxyServer::decode(const Json& object, std::string_view path, DateStrategy dates) {
  KeyedReader r(object, path, dates);
  ProxyServer s;
#define VINDLE_DECODE_REQ(member, key) s.member = r.required<Member<decltype(s.member)>>(key);
#define VINDLE_DECODE_DEF(member, key) s.member = r.value<Member<decltype(s.member)>>(key, s.member);
#define VINDLE_DECODE_FLAG(member, key) VINDLE_DECODE_DEF(member, key)
#define VINDLE_DECODE_OPT(member, key) \
  s.member = r.optional<typename OptionalValue<Member<decltype(s.member)>>::type>(key);
#define VINDLE_DECODE(kind, member, key) VINDLE_DECODE_##kind(member, key)
  VINDLE_PROXY_SERVER_FIELDS(VINDLE_DECODE)
#undef VINDLE_DECODE
#undef VINDLE_DECODE_FLAG
#undef VINDLE_DECODE_OPT
#undef VINDLE_DECODE_DEF
#undef VINDLE_DECODE_REQ
  return s;
}

ProxyServer ProxyServer::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

bool operator==(const ProxyServer& a, const ProxyServer& b) {
  using model_equality::same;
#define VINDLE_COMPARE(kind, member, key) \
  if (!same(a.member, b.member)) return false;
  VINDLE_PROXY_SERVER_FIELDS(VINDLE_COMPARE)
#undef VINDLE_COMPARE
  return true;
}

}  // namespace vindle
