#include "enginehost/engine_config.h"

#include <cmath>

#include <gtest/gtest.h>

#include "golden_cases.h"
#include "model/json_coding.h"

namespace vindle::enginehost {
namespace {

TEST(EngineRecords, ServerConversion) {
  auto s = testing::shadowsocksWithPlugin();
  ServerConfig c(s);
  EXPECT_EQ(c.plugin, "simple-obfs");
  EXPECT_EQ(c.pluginOpts, "obfs=http;obfs-host=cdn.example.com");
  EXPECT_EQ(c.pluginParams->size(), 3u);
  EXPECT_FALSE(c.relayHops);
  s.plugin = Plugin::none;
  s.pluginOptions.reset();
  s.obfuscation = "tls1.2_ticket_auth";
  s.obfuscationParam = "h.example";
  ServerConfig n(s);
  EXPECT_EQ(n.plugin, "None");
  EXPECT_FALSE(n.pluginOpts);
  EXPECT_EQ(n.obfs, "tls1.2_ticket_auth");
  EXPECT_EQ(n.obfsHost, "h.example");

  auto renamed = s;
  renamed.name = "other";
  renamed.latency = 12;
  EXPECT_EQ(ServerConfig(renamed), n);
  auto emptySNI = s;
  emptySNI.sni = "";
  EXPECT_NE(ServerConfig(emptySNI), n);
  auto withHops = n;
  withHops.relayHops = std::vector<std::string>{};
  EXPECT_NE(withHops, n);
}

TEST(EngineRecords, Enumerations) {
  EXPECT_EQ(actionFromRawValue("rejectTinyGif"), RouteRule::Action::rejectTinyGif);
  EXPECT_FALSE(actionFromRawValue("reject-tinygif"));
  EXPECT_FALSE(actionFromRawValue("REJECT"));
  EXPECT_EQ(matchTypeFromRawValue("ipCIDR6"), RouteRule::MatchType::ipCIDR6);
  EXPECT_FALSE(matchTypeFromRawValue("IP-CIDR6"));
  EXPECT_EQ(rawValue(RouteRule::MatchType::inPort), "inPort");
}

TEST(EngineRecords, TunnelAndLocalProxyOptions) {
  TunnelOptions t;
  EXPECT_TRUE(t.privateIpAnswer);
  EXPECT_TRUE(t.skipHttpHostPort);
  EXPECT_EQ(t.toJSON().size(), 11u);
  EXPECT_FALSE(t.hasNonDefaultValues());
  for (auto change : std::vector<std::function<void(TunnelOptions&)>>{
           [](TunnelOptions& o) { o.skipHttpHostPort = false; }, [](TunnelOptions& o) { o.privateIpAnswer = false; },
           [](TunnelOptions& o) { o.blockQuic = "all"; }}) {
    TunnelOptions o;
    change(o);
    EXPECT_TRUE(o.hasNonDefaultValues());
  }
  for (std::int64_t port : {0, -1, 65536}) EXPECT_FALSE((LocalProxyOptions{port, false}).isEnabled());
  for (std::int64_t port : {1, 65535}) EXPECT_TRUE((LocalProxyOptions{port, false}).isEnabled());
}

TEST(EngineRecords, Equality) {
  ScriptConfig a{"http-request", "p", "/s", "", std::nan(""), false, false, 1};
  EXPECT_FALSE(a == a);
  EngineConfig x;
  x.hosts = {{"a", "1"}, {"b", "2"}};
  EngineConfig y;
  y.hosts.emplace("b", "2");
  y.hosts.emplace("a", "1");
  EXPECT_EQ(x, y);
}

}  // namespace
}  // namespace vindle::enginehost
