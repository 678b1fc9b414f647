#include "enginehost/engine_document.h"

#include <gtest/gtest.h>

#include "golden_cases.h"

namespace vindle::enginehost {
namespace {

ServerConfig ss() { return ServerConfig(testing::shadowsocksWithPlugin()); }

TEST(EngineDocument, EmptyConfigurationHasOnlyTheFixedSections) {
  EngineConfig config;
  Json doc = engineDocument(config);
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"tun", "log_level", "route"}));
  EXPECT_EQ(doc["route"], Json({{"dns", Json::array()}, {"rules", Json::array()}}));
}

TEST(EngineDocument, RuleActionsAndOptionalSections) {
  EngineConfig config;
  config.rules = {{RouteRule::MatchType::domain, "a", RouteRule::Action::direct, "Auto"},
                  {RouteRule::MatchType::final, std::nullopt, RouteRule::Action::direct, std::nullopt}};
  config.blockDomainsPath = "";
  config.blockDomains = {"ads.example"};
  config.tunnelOptions.privateIpAnswer = false;
  config.localProxy = {65535, true};
  config.bodyRewrites = {BodyRewrite::json(RewriteDirection::response, "^u", BodyRewrite::Kind::jsonDel, "$.a"),
                         BodyRewrite::regex(RewriteDirection::request, "^u", "x", "y")};
  config.udpRelay = false;
  config.mitmEnabled = true;
  config.mitmHostnames = {"a"};
  Json doc = engineDocument(config);
  EXPECT_EQ(doc["route"]["rules"][0]["action"], "Auto");
  EXPECT_EQ(doc["route"]["rules"][1], Json({{"type", "final"}, {"value", ""}, {"action", "direct"}}));
  EXPECT_EQ(doc["blockDomains"], Json({"ads.example"}));
  EXPECT_EQ(doc.count("blockDomainsPath"), 0u);
  EXPECT_EQ(doc["tunnel"].size(), 11u);
  EXPECT_EQ(doc["localProxy"], Json({{"port", 65535}, {"allowLAN", true}}));
  EXPECT_EQ(doc["bodyRewrites"][0].count("value"), 0u);
  EXPECT_EQ(doc["bodyRewrites"][1].count("type"), 0u);
  for (std::int64_t port : {0, 65536}) {
    config.localProxy.port = port;
    EXPECT_EQ(engineDocument(config).count("localProxy"), 0u);
  }
}

TEST(EngineDocument, PluginOptionText) {
  EXPECT_EQ(*parsePluginOptionText("obfs=http;obfs-host=example"), Json({{"obfs", "http"}, {"obfs-host", "example"}}));
  EXPECT_EQ(*parsePluginOptionText("mode=fast2; mtu=1350 ;tls"), Json({{"mode", "fast2"}, {"mtu", 1350}, {"tls", true}}));
  EXPECT_EQ((*parsePluginOptionText("mtu= 1350"))["mtu"], " 1350");
  EXPECT_FALSE(parsePluginOptionText(" ; ;"));
  auto s = ss();
  s.pluginOpts.reset();
  s.pluginParams = std::map<std::string, std::string>{{"raw", "x"}, {"mtu", "1400"}, {"key", "abc"}};
  EXPECT_EQ(engineObject(s)["pluginParam"], Json({{"key", "abc"}, {"mtu", 1400}}));
  s.pluginParams = std::map<std::string, std::string>{{"raw", "x"}};
  EXPECT_EQ(engineObject(s).count("pluginParam"), 0u);
}

