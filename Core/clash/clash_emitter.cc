#include "clash/clash_emitter.h"

#include <algorithm>

#include "support/text.h"

namespace vindle {

using yaml::Node;
using yaml::NodePtr;
using yaml::Pair;

namespace {

// A mapping being rebuilt: setting a key replaces the value of its first pair
// in place and drops later pairs with the same key (strict readers refuse
// repeated keys); a new key goes at the end.
class MappingBuilder {
 public:
  explicit MappingBuilder(std::vector<Pair> pairs) : pairs_(std::move(pairs)) {}

  void set(std::string_view key, NodePtr value) {
    bool placed = false;
    auto sameKey = [&](const Pair& pair) {
      auto text = pair.first->textValue();
      return text && *text == key && !pair.first->isMergeKey();
    };
    for (auto it = pairs_.begin(); it != pairs_.end();) {
      if (!sameKey(*it)) {
        ++it;
        continue;
      }
      if (!placed) {
        it->second = value;
        placed = true;
        ++it;
      } else {
        it = pairs_.erase(it);
      }
    }
    if (!placed) pairs_.emplace_back(Node::scalar(std::string(key)), std::move(value));
  }

  NodePtr build(const Node* source) {
    if (source) return Node::mapping(std::move(pairs_), source->style, source->line, source->tag);
    return Node::mapping(std::move(pairs_));
  }

