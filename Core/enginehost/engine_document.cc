#include "enginehost/engine_document.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "links/ssh_host_key.h"
#include "model/text.h"
#include "server_fields/server_fields.h"
#include "support/join.h"
#include "support/text.h"

namespace vindle::enginehost {
namespace {

constexpr std::array<std::string_view, 6> kPluginNumericKeys = {"mtu", "sndwnd", "rcvwnd", "datashard", "parityshard",
                                                                 "mux"};
constexpr std::array<std::string_view, 11> kAmneziaWGKeys = {"jc", "jmin", "jmax", "s1", "s2", "s3",
                                                             "s4", "h1", "h2", "h3", "h4"};
constexpr std::array<std::string_view, 9> kAmneziaWGPositionalKeys = {"jc", "jmin", "jmax", "s1", "s2",
                                                                      "h1", "h2", "h3", "h4"};

bool nonEmpty(const std::optional<std::string>& s) { return s && !s->empty(); }

bool isNumericKey(std::string_view key) {
  return std::find(kPluginNumericKeys.begin(), kPluginNumericKeys.end(), key) != kPluginNumericKeys.end();
}

// Digits only (no sign, no spaces) within the 64-bit range.
std::optional<std::int64_t> plainDecimal(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

Json pluginValue(std::string_view key, const std::string& value) {
  if (isNumericKey(key))
    if (auto n = plainDecimal(value)) return *n;
  return value;
}

}  // namespace

std::string engineTypeName(const ServerConfig& s) {
  switch (s.type) {
    case ProxyProtocol::shadowsocksR: return "ssr";
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS: return "socks5";
    case ProxyProtocol::http:
    case ProxyProtocol::https:
    case ProxyProtocol::http2: return "http";
    default: return unicodeLowercased(rawValue(s.type));
  }
}

std::optional<std::string> engineALPN(const ServerConfig& s) {
  std::vector<std::string> entries;
  if (s.alpn)
    for (const auto& a : *s.alpn) {
      auto t = trimmedUnicode(a, false);
      if (!t.empty()) entries.push_back(t);
    }
  std::string transport = s.transport ? ascii::toLower(*s.transport) : std::string();
  if (entries.empty()) {
    if (transport == "xhttp") return std::string("h2,http/1.1");
    return std::nullopt;
  }
  if ((transport == "ws" || transport == "websocket") &&
      (s.type == ProxyProtocol::vless || s.type == ProxyProtocol::vmess)) {
    std::erase_if(entries, [](const std::string& e) { return ascii::toLower(e) == "h2"; });
    if (entries.empty()) return std::nullopt;
  }
  return join(entries, ",");
}

std::optional<Json> parsePluginOptionText(std::string_view text) {
  auto whole = trimmedUnicode(text, true);
  if (whole.empty()) return std::nullopt;
  Json out = Json::object();
  std::string_view rest = whole;
  while (true) {
    auto semi = rest.find(';');
    std::string_view piece = ascii::trim(rest.substr(0, semi));
    if (!piece.empty()) {
      auto eq = piece.find('=');
      if (eq == std::string_view::npos) {
        out[std::string(piece)] = true;
      } else {
        std::string key(ascii::trim(piece.substr(0, eq)));
        std::string value(piece.substr(eq + 1));
        if (!key.empty()) {
          if (isNumericKey(key) && !value.empty())
            out[key] = pluginValue(key, value);
          else
            out[key] = value;
        }
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

Json engineNumericOrText(std::string_view text) {
  std::string_view t = ascii::trim(text);
  std::string_view digits = t;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  bool allDigits = !digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (allDigits) {
    std::string_view parse = (!t.empty() && t.front() == '+') ? t.substr(1) : t;
    std::int64_t v = 0;
    auto [ptr, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), v);
    if (ec == std::errc() && ptr == parse.data() + parse.size()) return v;
  }
  return std::string(t);
}

std::optional<Json> parseAmneziaWGSettings(std::string_view text) {
  auto whole = trimmedUnicode(text, true);
  if (whole.empty()) return std::nullopt;
  Json out = Json::object();
  if (whole.front() == '{') {
    auto parsed = parseJSON(whole);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    for (const auto& [key, value] : parsed->items()) {
      auto k = ascii::toLower(key);
      if (std::find(kAmneziaWGKeys.begin(), kAmneziaWGKeys.end(), k) == kAmneziaWGKeys.end()) continue;
      if (value.is_string()) {
        out[k] = engineNumericOrText(value.get<std::string>());
      } else if (value.is_boolean()) {
        out[k] = value.get<bool>() ? 1 : 0;
      } else if (value.is_number_integer()) {
        out[k] = value.get<std::int64_t>();
      } else if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::isfinite(d) && d > -9.2e18 && d < 9.2e18) out[k] = static_cast<std::int64_t>(d);
      }
    }
  } else {
    std::vector<std::string> parts;
    std::string_view rest = whole;
    while (true) {
      auto comma = rest.find(',');
      parts.emplace_back(ascii::trim(rest.substr(0, comma)));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (parts.size() == kAmneziaWGPositionalKeys.size())
      for (size_t i = 0; i < parts.size(); ++i)
        if (!parts[i].empty()) out[std::string(kAmneziaWGPositionalKeys[i])] = engineNumericOrText(parts[i]);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

namespace {

using vc::server_fields::Field;
using vc::server_fields::Kind;
using vc::server_fields::Only;
using vc::server_fields::Section;

bool applies(Only only, const ServerConfig& s) {
  switch (only) {
    case Only::any: return true;
    case Only::wireguard: return s.type == ProxyProtocol::wireguard;
    case Only::ssh: return s.type == ProxyProtocol::ssh;
  }
  return false;
}

std::string keyOf(const Field& f) { return std::string(f.key); }

void put(Json& o, const Field& f, const std::optional<std::string>& v) {
  if (nonEmpty(v)) o[keyOf(f)] = *v;
}
void put(Json& o, const Field& f, const std::string& v) {
  if (f.kind == Kind::text_always || !v.empty()) o[keyOf(f)] = v;
}
void put(Json& o, const Field& f, bool v) { o[keyOf(f)] = v; }
void put(Json& o, const Field& f, const std::optional<std::int64_t>& v) {
  if (f.kind == Kind::number_or_default)
    o[keyOf(f)] = v.value_or(f.fallback);
  else if (v)
    o[keyOf(f)] = *v;
}

template <Section S>
void writeRows(const ServerConfig& s, Json& o);

void write_type(const ServerConfig& s, Json& o) { o["type"] = engineTypeName(s); }
void write_port(const ServerConfig& s, Json& o) { o["port"] = s.port; }

void write_password(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.password)) {
    o["password"] = *s.password;
  } else if (s.type == ProxyProtocol::wireguard && nonEmpty(s.publicKey)) {
    // A WireGuard peer whose public key is held only in `publicKey`.
    o["password"] = *s.publicKey;
  }
}

void write_plugin_options(const ServerConfig& s, Json& o) {
  std::optional<Json> pluginParam;
  if (nonEmpty(s.pluginOpts)) pluginParam = parsePluginOptionText(*s.pluginOpts);
  if (!pluginParam && s.pluginParams) {
    Json p = Json::object();
    for (const auto& [key, value] : *s.pluginParams)
      if (key != "raw") p[key] = pluginValue(key, value);
    if (!p.empty()) pluginParam = std::move(p);
  }
  if (pluginParam) o["pluginParam"] = std::move(*pluginParam);
}

void write_mux(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.mux)) o["mux"] = *s.mux;
}

bool tlsIsOn(const ServerConfig& s) {
  if (s.tls == "tls" || s.tls == "reality") return true;
  switch (s.type) {
    case ProxyProtocol::openConnect:
    case ProxyProtocol::hysteria:
    case ProxyProtocol::hysteria2:
    case ProxyProtocol::tuic:
    case ProxyProtocol::juicity: return true;
    default: return false;
  }
}

void write_tls(const ServerConfig& s, Json& o) {
  if (!tlsIsOn(s)) return;
  Json tls = Json::object();
  tls["enabled"] = true;
  writeRows<Section::tls>(s, tls);
  o["tls"] = std::move(tls);
}

void write_server_name(const ServerConfig& s, Json& tls) { tls["server_name"] = s.sni ? *s.sni : s.host; }

void write_alpn(const ServerConfig& s, Json& tls) {
  if (auto alpn = engineALPN(s)) tls["alpn"] = *alpn;
}

void write_ech(const ServerConfig& s, Json& tls) {
  if (nonEmpty(s.ech)) tls["ech"] = *s.ech;
}

void write_reality(const ServerConfig& s, Json& tls) {
  if (s.tls != "reality") return;
  Json reality = Json::object();
  writeRows<Section::reality>(s, reality);
  tls["reality"] = std::move(reality);
}

void write_reality_public_key(const ServerConfig& s, Json& r) { r["public_key"] = s.publicKey.value_or(""); }
void write_reality_short_id(const ServerConfig& s, Json& r) { r["short_id"] = s.shortId.value_or(""); }
void write_reality_fingerprint(const ServerConfig& s, Json& r) { r["fingerprint"] = s.fingerprint.value_or("chrome"); }

void write_transport(const ServerConfig& s, Json& out) {
  if (!nonEmpty(s.transport)) return;
  const std::string& t = *s.transport;
  Json o = Json::object();
  o["type"] = t;
  if (t == "ws" || t == "httpupgrade") {
    o["path"] = s.wsPath.value_or("/");
    o["host"] = s.wsHost.value_or("");
  } else if (t == "grpc") {
    o["serviceName"] = s.grpcServiceName.value_or("");
  } else if (t == "h2") {
    // HTTP/2: each connection one request to the path, naming one of the
    // hosts (comma-separated) picked at random.
    o["path"] = nonEmpty(s.wsPath) ? *s.wsPath : std::string("/");
    std::string hosts = s.wsHost.value_or("");
    if (s.pluginParams)
      if (auto it = s.pluginParams->find("h2-hosts"); it != s.pluginParams->end() && !it->second.empty())
        hosts = it->second;
    o["host"] = hosts;
  } else if (t == "xhttp") {
    o["path"] = s.wsPath.value_or("/");
    o["host"] = s.wsHost.value_or("");
    if (nonEmpty(s.httpVersion)) o["http_version"] = *s.httpVersion;
  } else if (t == "kcp" || t == "mkcp") {
    o["header"] = Json{{"type", nonEmpty(s.headerType) ? *s.headerType : std::string("none")}};
    o["congestion"] = false;
    if (nonEmpty(s.mkcpSeed)) o["seed"] = *s.mkcpSeed;
  } else if (t == "tcp" && s.headerType == "http") {
    // The HTTP camouflage of a plain TCP transport: one request head before
    // the first bytes, one response head skipped before the first answer.
    o["header"] = Json{{"type", "http"}};
    o["path"] = s.wsPath.value_or("/");
    o["host"] = s.wsHost.value_or("");
  }
  out["transport"] = std::move(o);
}

void write_allowed_ips(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.wgAllowedIPs)) {
    o["allowed_ips"] = *s.wgAllowedIPs;
  } else if (s.pluginParams) {
    // Servers stored before the field was kept hold the list among their
    // Clash options.
    if (auto it = s.pluginParams->find("allowed-ips"); it != s.pluginParams->end() && !it->second.empty())
      o["allowed_ips"] = it->second;
  }
}

void write_header_obfuscation(const ServerConfig& s, Json& o) {
  if (!s.wgHeaderObfuscation) return;
  auto h = trimmedUnicode(*s.wgHeaderObfuscation, true);
  if (!h.empty()) o["HeaderObfuscation"] = h;
}

void write_cipher(const ServerConfig& s, Json& o) {
  if (!s.wgCipher) return;
  auto c = ascii::toLower(trimmedUnicode(*s.wgCipher, true));
  if (c == "aes128-gcm" || c == "aes-128-gcm") o["Cipher"] = "aes128-gcm";
}

void write_amneziawg(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.amneziawgSettings))
    if (auto awg = parseAmneziaWGSettings(*s.amneziawgSettings)) o["awg"] = *awg;
}