TEST(EngineDocument, ALPNAndTLS) {
  auto v = ServerConfig(testing::vlessRealityWebSocket());
  EXPECT_EQ(engineALPN(v), "http/1.1");
  v.alpn = std::vector<std::string>{"h2"};
  EXPECT_FALSE(engineALPN(v));
  v.type = ProxyProtocol::trojan;
  EXPECT_EQ(engineALPN(v), "h2");
  v.alpn.reset();
  v.transport = "xhttp";
  EXPECT_EQ(engineALPN(v), "h2,http/1.1");

  auto h = ServerConfig(testing::hysteria2());
  EXPECT_EQ(engineObject(h)["tls"]["server_name"], "hy2.example.com");
  h.sni = "";
  EXPECT_EQ(engineObject(h)["tls"]["server_name"], "");
  auto r = ServerConfig(testing::vlessRealityWebSocket());
  r.fingerprint.reset();
  EXPECT_EQ(engineObject(r)["tls"]["reality"]["fingerprint"], "chrome");
}

TEST(EngineDocument, WireGuardKeys) {
  auto w = ServerConfig(testing::amneziaWireGuard());
  w.wgCipher = " AES-128-GCM ";
  Json o = engineObject(w);
  EXPECT_EQ(o["Cipher"], "aes128-gcm");
  EXPECT_EQ(o["password"], "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");  // falls back to the public key
  EXPECT_EQ(o["awg"], Json({{"jc", 4}, {"jmin", 40}, {"jmax", 70}, {"s1", 0}, {"s2", 0}, {"h1", 1}, {"h2", 2},
                            {"h3", 3}, {"h4", 4}}));
  w.wgCipher = "chacha20";
  EXPECT_EQ(engineObject(w).count("Cipher"), 0u);
  w.password = "explicit";
  EXPECT_EQ(engineObject(w)["password"], "explicit");
  EXPECT_FALSE(parseAmneziaWGSettings("4,40,70"));
  EXPECT_EQ(*parseAmneziaWGSettings(R"({"Jc":"5","H1":"100-200","x":1})"), Json({{"jc", 5}, {"h1", "100-200"}}));
}

// SSH: a stored host key is pinned by its fingerprint; none means trust on
// first use; one that cannot be read allows neither.
TEST(EngineDocument, SshHostKey) {
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    Json pin, algorithms, firstUse;
  };
  const Json none;
  const Case cases[] = {
      {"no_key", std::nullopt, none, none, true},
      {"public_key", "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI c",
       "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4", "ssh-ed25519", none},
      {"fingerprint", "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4",
       "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4", none, none},
      {"unreadable", "not a key", none, none, none},
  };
  for (const Case& c : cases) {
    ServerConfig s;
    s.type = ProxyProtocol::ssh;
    s.host = "ssh.example";
    s.port = 22;
    s.uuid = "user";
    s.publicKey = c.stored;
    Json o = engineObject(s);
    auto field = [&](const char* key) { return o.count(key) ? o[key] : Json(); };
    EXPECT_EQ(field("hostKey"), c.pin) << c.name;
    EXPECT_EQ(field("hostKeyAlgorithms"), c.algorithms) << c.name;
    EXPECT_EQ(field("hostKeyTrustOnFirstUse"), c.firstUse) << c.name;
    EXPECT_EQ(o["type"], "ssh") << c.name;
  }
}

TEST(EngineDocument, GroupObjects) {
  PolicyGroup g;
  g.tag = "G";
  g.type = PolicyGroup::GroupType::urlTest;
  g.members = {"a", "b"};
  for (auto [interval, written] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {300, 300}, {1800, 1800000}, {1000, 1000}}) {
    g.interval = interval;
    EXPECT_EQ(engineObject(g)["interval"], written);
  }
  g.interval = std::numeric_limits<std::int64_t>::max();
  EXPECT_GT(engineObject(g)["interval"].get<std::int64_t>(), 0);
  EXPECT_EQ(engineObject(g)["type"], "urlTest");
}

TEST(EngineDocument, ProbeDocument) {
  Json doc = engineDocument(EngineConfig::probe(ss()));
  EXPECT_EQ(doc["tun"]["ipv6"], false);
  EXPECT_EQ(doc["tun"]["icmpAutoReply"], true);
  EXPECT_EQ(doc["route"]["dns"], Json({"1.1.1.1", "8.8.8.8"}));
  EXPECT_EQ(doc["outbound"]["type"], "shadowsocks");
}

}  // namespace
}  // namespace vindle::enginehost
