#include "profiles/config_format_bridge.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "links/group_resolver.h"
#include "support/json.h"
#include "support/text.h"

namespace vindle::profiles {

namespace {

using Options = ConfigFormatBridge::Options;

std::optional<std::string> str(const ClashDict& d, std::string_view key) { return ClashCompat::string(d.get(key)); }
std::optional<bool> flag(const ClashDict& d, std::string_view key) { return ClashCompat::boolean(d.get(key)); }
std::optional<std::int64_t> integer(const ClashDict& d, std::string_view key) {
  return ClashCompat::integer(d.get(key));
}
std::optional<std::vector<std::string>> list(const ClashDict& d, std::string_view key) {
  return ClashCompat::stringList(d.get(key));
}
ClashDict block(const ClashDict& d, std::string_view key) { return ClashCompat::normalizedMapping(d.get(key)); }
// A node's own text, which may be empty; nothing for collections.
std::optional<std::string> nodeText(const yaml::NodePtr& node) {
  if (!node || !node->isScalar()) return std::nullopt;
  return node->text;
}
std::string joined(const std::vector<std::string>& items, std::string_view separator = ",") {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) out += (i ? std::string(separator) : std::string()) + items[i];
  return out;
}
const char* flagText(bool value) { return value ? "true" : "false"; }

void putFlag(Options& extra, const ClashDict& d, std::string_view key, std::string outKey) {
  if (auto v = flag(d, key)) extra[std::move(outKey)] = flagText(*v);
}
void putText(Options& extra, const ClashDict& d, std::string_view key, std::string outKey) {
  if (auto v = str(d, key)) extra[std::move(outKey)] = *v;
}

void copyExtraKeys(const ClashDict& fields, Options& extra, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    auto node = fields.get(key);
    if (!node) continue;
    if (node->isScalar()) {
      extra[std::string(key)] = node->text;
    } else if (auto items = ClashCompat::stringList(node)) {
      extra[std::string(key)] = joined(*items);
    }
  }
}

void applyWSOptions(ProxyServer& server, Options& extra, const ClashDict& ws) {
  server.wsPath = str(ws, "path");
  auto headers = ws.get("headers");
  if (headers && headers->isMapping()) {
    for (const auto& [k, v] : yaml::resolvedPairs(*headers)) {
      auto key = ClashCompat::string(k);
      auto value = ClashCompat::string(v);
      if (!key || !value) continue;
      if (ascii::toLower(*key) == "host") {
        server.wsHost = *value;
      } else {
        extra["ws-header-" + *key] = *value;
      }
    }
  }
  if (auto early = integer(ws, "max-early-data")) extra["ws-max-early-data"] = std::to_string(*early);
  putText(extra, ws, "early-data-header-name", "ws-early-data-header");
  if (flag(ws, "v2ray-http-upgrade").value_or(false)) server.transport = "httpupgrade";
}

void applyAmneziaWG(ProxyServer& server, const ClashDict& fields) {
  ClashDict options = block(fields, "amnezia-wg-option");
  if (options.empty()) return;
  Json object = Json::object();
  for (auto key : {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"}) {
    if (auto v = integer(options, key)) object[key] = *v;
  }
  if (object.empty()) return;
  server.amneziawgSettings = object.dump();  // nlohmann orders keys ascending
}

void applyV2RayPluginOptions(ProxyServer& server, Options& extra, const ClashDict& opts) {
  if (str(opts, "mode") == std::optional<std::string>("websocket")) server.transport = "ws";
  if (flag(opts, "tls").value_or(false)) server.tls = "tls";
  if (auto host = str(opts, "host")) server.wsHost = *host;
  if (auto path = str(opts, "path")) server.wsPath = *path;
  if (flag(opts, "mux").value_or(false)) server.mux = "mux";
  auto headers = opts.get("headers");
  if (headers && headers->isMapping()) {
    for (const auto& [k, v] : yaml::resolvedPairs(*headers)) {
      auto key = ClashCompat::string(k);
      auto value = ClashCompat::string(v);
      if (key && value) extra["ws-header-" + *key] = *value;
    }
  }
}

bool isKnownPlugin(std::string_view name) {
  for (auto known : {"obfs", "simple-obfs", "obfs-local", "v2ray-plugin", "gost-plugin", "shadow-tls", "kcptun", "cloak"})
    if (name == known) return true;
  return false;
}

bool isRuleKeyword(std::string_view upper) {
  return upper == "DIRECT" || upper == "REJECT" || upper == "REJECT-DROP" || upper == "REJECT-TINYGIF" ||
         upper == "REJECT-TINY-GIF" || upper == "PROXY";
}

}  // namespace

