// Relay chains: which outbounds a relay's hop tags name, and each later hop
// stacked on the chain below it, over the scripted fake stream (the bytes it
// sends the hop before, and one close of everything when a hop is refused).
#include <cJSON.h>
#include <gtest/gtest.h>

#include <string>

#include "chain/relay.h"
#include "common/log.h"
#include "route/config.h"
#include "route/policy.h"
#include "route/outbound.h"
#include "testing/log_capture.h"
#include "testing/thread_log.h"
#include "testing/memory_layer.h"

namespace {

using vc::relay::HopsFault;
using vc::testing::LogCapture;
using vc::testing::MemoryLayer;

struct ProcessLog {
  LogCapture log;
  vc::testing::ThreadLog named{log};
};

std::string hops_text(const vc::relay::HopList& list) {
  std::string s;
  for (const auto& h : list.hops) s += (s.empty() ? "" : ",") + h.outbound->tag;
  return s;
}

TEST(RelayHops, TagsResolveToOutboundsOrSayWhyNot) {
  const std::string ss = R"("type":"shadowsocks","server":"10.0.0.1","port":8388,"method":"aes-128-gcm","password":"p")";
  auto out = [&](const char* tag) { return std::string(R"({"tag":")") + tag + R"(",)" + ss + "}"; };
  const std::string abc = out("a") + "," + out("b") + "," + out("c");
  struct Case {
    const char* name;
    std::string outbounds;  // besides a, b and c
    std::string groups;
    const char* relay_hops;
    HopsFault fault;
    const char* hops;
    const char* line;
  } cases[] = {
      {"two hops in order", "", "", R"(["b","a"])", HopsFault::kNone, "b,a", nullptr},
      {"unknown hop tag", "", "", R"(["a","nope"])", HopsFault::kUnresolved, "",
       "[RELAY] hop tag 'nope' did not resolve"},
      {"empty hop list", "", "", "[]", HopsFault::kNoHops, "", "[RELAY] no hops configured"},
      {"relay naming itself", "", "", R"(["a","r"])", HopsFault::kSelf, "",
       "[RELAY] hop 'r' names the relay itself — connection refused"},
      {"nine hops", "", "", R"(["a","b","c","a","b","c","a","b","c"])", HopsFault::kTooMany, "",
       "[RELAY] the chain has more than 8 hops — connection refused"},
      {"eight hops", "", "", R"(["a","b","c","a","b","c","a","b"])", HopsFault::kNone, "a,b,c,a,b,c,a,b", nullptr},
      {"a group hop takes its selection", "",
       R"({"tag":"pick","type":"select","members":["a","c"],"selected":1})", R"(["pick","b"])", HopsFault::kNone,
       "c,b", nullptr},
      {"a nested relay expands in place", R"({"tag":"front","type":"relay","relayHops":["a","b"]})", "",
       R"(["front","c"])", HopsFault::kNone, "a,b,c", nullptr},
      {"nested relays that close a loop",
       R"({"tag":"x","type":"relay","relayHops":["a","y"]},{"tag":"y","type":"relay","relayHops":["x"]})", "",
       R"(["x"])", HopsFault::kSelf, "", "[RELAY] hop 'x' names the relay itself"},
      {"a nested relay pushing past eight",
       R"({"tag":"x","type":"relay","relayHops":["a","b","c","a","b"]})", "", R"(["x","x"])", HopsFault::kTooMany,
       "", "more than 8 hops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string doc = R"({"outbounds":[)" + abc + (c.outbounds.empty() ? "" : "," + c.outbounds) +
                      R"(,{"tag":"r","type":"relay","relayHops":)" + c.relay_hops + R"(}],"policyGroups":[)" +
                      c.groups + "]}";
    vc::ConfigPtr config(vc_config_parse(doc.c_str()));
    ASSERT_NE(config, nullptr);
    const vc_outbound_t* relay = vc_config_lookup_outbound(config.get(), "r");
    ASSERT_NE(relay, nullptr);
    ProcessLog log;
    vc::relay::HopList list = vc::relay::resolve_hops(config.get(), relay);
    EXPECT_EQ(list.fault, c.fault);
    EXPECT_EQ(hops_text(list), c.hops);
    vc::relay::log_fault(list);
    if (c.line != nullptr) EXPECT_TRUE(log.log.contains(c.line));
  }
  // Without a configuration there is nothing to look hops up in.
  vc_outbound_t lone{};
  lone.kind = VC_OUT_RELAY;
  lone.relay_hops = {"a"};
  EXPECT_EQ(vc::relay::resolve_hops(nullptr, &lone).fault, HopsFault::kNoHops);
}

vc_outbound_t hop_outbound(const char* json) {
  vc_outbound_t o{};
  cJSON* j = cJSON_Parse(json);
  vc_outbound_parse(j, &o);
  cJSON_Delete(j);
  return o;
}

TEST(RelayHop, LaterHopsSpeakToTheHopBeforeThroughItsStream) {
  struct Case {
    const char* name;
    const char* outbound;
    bool host_port;
    const char* payload;  // written through the new top
    const char* starts;   // what the stream below received first
    const char* also;     // and somewhere after
  } cases[] = {
      {"HTTP CONNECT to the exit", R"({"type":"http","server":"10.0.0.2","port":3128})", false, "",
       "CONNECT exit.test:8388 HTTP/1.1", nullptr},
      {"SOCKS5 greeting", R"({"type":"socks5","server":"10.0.0.2","port":1080})", false, "", "\x05", nullptr},
      {"WebSocket below the protocol, Host without TLS's port rule",
       R"({"type":"http","server":"10.0.0.2","port":8080,"transport":{"type":"ws","path":"/up","host":"cdn.test"}})",
       true, "", "GET /up HTTP/1.1", "Host: cdn.test:8080"},
      {"HTTPUpgrade below the protocol",
       R"({"type":"http","server":"10.0.0.2","port":80,"transport":{"type":"httpupgrade","path":"/hu"}})", true, "",
       "GET /hu HTTP/1.1", "Host: 10.0.0.2\r\n"},
      {"simple-obfs disguise on a later hop",
       R"({"type":"shadowsocks","server":"10.0.0.2","port":8388,"method":"aes-128-gcm","password":"p","obfs":"http","obfsHost":"bing.test"})",
       false, "hello", "GET /", "Host: bing.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vc_outbound_t o = hop_outbound(c.outbound);
    o.tag = "later";
    auto* below = new MemoryLayer();
    int closes = 0;
    below->close_count = &closes;
    vc_target_t exit_target = vc::testing::tcp_target("exit.test", 8388);
    vc::relay::HopParts parts;
    parts.host_header_port = c.host_port;
    vc_stream_t* top = vc::relay::stack_hop(below->record(), {&o, "later"}, &exit_target, parts);
    ASSERT_NE(top, nullptr);
    top->write(top, reinterpret_cast<const uint8_t*>(c.payload), strlen(c.payload));
    if (top->flush != nullptr) top->flush(top);
    EXPECT_EQ(below->sent.rfind(c.starts, 0), 0u) << below->sent.substr(0, 80);
    if (c.also != nullptr) EXPECT_NE(below->sent.find(c.also), std::string::npos) << below->sent.substr(0, 200);
    EXPECT_EQ(closes, 0);
    top->close(top);
    EXPECT_EQ(closes, 1);
  }
}

TEST(RelayHop, RefusedLaterHopsCloseTheChainOnceWithTheirReason) {
  struct Case {
    const char* name;
    const char* outbound;
    const char* line;
  } cases[] = {
      {"TLS", R"({"type":"trojan","server":"s","port":443,"password":"p","tls":{"server_name":"s"}})",
       "[RELAY] hop 'h' uses TLS — only the first hop may use TLS"},
      {"REALITY", R"({"type":"vless","server":"s","port":443,"uuid":"u","tls":{"reality":{"public_key":"AQID"}}})",
       "[RELAY] hop 'h' uses TLS — only the first hop may use TLS"},
      {"QUIC protocol", R"({"type":"hysteria2","server":"s","port":443,"password":"p","tls":{"enabled":false}})",
       "[RELAY] hop 'h' protocol can't be an intermediate/exit hop"},
      {"TUIC", R"({"type":"tuic","server":"s","port":443,"uuid":"u","tls":{"enabled":false}})",
       "[RELAY] hop 'h' protocol can't be an intermediate/exit hop"},
      {"SSH", R"({"type":"ssh","server":"s","port":22})", "[RELAY] hop 'h' protocol can't be an intermediate/exit hop"},
      {"WireGuard", R"({"type":"wireguard","server":"s","port":51820})",
       "[RELAY] hop 'h' protocol can't be an intermediate/exit hop"},
      {"gRPC transport", R"({"type":"vmess","server":"s","port":80,"uuid":"u","transport":{"type":"grpc"}})",
       "[RELAY] hop 'h' transport unsupported for chaining (use tcp/ws)"},
      {"kcptun plugin", R"({"type":"shadowsocks","server":"s","port":80,"password":"p","plugin":"kcptun"})",
       "[RELAY] hop 'h' transport unsupported for chaining (use tcp/ws)"},
      {"OpenWeb", R"({"type":"openweb","server":"s","port":80})", "[RELAY] hop 'h' unsupported backend type"},
      {"direct", R"({"type":"direct"})", "[RELAY] hop 'h' unsupported backend type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vc_outbound_t o = hop_outbound(c.outbound);
    ProcessLog log;
    auto* below = new MemoryLayer();
    int closes = 0;
    below->close_count = &closes;
    vc_target_t t = vc::testing::tcp_target("exit.test", 80);
    EXPECT_EQ(vc::relay::stack_hop(below->record(), {&o, "h"}, &t, {}), nullptr);
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(log.log.contains(c.line)) << c.line;
  }
}

TEST(RelayHop, DestinationIsTheNextHopsServer) {
  struct Case {
    const char* server;
    int addr_type;
  } cases[] = {{"192.0.2.7", VC_ADDR_IPV4}, {"2001:db8::7", VC_ADDR_IPV6}, {"front.test", VC_ADDR_DOMAIN}};
  for (const Case& c : cases) {
    vc_outbound_t next{};
    next.server = c.server;
    next.port = 8443;
    vc_target_t t{};
    ASSERT_TRUE(vc::relay::hop_destination(&next, t));
    EXPECT_EQ(t.addr_type, c.addr_type) << c.server;
    EXPECT_STREQ(t.host, c.server);
    EXPECT_EQ(t.port, 8443);
    EXPECT_EQ(t.datagram, 0);
  }
  vc_outbound_t nowhere{};
  vc_target_t t{};
  EXPECT_FALSE(vc::relay::hop_destination(&nowhere, t));
}

}  // namespace