 private:
  std::vector<Pair> pairs_;
};

template <class T, class Make>
void setIf(MappingBuilder& m, std::string_view key, const std::optional<T>& value, Make make) {
  if (value) m.set(key, make(*value));
}

NodePtr text(const std::string& value) { return Node::scalar(value); }
NodePtr integer(std::int64_t value) { return Node::integer(value); }
NodePtr boolean(bool value) { return Node::boolean(value); }

template <class Map>
NodePtr rawByName(const Map& providers) {
  std::vector<Pair> pairs;
  pairs.reserve(providers.size());
  for (const auto& [name, provider] : providers) {  // std::map: ascending code-point order
    pairs.emplace_back(Node::scalar(name), provider.raw ? provider.raw : Node::emptyMapping());
  }
  return Node::mapping(std::move(pairs));
}

// "", "none" and "false" in any case mean no TLS.
bool tlsOn(const std::optional<std::string>& tls) {
  if (!tls) return false;
  std::string word = ascii::toLower(*tls);
  return !(word.empty() || word == "none" || word == "false");
}


using Options = std::map<std::string, std::string>;

// The extra options under `prefix`, without it, in key order.
std::vector<std::pair<std::string, std::string>> prefixed(const Options& extra, std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto it = extra.lower_bound(std::string(prefix)); it != extra.end() && it->first.starts_with(prefix); ++it)
    out.emplace_back(it->first.substr(prefix.size()), it->second);
  return out;
}

// A plugin option text ("mode=websocket;tls;host=a") as a mapping: a bare key
// is a true flag.
NodePtr pluginOptionMapping(std::string_view raw) {
  MappingBuilder opts({});
  for (std::string_view piece : ascii::split(raw, ';')) {
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key(ClashCompat::trim(piece.substr(0, eq)));
    if (!key.empty())
      opts.set(key, eq == std::string_view::npos ? boolean(true) : text(std::string(piece.substr(eq + 1))));
  }
  return opts.build(nullptr);
}

// A Host header and the extra options' headers under `prefix`; nothing when
// there are none.
NodePtr headersNode(const std::optional<std::string>& host, const Options& extra, std::string_view prefix) {
  MappingBuilder headers({});
  setIf(headers, "Host", host, text);
  for (const auto& [name, value] : prefixed(extra, prefix)) headers.set(name, text(value));
  NodePtr built = headers.build(nullptr);
  return built->pairs().empty() ? nullptr : built;
}

// The transport and its option block, as the reader takes them.
void writeTransport(MappingBuilder& m, const ProxyServer& s, const Options& extra) {
  const std::string& t = *s.transport;
  auto option = [&](const char* key) -> std::optional<std::string> {
    auto it = extra.find(key);
    if (it == extra.end()) return std::nullopt;
    return it->second;
  };
  m.set("network", text(t));
  if (t == "ws" || t == "httpupgrade") {
    MappingBuilder opts({});
    setIf(opts, "path", s.wsPath, text);
    if (auto headers = headersNode(s.wsHost, extra, "ws-header-")) opts.set("headers", headers);
    if (auto early = option("ws-max-early-data"))
      if (auto n = ClashCompat::decimalInteger(*early)) opts.set("max-early-data", integer(*n));
    setIf(opts, "early-data-header-name", option("ws-early-data-header"), text);
    m.set(t == "ws" ? "ws-opts" : "http-upgrade-opts", opts.build(nullptr));
  } else if (t == "xhttp") {
    MappingBuilder opts({});
    setIf(opts, "path", s.wsPath, text);
    setIf(opts, "host", s.wsHost, text);
    setIf(opts, "mode", option("xhttp-mode"), text);
    m.set("xhttp-opts", opts.build(nullptr));
  } else if (t == "grpc") {
    MappingBuilder opts({});
    setIf(opts, "grpc-service-name", s.grpcServiceName, text);
    m.set("grpc-opts", opts.build(nullptr));
  } else if (t == "h2") {
    MappingBuilder opts({});
    setIf(opts, "path", s.wsPath, text);
    if (auto hosts = option("h2-hosts")) opts.set("host", text(*hosts));
    else if (s.wsHost) opts.set("host", Node::textSequence({*s.wsHost}));
    m.set("h2-opts", opts.build(nullptr));
  } else if (t == "http") {
    MappingBuilder opts({});
    setIf(opts, "method", option("http-obfs-method"), text);
    if (auto paths = option("http-obfs-path")) opts.set("path", text(*paths));
    else if (s.wsPath) opts.set("path", Node::textSequence({*s.wsPath}));
    if (auto headers = headersNode(s.wsHost, extra, "http-obfs-header-")) opts.set("headers", headers);
    m.set("http-opts", opts.build(nullptr));
  }
}

// A Shadowsocks-style plugin with its options; ShadowTLS as its plugin form.
void writePlugin(MappingBuilder& m, const ProxyServer& s, const Options& extra) {
  auto raw = extra.find("raw");
  auto named = extra.find("plugin-name");
  if (named != extra.end() && named->second != "shadow-tls") {
    m.set("plugin", text(named->second));
    m.set("plugin-opts", pluginOptionMapping(raw == extra.end() ? std::string_view() : raw->second));
    return;
  }
  if (s.shadowtlsPassword) {
    MappingBuilder opts({});
    opts.set("password", text(*s.shadowtlsPassword));
    setIf(opts, "version", s.shadowtlsVersion, integer);
    setIf(opts, "host", s.shadowtlsSNI, text);
    m.set("plugin", text("shadow-tls"));
    m.set("plugin-opts", opts.build(nullptr));
    return;
  }
  switch (s.plugin) {
    case Plugin::simpleObfs: {
      MappingBuilder opts({});
      setIf(opts, "mode", s.obfuscation, text);
      setIf(opts, "host", s.obfuscationParam, text);
      m.set("plugin", text("obfs"));
      m.set("plugin-opts", opts.build(nullptr));
      break;
    }
    case Plugin::v2rayPlugin:
    case Plugin::gost:
    case Plugin::kcptun:
    case Plugin::cloak: {
      static constexpr std::pair<Plugin, std::string_view> kNames[] = {
          {Plugin::v2rayPlugin, "v2ray-plugin"}, {Plugin::gost, "gost-plugin"}, {Plugin::kcptun, "kcptun"},
          {Plugin::cloak, "cloak"}};
      for (const auto& [plugin, name] : kNames)
        if (plugin == s.plugin) m.set("plugin", text(std::string(name)));
      m.set("plugin-opts", pluginOptionMapping(raw == extra.end() ? std::string_view() : raw->second));
      break;
    }
    case Plugin::none:
      break;
  }
}

// Extra options the reader copies under their own key, and those it renames.
constexpr std::string_view kCopiedOptions[] = {
    "udp", "tfo", "mptcp", "interface-name", "ip-version", "dialer-proxy", "udp-over-tcp", "packet-encoding",
    "global-padding", "authenticated-length", "encryption", "token", "ports", "hop-interval", "recv-window-conn",
    "recv-window", "disable-mtu-discovery", "initial-stream-receive-window", "cwnd", "udp-mtu", "reduce-rtt",
    "heartbeat-interval", "request-timeout", "max-udp-relay-packet-size", "disable-sni", "max-open-streams",
    "idle-session-check-interval", "idle-session-timeout", "min-idle-session", "port-range", "multiplexing",
    "pinned-certchain-sha256", "ca-str", "client-key", "allowed-ips", "reserved", "transport"};
constexpr std::pair<std::string_view, std::string_view> kRenamedOptions[] = {
    {"hysteria-protocol", "protocol"},
    {"wg-ipv6", "ipv6"},
    {"snell-version", "version"},
    {"ssh-private-key", "private-key"},
    {"ssh-private-key-passphrase", "private-key-passphrase"},
    {"ssh-host-key", "host-key"},
    {"ssh-host-key-algorithms", "host-key-algorithms"},
};

// Texts of the record that only some protocols write, each under its key, in
// the order they are written.
struct ProtocolText {
  ProxyProtocol protocol;
  std::string_view key;
  std::optional<std::string> ProxyServer::*member;
};
constexpr ProtocolText kProtocolTexts[] = {
    {ProxyProtocol::shadowsocksR, "obfs", &ProxyServer::obfuscation},
    {ProxyProtocol::shadowsocksR, "obfs-param", &ProxyServer::obfuscationParam},
    {ProxyProtocol::shadowsocksR, "protocol", &ProxyServer::ssrProtocol},
    {ProxyProtocol::shadowsocksR, "protocol-param", &ProxyServer::protocolParam},
    {ProxyProtocol::hysteria, "obfs", &ProxyServer::obfuscation},
    {ProxyProtocol::hysteria2, "obfs", &ProxyServer::obfuscation},
    {ProxyProtocol::hysteria2, "obfs-password", &ProxyServer::obfuscationParam},
    {ProxyProtocol::tuic, "congestion-controller", &ProxyServer::congestionControl},
    {ProxyProtocol::tuic, "udp-relay-mode", &ProxyServer::udpRelayMode},
    {ProxyProtocol::juicity, "congestion-control", &ProxyServer::congestionControl},
};

void writeExtraOptions(MappingBuilder& m, const ProxyServer& s, const Options& extra) {
  for (auto key : kCopiedOptions)
    if (auto it = extra.find(std::string(key)); it != extra.end()) m.set(key, text(it->second));
  for (auto [from, to] : kRenamedOptions)
    if (auto it = extra.find(std::string(from)); it != extra.end()) m.set(to, text(it->second));
  for (auto key : {"up", "down"})
    if (auto it = extra.find(key); it != extra.end())
      if (auto n = ClashCompat::decimalInteger(it->second)) m.set(key, integer(*n));
  if (s.type == ProxyProtocol::trojan && extra.count("trojan-ss-enabled")) {
    MappingBuilder ss({});
    ss.set("enabled", boolean(true));
    if (auto it = extra.find("trojan-ss-method"); it != extra.end()) ss.set("method", text(it->second));
    if (auto it = extra.find("trojan-ss-password"); it != extra.end()) ss.set("password", text(it->second));
    m.set("ss-opts", ss.build(nullptr));
  }
  if (s.mux && *s.mux == "smux") {
    MappingBuilder smux({});
    smux.set("enabled", boolean(true));
    for (const auto& [name, value] : prefixed(extra, "smux-"))
      if (name != "enabled") smux.set(name, text(value));
    m.set("smux", smux.build(nullptr));
  }
}

}  // namespace

