#include <gtest/gtest.h>

#include "testing/child_process.h"

#include <cstdlib>

#include "clash/clash_parser.h"
#include "profiles/config_format_bridge.h"
#include "support/json.h"

namespace vindle::profiles {
namespace {

using vindle::testing::readFile;

ClashConfig parse(std::string_view text) {
  auto parsed = ClashConfigParser::parse(text);
  EXPECT_TRUE(parsed.config.has_value()) << (parsed.error ? parsed.error->detail : "");
  return parsed.config ? *parsed.config : ClashConfig{};
}

Json diagnosticJSON(const ConfigDiagnostic& d) {
  Json out = Json::object();
  out["severity"] = std::string(ConfigDiagnostic::rawValue(d.severity));
  out["kind"] = std::string(ConfigDiagnostic::kindName(d.kind));
  if (!d.name.empty()) out["name"] = d.name;
  if (!d.value.empty()) out["value"] = d.value;
  if (!d.other.empty()) out["other"] = d.other;
  out["path"] = d.path ? Json(*d.path) : Json(nullptr);
  return out;
}

// The conversion as JSON with every server id masked.
Json conversionJSON(const ConversionResult& r) {
  Json out = Json::object();
  Json servers = Json::array();
  for (auto s : r.servers) {
    s.id = Uuid();
    servers.push_back(s.toJSON());
  }
  out["servers"] = std::move(servers);
  out["groups"] = encodeList(r.groups, DateStrategy::iso8601);
  out["rules"] = encodeList(r.rules, DateStrategy::iso8601);
  Json diagnostics = Json::array();
  for (const auto& d : r.diagnostics) diagnostics.push_back(diagnosticJSON(d));
  out["diagnostics"] = std::move(diagnostics);
  return out;
}

TEST(Conversion, FullProfileGolden) {
  auto result = ConfigFormatBridge::convert(parse(readFile(CLASH_FIXTURES "/full.yaml")));
  std::string text = writeJSON(conversionJSON(result), {.pretty = true}) + "\n";
  std::string golden = std::string(PROFILES_FIXTURES) + "/full.conversion.json";
  if (std::getenv("VINDLE_UPDATE_GOLDENS")) std::ofstream(golden, std::ios::binary) << text;
  EXPECT_EQ(text, readFile(golden));
}

struct ProxyCase {
  const char* name;
  const char* yaml;  // one proxy mapping in flow style
  std::function<void(const ProxyServer&)> check;
};

TEST(Conversion, ProxyMapping) {
  const ProxyCase cases[] = {
      {"trojan with tls false stays tls", "{name: t, type: trojan, server: h, port: 1, password: p, tls: false}",
       [](const ProxyServer& s) { EXPECT_EQ(s.tls, "tls"); }},
      {"vmess without tls has none", "{name: v, type: vmess, server: h, port: 1, uuid: u}",
       [](const ProxyServer& s) { EXPECT_FALSE(s.tls); }},
      {"wireguard password is the peer's public key",
       "{name: w, type: wireguard, server: h, port: 1, private-key: PRIV, public-key: PUB, password: other, mtu: 1280}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.password, "PUB");
         EXPECT_EQ(s.publicKey, "PUB");
         EXPECT_EQ(s.uuid, "PRIV");
         EXPECT_EQ(s.wgMTU, 1280);
         EXPECT_EQ(s.pluginOptions->at("mtu"), "1280");
       }},
      {"amneziawg options as compact JSON",
       "{name: a, type: wireguard, server: h, port: 1, public-key: K, amnezia-wg-option: {jmin: 40, jc: 4, x: 1}}",
       [](const ProxyServer& s) { EXPECT_EQ(s.amneziawgSettings, R"({"jc":4,"jmin":40})"); }},
      {"amneziawg block without known keys", "{name: a, type: wireguard, server: h, port: 1, amnezia-wg-option: {x: 1}}",
       [](const ProxyServer& s) { EXPECT_FALSE(s.amneziawgSettings); }},
      {"ech enabled without config is empty, not absent",
       "{name: e, type: vless, server: h, port: 1, uuid: u, ech-opts: {enable: true}}",
       [](const ProxyServer& s) { EXPECT_EQ(s.ech, ""); }},
      {"smux enabled", "{name: m, type: ss, server: h, port: 1, cipher: c, password: p, smux: {enabled: true, protocol: h2mux}}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.mux, "smux");
         EXPECT_EQ(s.pluginOptions->at("smux-enabled"), "true");
         EXPECT_EQ(s.pluginOptions->at("smux-protocol"), "h2mux");
       }},
      {"no extra options leaves pluginOptions absent", "{name: n, type: ss, server: h, port: 1, cipher: c, password: p}",
       [](const ProxyServer& s) { EXPECT_FALSE(s.pluginOptions); }},
      {"unknown plugin keeps none but records raw and name",
       "{name: p, type: ss, server: h, port: 1, cipher: c, password: p, plugin: Mystery, plugin-opts: {a: 1, b: x}}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.plugin, Plugin::none);
         EXPECT_EQ(s.pluginOptions->at("plugin-name"), "mystery");
         EXPECT_EQ(s.pluginOptions->at("raw"), "a;b=x");
       }},
      {"hysteria2 bandwidth", "{name: h, type: hysteria2, server: h, port: 1, password: p, up: 100 Mbps}",
       [](const ProxyServer& s) { EXPECT_EQ(s.pluginOptions->at("up"), "100"); }},
      {"ssh host keys and private key are kept",
       "{name: s, type: ssh, server: h, port: 22, username: u, private-key: PEM, host-key: "
       "['ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI', 'ssh-rsa AAAAB3']}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.publicKey,
                   "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI,ssh-rsa AAAAB3");
         EXPECT_EQ(s.pluginOptions->at("ssh-private-key"), "PEM");
         EXPECT_FALSE(s.pluginOptions->count("ssh-host-key"));
       }},
      {"global client fingerprint", "{name: g, type: vless, server: h, port: 1, uuid: u}",
       [](const ProxyServer& s) { EXPECT_EQ(s.fingerprint, "chrome"); }},
      // The user name rides in the one field links fill and the engine reads.
      {"socks5 user", "{name: s, type: socks5, server: h, port: 1, username: alice, password: p}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.uuid, "alice");
         EXPECT_FALSE(s.pluginOptions && s.pluginOptions->count("username"));
       }},
      {"http user", "{name: w, type: http, server: h, port: 1, username: bob, password: p, tls: true}",
       [](const ProxyServer& s) { EXPECT_EQ(s.uuid, "bob"); }},
      {"ssh user and private key",
       "{name: j, type: ssh, server: h, port: 22, username: carol, private-key: KEY, private-key-passphrase: PASS}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.uuid, "carol");
         EXPECT_EQ(s.pluginOptions->at("ssh-private-key"), "KEY");
         EXPECT_EQ(s.pluginOptions->at("ssh-private-key-passphrase"), "PASS");
       }},
      {"simple-obfs by its client's name and keys",
       "{name: o, type: ss, server: h, port: 1, cipher: c, password: p, plugin: obfs-local, "
       "plugin-opts: {obfs: tls, obfs-host: b.example}}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.plugin, Plugin::simpleObfs);
         EXPECT_EQ(s.obfuscation, "tls");
         EXPECT_EQ(s.obfuscationParam, "b.example");
       }},
      {"user spelled user", "{name: s, type: socks5, server: h, port: 1, user: dave}",
       [](const ProxyServer& s) { EXPECT_EQ(s.uuid, "dave"); }},
      {"vmess keeps its id and the user aside", "{name: v, type: vmess, server: h, port: 1, uuid: u, username: x}",
       [](const ProxyServer& s) {
         EXPECT_EQ(s.uuid, "u");
         EXPECT_EQ(s.pluginOptions->at("username"), "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(std::string("global-client-fingerprint: chrome\nproxies:\n  - ") + c.yaml + "\n");
    ASSERT_EQ(config.proxies.size(), 1u);
    std::vector<ConfigDiagnostic> diagnostics;
    auto server = ConfigFormatBridge::proxyServer(config.proxies[0], "proxies[0]", config, diagnostics);
    ASSERT_TRUE(server);
    c.check(*server);
  }
}

TEST(Conversion, RoutingMarkIsAnInfoFinding) {
  auto config = parse("proxies:\n  - {name: r, type: ss, server: h, port: 1, cipher: c, password: p, routing-mark: 0}\n");
  std::vector<ConfigDiagnostic> diagnostics;
  ASSERT_TRUE(ConfigFormatBridge::proxyServer(config.proxies[0], "proxies[0]", config, diagnostics));
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].severity, ConfigDiagnostic::Severity::info);
  EXPECT_EQ(diagnostics[0].stored(), "finding:proxyRoutingMarkIgnored:r::");
  EXPECT_EQ(diagnostics[0].path, "proxies[0].routing-mark");
}