std::optional<ProxyServer> ConfigFormatBridge::proxyServer(const ClashProxy& proxy, const std::string& path,
                                                           const ClashConfig& config,
                                                           std::vector<ConfigDiagnostic>& diagnostics) {
  auto protocol = ClashProxyType::proxyProtocol(proxy.type, proxy.fields);
  if (!protocol) return std::nullopt;
  const ClashDict& f = proxy.fields;
  ProxyServer server;
  server.id = Uuid::random();
  server.type = *protocol;
  server.name = proxy.name;
  server.host = proxy.server;
  server.port = proxy.port;
  Options extra;

  server.password = str(f, "password");
  server.method = str(f, "cipher");
  server.uuid = str(f, "uuid");
  server.alterId = integer(f, "alterId");
  // The user name rides in `uuid` for every protocol that has one: the field
  // links fill and the engine reads. Types whose `uuid` is an identity keep
  // the name among the extra options.
  if (auto user = proxy.firstString({"username", "user"})) {
    if (ClashProxyType::carriesUserName(*protocol) && !server.uuid) server.uuid = *user;
    else extra["username"] = *user;
  }
  if (auto node = f.get("password"); node && !node->isScalar()) {
    diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning,
                           .kind = ConfigDiagnostic::Kind::passwordNotText,
                           .name = proxy.name,
                           .path = path + ".password"});
  }
  for (auto key : {"udp", "tfo", "mptcp"}) putFlag(extra, f, key, key);
  for (auto key : {"interface-name", "ip-version", "dialer-proxy"}) putText(extra, f, key, key);
  if (f.contains("routing-mark")) {
    diagnostics.push_back({.severity = ConfigDiagnostic::Severity::info,
                           .kind = ConfigDiagnostic::Kind::proxyRoutingMarkIgnored,
                           .name = proxy.name,
                           .path = path + ".routing-mark"});
  }
  ClashDict smux = block(f, "smux");
  if (flag(smux, "enabled").value_or(false)) {
    server.mux = "smux";
    for (const auto& entry : smux.entries())
      if (auto text = nodeText(entry.value)) extra["smux-" + entry.key] = *text;
  }
  applyTLS(server, extra, proxy, config);
  applyTransport(server, extra, proxy);
  applyProtocolOptions(server, extra, proxy);
  applyPlugin(server, extra, proxy);
  if (auto name = extra.find("plugin-name"); name != extra.end() && !isKnownPlugin(name->second)) {
    diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning,
                           .kind = ConfigDiagnostic::Kind::pluginUnsupported,
                           .name = proxy.name,
                           .value = name->second,
                           .path = path + ".plugin"});
  }
  if (!extra.empty()) server.pluginOptions = std::move(extra);
  return server;
}

void ConfigFormatBridge::applyTLS(ProxyServer& server, Options& extra, const ClashProxy& proxy,
                                  const ClashConfig& config) {
  const ClashDict& f = proxy.fields;
  switch (server.type) {
    case ProxyProtocol::trojan:
    case ProxyProtocol::hysteria:
    case ProxyProtocol::hysteria2:
    case ProxyProtocol::tuic:
    case ProxyProtocol::anytls:
    case ProxyProtocol::juicity:
      server.tls = "tls";
      break;
    default:
      if (flag(f, "tls").value_or(false)) server.tls = "tls";
  }
  ClashDict reality = block(f, "reality-opts");
  if (!reality.empty()) server.tls = "reality";
  server.sni = str(f, "sni");
  server.alpn = list(f, "alpn");
  server.allowInsecure = flag(f, "skip-cert-verify").value_or(false);
  server.flow = str(f, "flow");
  server.certSHA256 = str(f, "fingerprint");
  server.fingerprint = str(f, "client-fingerprint");
  if (!server.fingerprint) server.fingerprint = config.globalClientFingerprint;
  if (!reality.empty()) {
    server.publicKey = str(reality, "public-key");
    server.shortId = str(reality, "short-id");
    putFlag(extra, reality, "support-x25519mlkem768", "reality-pq");
  }
  ClashDict ech = block(f, "ech-opts");
  if (flag(ech, "enable").value_or(false)) server.ech = str(ech, "config").value_or("");
  if (auto ca = proxy.firstString({"ca-str", "ca"})) extra["ca-str"] = *ca;
  if (auto cert = str(f, "client-cert")) server.clientCertificate = *cert;
  putText(extra, f, "client-key", "client-key");
}