NodePtr ClashConfigEmitter::emit(const ClashConfig& c) {
  const Node* source = c.rawTree && c.rawTree->isMapping() ? c.rawTree.get() : nullptr;
  MappingBuilder m(source ? yaml::resolvedPairs(*source) : std::vector<Pair>{});
  setIf(m, "port", c.port, integer);
  setIf(m, "socks-port", c.socksPort, integer);
  setIf(m, "mixed-port", c.mixedPort, integer);
  setIf(m, "redir-port", c.redirPort, integer);
  setIf(m, "tproxy-port", c.tproxyPort, integer);
  setIf(m, "allow-lan", c.allowLan, boolean);
  setIf(m, "bind-address", c.bindAddress, text);
  if (c.mode) m.set("mode", text(std::string(ClashConfig::rawValue(*c.mode))));
  if (c.logLevel) m.set("log-level", text(std::string(ClashConfig::rawValue(*c.logLevel))));
  setIf(m, "ipv6", c.ipv6, boolean);
  setIf(m, "external-controller", c.externalController, text);
  setIf(m, "external-ui", c.externalUI, text);
  setIf(m, "secret", c.secret, text);
  setIf(m, "interface-name", c.interfaceName, text);
  setIf(m, "unified-delay", c.unifiedDelay, boolean);
  setIf(m, "tcp-concurrent", c.tcpConcurrent, boolean);
  setIf(m, "global-client-fingerprint", c.globalClientFingerprint, text);
  setIf(m, "global-ua", c.globalUA, text);
  setIf(m, "keep-alive-interval", c.keepAliveInterval, integer);
  setIf(m, "find-process-mode", c.findProcessMode, text);
  setIf(m, "geo-auto-update", c.geoAutoUpdate, boolean);
  setIf(m, "geo-update-interval", c.geoUpdateInterval, integer);
  if (c.authentication) m.set("authentication", Node::textSequence(*c.authentication));
  if (c.skipAuthPrefixes) m.set("skip-auth-prefixes", Node::textSequence(*c.skipAuthPrefixes));
  if (!c.proxies.empty()) {
    std::vector<NodePtr> items;
    items.reserve(c.proxies.size());
    for (const ClashProxy& proxy : c.proxies) items.push_back(proxy.raw ? proxy.raw : Node::emptyMapping());
    m.set("proxies", Node::sequence(std::move(items)));
  }
  if (!c.proxyGroups.empty()) {
    std::vector<NodePtr> items;
    items.reserve(c.proxyGroups.size());
    for (const ClashProxyGroup& group : c.proxyGroups) items.push_back(group.raw ? group.raw : Node::emptyMapping());
    m.set("proxy-groups", Node::sequence(std::move(items)));
  }
  if (!c.rules.empty()) {
    std::vector<NodePtr> items;
    items.reserve(c.rules.size());
    for (const ClashRule& rule : c.rules) items.push_back(Node::scalar(rule.line()));
    m.set("rules", Node::sequence(std::move(items)));
  }
  if (!c.proxyProviders.empty()) m.set("proxy-providers", rawByName(c.proxyProviders));
  if (!c.ruleProviders.empty()) m.set("rule-providers", rawByName(c.ruleProviders));
  if (c.hosts && !c.hosts->empty()) {
    std::vector<Pair> pairs;
    for (const auto& [host, value] : *c.hosts) {
      NodePtr node = std::holds_alternative<std::string>(value) ? Node::scalar(std::get<std::string>(value))
                                                                : Node::textSequence(std::get<std::vector<std::string>>(value));
      pairs.emplace_back(Node::scalar(host), std::move(node));
    }
    m.set("hosts", Node::mapping(std::move(pairs)));
  }
  return m.build(source);
}