// The account name: gost relays and OpenConnect and OpenWeb servers take
// it from the stored user field.
void write_username(const ServerConfig& s, Json& o) {
  if (!nonEmpty(s.uuid)) return;
  if (s.plugin == "gost" || s.type == ProxyProtocol::openConnect || s.type == ProxyProtocol::openWeb)
    o["username"] = *s.uuid;
}

// The SSH server's host key as the engine compares it: a SHA-256 fingerprint,
// with the algorithms that give a key of the stored type. Without a stored
// key the engine trusts the first key it is shown, remembers it and refuses
// any other later. A stored key that cannot be read pins nothing and allows
// no first use: the engine refuses the server and logs the key it was shown.
void write_ssh_trust_first_use(const ServerConfig& s, Json& o) {
  if (!nonEmpty(s.publicKey)) o["hostKeyTrustOnFirstUse"] = true;
}

void write_ssh_host_key(const ServerConfig& s, Json& o) {
  if (!nonEmpty(s.publicKey)) return;
  if (auto key = links::readSshHostKey(*s.publicKey)) o["hostKey"] = key->fingerprint;
}

void write_ssh_host_key_algorithms(const ServerConfig& s, Json& o) {
  if (!nonEmpty(s.publicKey)) return;
  if (auto key = links::readSshHostKey(*s.publicKey); key && !key->algorithms.empty())
    o["hostKeyAlgorithms"] = key->algorithms;
}