void ConfigFormatBridge::applyTransport(ProxyServer& server, Options& extra, const ClashProxy& proxy) {
  const ClashDict& f = proxy.fields;
  std::string network = ascii::toLower(str(f, "network").value_or("tcp"));
  if (network == "ws") {
    server.transport = "ws";
    applyWSOptions(server, extra, block(f, "ws-opts"));
  } else if (network == "grpc") {
    server.transport = "grpc";
    server.grpcServiceName = str(block(f, "grpc-opts"), "grpc-service-name");
  } else if (network == "h2") {
    server.transport = "h2";
    ClashDict h2 = block(f, "h2-opts");
    auto hosts = list(h2, "host").value_or(std::vector<std::string>{});
    server.wsHost = hosts.empty() ? std::nullopt : std::optional<std::string>(hosts.front());
    if (hosts.size() >= 2) extra["h2-hosts"] = joined(hosts);
    server.wsPath = str(h2, "path");
  } else if (network == "http") {
    server.transport = "http";
    applyHTTPOptions(server, extra, block(f, "http-opts"));
  } else if (network == "quic") {
    server.transport = "quic";
  } else if (network == "httpupgrade") {
    server.transport = "httpupgrade";
    ClashDict opts = block(f, "http-upgrade-opts");
    if (opts.empty()) opts = block(f, "httpupgrade-opts");
    applyWSOptions(server, extra, opts);
    server.transport = "httpupgrade";
  } else if (network == "xhttp") {
    server.transport = "xhttp";
    ClashDict opts = block(f, "xhttp-opts");
    putText(extra, opts, "mode", "xhttp-mode");
    server.wsPath = str(opts, "path");
    server.wsHost = str(opts, "host");
  } else {
    applyHTTPOptions(server, extra, block(f, "http-opts"));
  }
}

void ConfigFormatBridge::applyHTTPOptions(ProxyServer& server, Options& extra, const ClashDict& opts) {
  if (opts.empty()) return;
  putText(extra, opts, "method", "http-obfs-method");
  if (auto paths = list(opts, "path")) {
    extra["http-obfs-path"] = joined(*paths);
    if (!paths->empty()) server.wsPath = paths->front();
  }
  auto headers = opts.get("headers");
  if (!headers || !headers->isMapping()) return;
  for (const auto& [k, v] : yaml::resolvedPairs(*headers)) {
    auto key = ClashCompat::string(k);
    if (!key) continue;
    std::optional<std::string> value;
    if (v && v->isSequence()) {
      if (auto items = ClashCompat::stringList(v)) value = joined(*items);
    } else {
      value = nodeText(v);
    }
    if (!value) continue;
    if (ascii::toLower(*key) == "host") {
      server.wsHost = *value;
    } else {
      extra["http-obfs-header-" + *key] = *value;
    }
  }
}