yaml::WriteResult ClashConfigEmitter::yaml(const ClashConfig& config) { return yaml::write(emit(config)); }

std::optional<std::string_view> ClashConfigEmitter::clashTypeName(ProxyProtocol protocol) {
  switch (protocol) {
    case ProxyProtocol::shadowsocks: return "ss";
    case ProxyProtocol::shadowsocksR: return "ssr";
    case ProxyProtocol::vmess: return "vmess";
    case ProxyProtocol::vless: return "vless";
    case ProxyProtocol::socks5:
    case ProxyProtocol::socks5OverTLS: return "socks5";
    case ProxyProtocol::http:
    case ProxyProtocol::https: return "http";
    case ProxyProtocol::trojan: return "trojan";
    case ProxyProtocol::snell: return "snell";
    case ProxyProtocol::anytls: return "anytls";
    case ProxyProtocol::hysteria: return "hysteria";
    case ProxyProtocol::hysteria2: return "hysteria2";
    case ProxyProtocol::wireguard: return "wireguard";
    case ProxyProtocol::tuic: return "tuic";
    case ProxyProtocol::ssh: return "ssh";
    case ProxyProtocol::brook: return "brook";
    case ProxyProtocol::mieru: return "mieru";
    case ProxyProtocol::juicity: return "juicity";
    case ProxyProtocol::openConnect: return "openconnect";
    default: return std::nullopt;
  }
}