const std::string* sshOption(const ServerConfig& s, const char* name) {
  if (!s.pluginParams) return nullptr;
  auto it = s.pluginParams->find(name);
  return it != s.pluginParams->end() ? &it->second : nullptr;
}

bool hasSshPrivateKey(const ServerConfig& s) {
  const std::string* key = sshOption(s, "ssh-private-key");
  return key != nullptr && !key->empty();
}

void write_ssh_private_key(const ServerConfig& s, Json& o) {
  if (hasSshPrivateKey(s)) o["privateKey"] = *sshOption(s, "ssh-private-key");
}

// A passphrase only with its key.
void write_ssh_private_key_passphrase(const ServerConfig& s, Json& o) {
  if (!hasSshPrivateKey(s)) return;
  if (const std::string* phrase = sshOption(s, "ssh-private-key-passphrase")) o["privateKeyPassphrase"] = *phrase;
}

void write_rsa_key(const ServerConfig& s, Json& o) {
  if (s.type == ProxyProtocol::openWeb && nonEmpty(s.publicKey)) o["rsa_key"] = *s.publicKey;
}

void write_shadowtls(const ServerConfig& s, Json& o) {
  if (!nonEmpty(s.shadowtlsPassword)) return;
  o["shadowtls"] = Json{{"password", *s.shadowtlsPassword},
                        {"version", s.shadowtlsVersion.value_or(3)},
                        {"sni", s.shadowtlsSNI ? *s.shadowtlsSNI : (s.sni ? *s.sni : s.host)}};
}