// What the conversion cannot carry is told once in the report.
TEST(Conversion, LostSettingsAreFindings) {
  struct Case {
    const char* name;
    const char* yaml;
    const char* finding;  // its kind with its data, stored; nullptr: none
  } cases[] = {
      {"unknown plugin", "{name: p, type: ss, server: h, port: 1, cipher: c, password: p, plugin: mystery}",
       "finding:pluginUnsupported:p:mystery:"},
      {"password as a list", "{name: l, type: ss, server: h, port: 1, cipher: c, password: [a, b]}",
       "finding:passwordNotText:l::"},
      {"known plugin", "{name: o, type: ss, server: h, port: 1, cipher: c, password: p, plugin: obfs}", nullptr},
      {"simple-obfs by its client's name", "{name: o, type: ss, server: h, port: 1, cipher: c, password: p, "
       "plugin: obfs-local, plugin-opts: {obfs: http, obfs-host: b.example}}", nullptr},
      {"shadow-tls plugin", "{name: t, type: ss, server: h, port: 1, cipher: c, password: p, plugin: shadow-tls}",
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = parse(std::string("proxies:\n  - ") + c.yaml + "\n");
    std::vector<ConfigDiagnostic> diagnostics;
    ASSERT_TRUE(ConfigFormatBridge::proxyServer(config.proxies[0], "proxies[0]", config, diagnostics));
    if (!c.finding) {
      EXPECT_TRUE(diagnostics.empty());
      continue;
    }
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].severity, ConfigDiagnostic::Severity::warning);
    EXPECT_EQ(diagnostics[0].stored(), c.finding);
  }
}