NodePtr ClashConfigEmitter::proxyNode(const ProxyServer& s) {
  auto type = clashTypeName(s.type);
  if (!type) return nullptr;
  const bool wireguard = s.type == ProxyProtocol::wireguard;
  const std::map<std::string, std::string> none;
  const auto& extra = s.pluginOptions ? *s.pluginOptions : none;
  auto option = [&](std::string_view key) -> std::optional<std::string> {
    auto it = extra.find(std::string(key));
    if (it == extra.end()) return std::nullopt;
    return it->second;
  };
  MappingBuilder m({});
  m.set("name", text(s.name));
  m.set("type", text(std::string(*type)));
  m.set("server", text(s.host));
  m.set("port", integer(s.port));
  if (!wireguard) setIf(m, "password", s.password, text);
  setIf(m, "cipher", s.method, text);
  // Protocols with a user name keep it in `uuid`; the reader takes it back
  // from "username".
  if (!wireguard) setIf(m, ClashProxyType::carriesUserName(s.type) ? "username" : "uuid", s.uuid, text);
  setIf(m, "username", option("username"), text);
  setIf(m, "alterId", s.alterId, integer);
  if (tlsOn(s.tls)) m.set("tls", boolean(true));
  setIf(m, "sni", s.sni, text);
  if (s.alpn && !s.alpn->empty()) m.set("alpn", Node::textSequence(*s.alpn));
  // An SSH server's host keys (comma-separated in the record), one item each.
  if (s.type == ProxyProtocol::ssh && s.publicKey && !s.publicKey->empty()) {
    std::vector<std::string> keys;
    for (std::size_t start = 0; start <= s.publicKey->size();) {
      std::size_t comma = std::min(s.publicKey->find(',', start), s.publicKey->size());
      if (comma > start) keys.push_back(s.publicKey->substr(start, comma - start));
      start = comma + 1;
    }
    m.set("host-key", Node::textSequence(keys));
  }
  if (s.allowInsecure) m.set("skip-cert-verify", boolean(true));
  setIf(m, "fingerprint", s.certSHA256, text);
  setIf(m, "client-fingerprint", s.fingerprint, text);
  setIf(m, "flow", s.flow, text);
  setIf(m, "client-cert", s.clientCertificate, text);
  if (s.ech) {
    MappingBuilder ech({});
    ech.set("enable", boolean(true));
    if (!s.ech->empty()) ech.set("config", text(*s.ech));
    m.set("ech-opts", ech.build(nullptr));
  }
  for (const auto& row : kProtocolTexts) {
    if (row.protocol == s.type) setIf(m, row.key, s.*row.member, text);
  }
  if (s.type == ProxyProtocol::snell && s.obfuscation) {
    MappingBuilder obfs({});
    obfs.set("mode", text(*s.obfuscation));
    setIf(obfs, "host", s.obfuscationParam, text);
    m.set("obfs-opts", obfs.build(nullptr));
  }
  if (wireguard) {
    setIf(m, "private-key", s.uuid, text);
    if (s.password) {
      m.set("public-key", text(*s.password));
    } else {
      setIf(m, "public-key", s.publicKey, text);
    }
    setIf(m, "preshared-key", s.wgPresharedKey, text);
    setIf(m, "header-obfuscation", s.wgHeaderObfuscation, text);
    setIf(m, "ip", s.wgClientIP, text);
    if (s.wgDNS) {
      std::vector<std::string> servers;
      for (std::string_view piece : ascii::splitOmittingEmpty(*s.wgDNS, ','))
        servers.emplace_back(ascii::trim(piece, ascii::kBlanks));
      if (!servers.empty()) m.set("dns", Node::textSequence(servers));
    }
    if (s.wgAllowedIPs) {
      std::vector<std::string> ips;
      for (std::string_view piece : ascii::splitOmittingEmpty(*s.wgAllowedIPs, ','))
        ips.emplace_back(ascii::trim(piece, ascii::kBlanks));
      if (!ips.empty()) m.set("allowed-ips", Node::textSequence(ips));
    }
    setIf(m, "persistent-keepalive", s.wgKeepalive, integer);
    setIf(m, "mtu", s.wgMTU, integer);
  }
  if (s.transport) writeTransport(m, s, extra);
  if (s.publicKey && s.tls && *s.tls == "reality") {
    MappingBuilder reality({});
    reality.set("public-key", text(*s.publicKey));
    setIf(reality, "short-id", s.shortId, text);
    if (auto pq = option("reality-pq")) reality.set("support-x25519mlkem768", text(*pq));
    m.set("reality-opts", reality.build(nullptr));
  }
  writePlugin(m, s, extra);
  writeExtraOptions(m, s, extra);
  return m.build(nullptr);
}