void ConfigFormatBridge::applyProtocolOptions(ProxyServer& server, Options& extra, const ClashProxy& proxy) {
  const ClashDict& f = proxy.fields;
  const std::string& t = proxy.type;
  if (t == "ss" || t == "shadowsocks") {
    putFlag(extra, f, "udp-over-tcp", "udp-over-tcp");
  } else if (t == "ssr" || t == "shadowsocksr") {
    server.obfuscation = str(f, "obfs");
    server.obfuscationParam = str(f, "obfs-param");
    server.ssrProtocol = str(f, "protocol");
    server.protocolParam = str(f, "protocol-param");
  } else if (t == "vmess") {
    putText(extra, f, "packet-encoding", "packet-encoding");
    putFlag(extra, f, "global-padding", "global-padding");
    putFlag(extra, f, "authenticated-length", "authenticated-length");
  } else if (t == "vless") {
    putText(extra, f, "packet-encoding", "packet-encoding");
    putText(extra, f, "encryption", "encryption");
  } else if (t == "trojan") {
    ClashDict ss = block(f, "ss-opts");
    if (flag(ss, "enabled").value_or(false)) {
      extra["trojan-ss-enabled"] = "true";
      putText(extra, ss, "method", "trojan-ss-method");
      putText(extra, ss, "password", "trojan-ss-password");
    }
  } else if (t == "snell") {
    if (!server.password) server.password = str(f, "psk");
    if (auto v = integer(f, "version")) extra["snell-version"] = std::to_string(*v);
    ClashDict obfs = block(f, "obfs-opts");
    server.obfuscation = str(obfs, "mode");
    server.obfuscationParam = str(obfs, "host");
  } else if (t == "hysteria") {
    if (auto auth = proxy.firstString({"auth-str", "auth"})) server.password = *auth;
    for (auto key : {"up", "down"})
      if (auto v = ClashCompat::bandwidth(f.get(key))) extra[key] = std::to_string(*v);
    server.obfuscation = str(f, "obfs");
    putText(extra, f, "protocol", "hysteria-protocol");
    copyExtraKeys(f, extra, {"recv-window-conn", "recv-window", "disable-mtu-discovery", "hop-interval", "ports"});
  } else if (t == "hysteria2" || t == "hy2") {
    for (auto key : {"up", "down"})
      if (auto v = ClashCompat::bandwidth(f.get(key))) extra[key] = std::to_string(*v);
    server.obfuscation = str(f, "obfs");
    server.obfuscationParam = str(f, "obfs-password");
    copyExtraKeys(f, extra, {"ports", "hop-interval", "initial-stream-receive-window", "cwnd", "udp-mtu"});
  } else if (t == "tuic") {
    putText(extra, f, "token", "token");
    server.congestionControl = proxy.firstString({"congestion-controller", "congestion-control"});
    server.udpRelayMode = str(f, "udp-relay-mode");
    copyExtraKeys(f, extra, {"reduce-rtt", "heartbeat-interval", "request-timeout", "max-udp-relay-packet-size",
                             "disable-sni", "max-open-streams"});
  } else if (t == "wireguard" || t == "wg") {
    server.uuid = str(f, "private-key");
    server.password = str(f, "public-key");
    server.publicKey = server.password;
    server.wgPresharedKey = str(f, "preshared-key");
    server.wgHeaderObfuscation = str(f, "header-obfuscation");
    server.wgClientIP = str(f, "ip");
    putText(extra, f, "ipv6", "wg-ipv6");
    // Lists as wg-quick files give them, so both readers store one text.
    if (auto dns = list(f, "dns")) server.wgDNS = joined(*dns, ", ");
    if (auto mtu = integer(f, "mtu")) extra["mtu"] = std::to_string(*mtu);
    server.wgKeepalive = integer(f, "persistent-keepalive");
    server.wgMTU = integer(f, "mtu");
    if (auto ips = list(f, "allowed-ips")) server.wgAllowedIPs = joined(*ips, ", ");
    if (auto reserved = list(f, "reserved")) {
      extra["reserved"] = joined(*reserved);
    } else if (auto text = str(f, "reserved")) {
      extra["reserved"] = *text;
    }
    applyAmneziaWG(server, f);
  } else if (t == "ssh") {
    putText(extra, f, "private-key", "ssh-private-key");
    putText(extra, f, "private-key-passphrase", "ssh-private-key-passphrase");
    // The server's host keys, as public keys: the first one pins the server.
    if (auto keys = list(f, "host-key")) server.publicKey = joined(*keys);
    if (auto algos = list(f, "host-key-algorithms")) extra["ssh-host-key-algorithms"] = joined(*algos);
  } else if (t == "anytls") {
    copyExtraKeys(f, extra, {"idle-session-check-interval", "idle-session-timeout", "min-idle-session"});
  } else if (t == "mieru") {
    if (!server.uuid)
      if (auto user = proxy.firstString({"username", "user"})) server.uuid = *user;
    copyExtraKeys(f, extra, {"port-range", "transport", "multiplexing"});
  } else if (t == "juicity") {
    server.congestionControl = str(f, "congestion-control");
    putText(extra, f, "pinned-certchain-sha256", "pinned-certchain-sha256");
  }
}