void write_fragment(const ServerConfig& s, Json& o) {
  if (!s.fragmentEnabled.value_or(false)) return;
  Json fragment = Json::object();
  fragment["enabled"] = true;
  writeRows<Section::fragment>(s, fragment);
  o["fragment"] = std::move(fragment);
}

void write_client_cert(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.clientCertificate)) o["clientCert"] = *s.clientCertificate;
}

// A password only with its certificate.
void write_client_cert_password(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.clientCertificate) && nonEmpty(s.clientCertPassword)) o["clientCertPassword"] = *s.clientCertPassword;
}

void write_relay_hops(const ServerConfig& s, Json& o) {
  if (s.relayHops && !s.relayHops->empty()) o["relayHops"] = *s.relayHops;
}

void write_resolve_via_local_dns(const ServerConfig& s, Json& o) {
  if (nonEmpty(s.dnsResolverOverride)) o["resolveViaLocalDNS"] = true;
}

// The rows of one object of the document, in table order.
template <Section S>
void writeRows(const ServerConfig& s, Json& o) {
#define VINDLE_WRITE_FIELD(member, hostMember, row)             \
  if constexpr (static constexpr Field f = row; f.section == S) \
    if (applies(f.only, s)) put(o, f, s.hostMember);
#define VINDLE_WRITE_CUSTOM(handler, row)                       \
  if constexpr (static constexpr Field f = row; f.section == S) \
    if (applies(f.only, s)) write_##handler(s, o);
#define VINDLE_WRITE_ENGINE_ONLY(member, row)
  VINDLE_SERVER_FIELDS(VINDLE_WRITE_FIELD, VINDLE_WRITE_CUSTOM, VINDLE_WRITE_ENGINE_ONLY)
#undef VINDLE_WRITE_FIELD
#undef VINDLE_WRITE_CUSTOM
#undef VINDLE_WRITE_ENGINE_ONLY
}

}  // namespace