ClashProxyGroup ClashConfigEmitter::groupEntry(const PolicyGroup& group) {
  static constexpr ClashProxyGroup::Kind kKinds[] = {ClashProxyGroup::Kind::select, ClashProxyGroup::Kind::urlTest,
                                                     ClashProxyGroup::Kind::fallback, ClashProxyGroup::Kind::loadBalance,
                                                     ClashProxyGroup::Kind::relay};
  ClashProxyGroup g;
  g.name = group.tag;
  g.type = kKinds[static_cast<int>(group.type)];
  g.proxies = group.members;
  g.url = group.testURL;
  g.interval = group.interval;
  g.tolerance = group.tolerance;
  MappingBuilder m({});
  m.set("name", text(group.tag));
  m.set("type", text(std::string(ClashProxyGroup::rawValue(g.type))));
  m.set("proxies", Node::textSequence(group.members));
  setIf(m, "url", group.testURL, text);
  setIf(m, "interval", group.interval, integer);
  setIf(m, "tolerance", group.tolerance, integer);
  g.raw = m.build(nullptr);
  return g;
}

std::string ClashConfigEmitter::clashPolicy(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::proxy: return "PROXY";
    case RulePolicy::Kind::direct: return "DIRECT";
    case RulePolicy::Kind::reject:
    case RulePolicy::Kind::rejectNoDrop: return "REJECT";
    case RulePolicy::Kind::rejectDrop: return "REJECT-DROP";
    case RulePolicy::Kind::rejectTinyGif: return "REJECT-TINYGIF";
    case RulePolicy::Kind::custom: return policy.customName();
  }
  return policy.customName();
}

ClashConfig ClashConfigEmitter::makeConfig(const std::vector<ProxyServer>& servers,
                                           const std::vector<PolicyGroup>& groups,
                                           const std::vector<RoutingRule>& rules) {
  ClashConfig c;
  c.proxies.reserve(servers.size());
  for (const ProxyServer& server : servers) {
    NodePtr node = proxyNode(server);
    if (!node) continue;
    ClashProxy proxy;
    proxy.name = server.name;
    proxy.type = std::string(*clashTypeName(server.type));
    proxy.server = server.host;
    proxy.port = server.port;
    proxy.fields = ClashCompat::normalize(ClashCompat::dictionary(node));
    proxy.raw = std::move(node);
    proxy.isSupported = true;
    c.proxies.push_back(std::move(proxy));
  }
  std::optional<std::string> keywordGroup;  // a group named like the proxy keyword takes its rules
  for (const PolicyGroup& group : groups) {
    c.proxyGroups.push_back(groupEntry(group));
    if (!keywordGroup && ascii::toLower(group.tag) == "proxy") keywordGroup = group.tag;
  }
  for (const RoutingRule& record : rules) {
    ClashRule rule;
    rule.type = record.type;
    rule.rawType = std::string(rawValue(record.type));
    rule.value = record.value;
    rule.policy = record.policy.kind() == RulePolicy::Kind::proxy && keywordGroup ? *keywordGroup
                                                                                 : clashPolicy(record.policy);
    rule.options = record.noResolve ? static_cast<std::uint8_t>(ClashRule::Option::noResolve) : 0;
    c.rules.push_back(std::move(rule));
  }
  return c;
}

yaml::WriteResult ClashConfigEmitter::serversYAML(const std::vector<ProxyServer>& servers) {
  std::vector<size_t> written;
  written.reserve(servers.size());
  for (size_t i = 0; i < servers.size(); ++i)
    if (clashTypeName(servers[i].type)) written.push_back(i);
  if (written.empty()) return yaml(ClashConfig{});
  // Each entry's nodes are made as it is written: a subscription of tens of
  // thousands of servers never exists as one tree.
  NodePtr list = Node::sequence({});
  MappingBuilder m({});
  m.set("proxies", list);
  return yaml::writeWithList(m.build(nullptr), list.get(), written.size(),
                             [&](size_t i) { return proxyNode(servers[written[i]]); });
}

yaml::WriteResult ClashConfigEmitter::serversYAML(std::size_t count, const std::function<ProxyServer()>& next) {
  if (count == 0) return yaml(ClashConfig{});
  NodePtr list = Node::sequence({});
  MappingBuilder m({});
  m.set("proxies", list);
  return yaml::writeWithList(m.build(nullptr), list.get(), count, [&](size_t) { return proxyNode(next()); });
}

}  // namespace vindle