TEST(Conversion, RuleTargets) {
  auto result = ConfigFormatBridge::convert(parse(R"(proxies:
  - {name: s, type: ss, server: h, port: 1, cipher: c, password: p}
  - {name: gone, type: foo, server: h, port: 1}
proxy-groups:
  - {name: PROXY, type: select, proxies: [s]}
rules:
  - DOMAIN,a,direct
  - DOMAIN,b,PROXY
  - DOMAIN,c,Proxy
  - DOMAIN,d,pass
  - DOMAIN,e,REJECT-NO-DROP
  - DOMAIN,f,gone
  - DOMAIN,g,s,no-resolve
)"));
  std::vector<RoutingRule> expected{
      {RuleType::domain, "a", RulePolicy::Kind::direct, false},
      {RuleType::domain, "b", RulePolicy::custom("PROXY"), false},
      {RuleType::domain, "c", RulePolicy::Kind::proxy, false},
      {RuleType::domain, "d", RulePolicy::custom("pass"), false},
      {RuleType::domain, "g", RulePolicy::custom("s"), true},
  };
  EXPECT_EQ(result.rules, expected);
  std::vector<std::string> paths;
  for (const auto& d : result.diagnostics)
    if (d.severity == ConfigDiagnostic::Severity::error) paths.push_back(*d.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"rules[4]", "rules[5]"}));
}

}  // namespace
}  // namespace vindle::profiles