Json engineObject(const ServerConfig& s) {
  Json o = Json::object();
  writeRows<Section::outbound>(s, o);
  return o;
}

Json engineObject(const PolicyGroup& g) {
  Json o = Json::object();
  o["tag"] = g.tag;
  std::string_view type = "select";
  switch (g.type) {
    case PolicyGroup::GroupType::urlTest: type = "urlTest"; break;
    case PolicyGroup::GroupType::fallback: type = "fallback"; break;
    case PolicyGroup::GroupType::loadBalance: type = "loadBalance"; break;
    case PolicyGroup::GroupType::select:
    case PolicyGroup::GroupType::relay: type = "select"; break;
  }
  o["type"] = type;
  o["members"] = g.members;
  o["selected"] = g.selected;
  if (g.testURL) o["testUrl"] = *g.testURL;
  if (g.interval) {
    std::int64_t interval = *g.interval;
    if (interval > 1000) {
      // Kept within the 64-bit range; the engine clamps further.
      constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1000;
      interval = std::min(interval, kMax) * 1000;
    }
    o["interval"] = interval;
  }
  if (g.tolerance) o["tolerance"] = *g.tolerance;
  return o;
}

Json hostsArray(const EngineConfig& config) {
  Json out = Json::array();
  for (const auto& [domain, ip] : config.hosts) out.push_back(Json{{"domain", domain}, {"ip", ip}});
  return out;
}

std::optional<Json> engineObject(const TunnelOptions& t) {
  if (!t.hasNonDefaultValues()) return std::nullopt;
  return t.toJSON();
}

std::optional<Json> engineObject(const LocalProxyOptions& p) {
  if (!p.isEnabled()) return std::nullopt;
  Json o{{"port", p.port}, {"allowLAN", p.allowLAN}};
  if (p.allowLAN && !p.username.empty()) {
    o["username"] = p.username;
    o["password"] = p.password;
  }
  return o;
}

Json engineObject(const BodyRewrite& r) {
  Json o = Json::object();
  o["direction"] = rawValue(r.direction);
  o["urlPattern"] = r.urlPattern;
  switch (r.kind) {
    case BodyRewrite::Kind::replaceRegex:
      o["findPattern"] = r.findPattern;
      o["replacement"] = r.replacement;
      break;
    case BodyRewrite::Kind::jsonAdd:
    case BodyRewrite::Kind::jsonReplace:
      o["type"] = r.kind == BodyRewrite::Kind::jsonAdd ? "json-add" : "json-replace";
      o["path"] = r.jsonPath;
      o["value"] = r.jsonValue;
      break;
    case BodyRewrite::Kind::jsonDel:
      o["type"] = "json-del";
      o["path"] = r.jsonPath;
      break;
  }
  return o;
}

Json engineObject(const ScriptConfig& s) {
  return Json{{"type", s.type},
              {"pattern", s.pattern},
              {"scriptPath", s.scriptPath},
              {"argument", s.argument},
              {"timeout", s.timeout},
              {"requiresBody", s.requiresBody},
              {"binaryBodyMode", s.binaryBodyMode},
              {"maxSize", s.maxSize}};
}

Json engineObject(const CronScriptConfig& s) { return s.toJSON(); }

namespace {

// `key` holds each of `items` as `write` gives it; absent when there are none.
template <class Items, class Write>
void putList(Json& doc, const char* key, const Items& items, Write write) {
  if (items.empty()) return;
  Json list = Json::array();
  for (const auto& item : items) list.push_back(write(item));
  doc[key] = std::move(list);
}

}  // namespace