void ConfigFormatBridge::applyPlugin(ProxyServer& server, Options& extra, const ClashProxy& proxy) {
  auto plugin = str(proxy.fields, "plugin");
  if (!plugin) return;
  std::string name = ascii::toLower(*plugin);
  ClashDict opts = block(proxy.fields, "plugin-opts");
  if (name == "obfs" || name == "simple-obfs" || name == "obfs-local") {
    // sing-box names simple-obfs by its client, with that client's keys.
    server.plugin = Plugin::simpleObfs;
    server.obfuscation = str(opts, "mode");
    if (!server.obfuscation) server.obfuscation = str(opts, "obfs");
    server.obfuscationParam = str(opts, "host");
    if (!server.obfuscationParam) server.obfuscationParam = str(opts, "obfs-param");  // read as "obfs-host" too
  } else if (name == "v2ray-plugin") {
    server.plugin = Plugin::v2rayPlugin;
    applyV2RayPluginOptions(server, extra, opts);
  } else if (name == "gost-plugin") {
    server.plugin = Plugin::gost;
    applyV2RayPluginOptions(server, extra, opts);
  } else if (name == "shadow-tls") {
    server.shadowtlsPassword = str(opts, "password");
    server.shadowtlsVersion = integer(opts, "version");
    server.shadowtlsSNI = str(opts, "host");
  } else if (name == "kcptun") {
    server.plugin = Plugin::kcptun;
  } else if (name == "cloak") {
    server.plugin = Plugin::cloak;
  }
  extra["raw"] = ClashCompat::pluginOptionString(opts);
  extra["plugin-name"] = name;
}

ConversionResult ConfigFormatBridge::convert(const ClashConfig& config) {
  ConversionResult result;
  result.diagnostics = config.diagnostics;
  for (size_t i = 0; i < config.proxies.size(); ++i) {
    const ClashProxy& proxy = config.proxies[i];
    if (!proxy.isSupported) continue;
    if (auto server = proxyServer(proxy, "proxies[" + std::to_string(i) + "]", config, result.diagnostics))
      result.servers.push_back(std::move(*server));
  }
  auto resolution = GroupResolver::resolve(config, result.servers);
  result.groups = std::move(resolution.groups);
  result.groupFindingsBegin = result.diagnostics.size();
  result.diagnostics.insert(result.diagnostics.end(), resolution.diagnostics.begin(), resolution.diagnostics.end());
  result.groupFindingsEnd = result.diagnostics.size();

  std::unordered_set<std::string> known;
  for (const auto& s : result.servers) known.insert(s.name);
  for (const auto& g : result.groups) known.insert(g.tag);
  for (auto name : {"DIRECT", "REJECT", "REJECT-DROP", "PASS", "COMPATIBLE", "GLOBAL"}) known.insert(name);
  for (const auto& [name, _] : config.subRules) known.insert(name);
  const ClashPolicyNames policies(config);

  for (size_t i = 0; i < config.rules.size(); ++i) {
    const ClashRule& rule = config.rules[i];
    std::string up = ascii::toUpper(rule.policy);
    bool accepted = isRuleKeyword(up) || known.count(rule.policy) || ClashBuiltInOutbound::isBuiltIn(up) ||
                    policies.builtIn(rule.policy);
    if (!accepted) {
      result.diagnostics.push_back({.severity = ConfigDiagnostic::Severity::error,
                                    .kind = ConfigDiagnostic::Kind::rulePolicyUnknown,
                                    .value = rule.policy,
                                    .path = "rules[" + std::to_string(i) + "]"});
      continue;
    }
    RulePolicy policy = policies.rulePolicy(rule.policy);
    if (policy.kind() == RulePolicy::Kind::proxy && known.count(rule.policy)) policy = RulePolicy::custom(rule.policy);
    result.rules.push_back({rule.type, rule.value, policy, rule.noResolve()});
  }
  return result;
}

}  // namespace vindle::profiles