Json engineDocument(const EngineConfig& c) {
  Json rules = Json::array();
  for (const auto& r : c.rules) {
    rules.push_back(Json{{"type", rawValue(r.matchType)},
                         {"value", r.value.value_or("")},
                         {"action", r.outboundTag ? *r.outboundTag : std::string(rawValue(r.action))}});
  }
  Json route = Json::object();
  route["dns"] = c.dnsServers;
  route["rules"] = std::move(rules);
  if (!c.alwaysRealIP.empty()) route["always_real_ip"] = c.alwaysRealIP;
  if (!c.nameserverPolicy.empty()) {
    Json policy = Json::object();
    for (const auto& [pattern, servers] : c.nameserverPolicy) policy[pattern] = servers;
    route["nameserverPolicy"] = std::move(policy);
  }

  Json doc = Json::object();
  doc["tun"] = Json{{"mtu", 1500},
                    {"stack", "lwip"},
                    {"ipv6", c.ipv6},
                    {"preferIPv6", c.preferIPv6},
                    {"icmpAutoReply", c.icmpAutoReply},
                    {"wgL3Passthrough", true}};
  doc["log_level"] = 0;
  doc["route"] = std::move(route);
  if (c.server) doc["outbound"] = engineObject(*c.server);
  if (c.blockDomainsPath && !c.blockDomainsPath->empty())
    doc["blockDomainsPath"] = *c.blockDomainsPath;
  else if (!c.blockDomains.empty())
    doc["blockDomains"] = c.blockDomains;
  putList(doc, "outbounds", c.outbounds, [](const TaggedOutbound& t) {
    Json o = engineObject(t.server);
    o["tag"] = t.tag;
    return o;
  });
  putList(doc, "policyGroups", c.policyGroups, [](const PolicyGroup& g) { return engineObject(g); });
  if (auto t = engineObject(c.tunnelOptions)) doc["tunnel"] = std::move(*t);
  if (auto p = engineObject(c.localProxy)) doc["localProxy"] = std::move(*p);
  if (!c.hosts.empty()) doc["hosts"] = hostsArray(c);
  putList(doc, "urlRewrites", c.urlRewrites, [](const URLRewrite& r) {
    return Json{{"pattern", r.pattern}, {"replacement", r.replacement}, {"type", rawValue(r.type)}};
  });
  putList(doc, "headerRewrites", c.headerRewrites, [](const HeaderRewrite& r) {
    return Json{{"direction", rawValue(r.direction)},
                {"urlPattern", r.urlPattern},
                {"headerName", r.headerName},
                {"behavior", rawValue(r.behavior)},
                {"value", r.value}};
  });
  putList(doc, "bodyRewrites", c.bodyRewrites, [](const BodyRewrite& r) { return engineObject(r); });
  putList(doc, "mapLocal", c.mapLocal, [](const MapLocal& m) {
    return Json{
        {"urlPattern", m.urlPattern}, {"file", m.file}, {"statusCode", m.statusCode}, {"contentType", m.contentType}};
  });
  putList(doc, "scripts", c.scripts, [](const ScriptConfig& s) { return engineObject(s); });
  putList(doc, "cronScripts", c.cronScripts, [](const CronScriptConfig& s) { return engineObject(s); });
  if (c.scriptsFolder) doc["scriptsFolder"] = *c.scriptsFolder;
  return doc;
}

std::string toJSON(const EngineConfig& config) { return writeJSON(engineDocument(config)); }

std::optional<std::string> toJSONText(const EngineConfig& config, std::string* error) {
  try {
    return toJSON(config);
  } catch (const JSONEncodingError& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
}

namespace {

// Whether an outbound in `node` (hops of a chain included) keeps one session
// per peer and account.
bool holdsOnePeerSession(const Json& node) {
  if (node.is_array()) return std::any_of(node.begin(), node.end(), holdsOnePeerSession);
  if (!node.is_object()) return false;
  if (auto type = node.find("type"); type != node.end() && type->is_string()) {
    const std::string& name = type->get_ref<const std::string&>();
    if (name == "wireguard" || name == "openconnect" || name == "anyconnect") return true;
  }
  for (const auto& member : node) {
    if ((member.is_object() || member.is_array()) && holdsOnePeerSession(member)) return true;
  }
  return false;
}

}  // namespace

std::size_t engineLoopsFor(const std::string& document, std::size_t wanted) {
  if (wanted <= 1) return wanted;
  auto root = parseJSON(document);
  if (!root || !root->is_object()) return wanted;
  for (const char* key : {"outbound", "outbounds"}) {
    if (auto it = root->find(key); it != root->end() && holdsOnePeerSession(*it)) return 1;
  }
  return wanted;
}

}  // namespace vindle::enginehost
