// The chain builder's protocol step over an in-memory stack (the stack is
// closed exactly once whether the layer is made or refused), and the protocol
// registry it looks the layers up in.
#include <cJSON.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "chain/chain.h"
#include "dns/tun_dns.h"
#include "protocol/anytls.h"
#include "protocol/protocol_registry.h"
#include "route/outbound.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::MemoryLayer;

TEST(ChainWrap, EachKindClosesTheStackOnce) {
  struct Case {
    const char* name;
    int kind;
    const char* plugin;
    const char* password;
    bool made;
  };
  const Case cases[] = {
      {"shadowsocks", VC_OUT_SHADOWSOCKS, "", "pw", true},
      {"socks5", VC_OUT_SOCKS5, "", "pw", true},
      {"http", VC_OUT_HTTP, "", "pw", true},
      {"trojan", VC_OUT_TROJAN, "", "pw", true},
      {"ssr", VC_OUT_SSR, "", "pw", true},
      {"vless without a user id", VC_OUT_VLESS, "", "", false},
      {"snell", VC_OUT_SNELL, "", "psk", true},
      {"brook", VC_OUT_BROOK, "", "pw", true},
      {"mieru", vc::kind_of(vc::protocol_named("mieru")), "", "pw", true},
      {"anytls", VC_OUT_ANYTLS, "", "pw", true},
      {"gost over any kind", VC_OUT_TROJAN, "gost", "pw", true},
      {"lua without a scripts folder", VC_OUT_LUA, "shape.lua", "", false},
      {"lua with a path", VC_OUT_LUA, "../shape.lua", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vc_outbound_t o{};
    o.kind = static_cast<vc_outbound_kind>(c.kind);
    o.server = "srv.test";
    o.port = 443;
    o.plugin = c.plugin;
    o.password = c.password;
    vc_target_t t{};
    vc::make_target("example.com", 80, false, t);
    int closes = 0;
    auto* inner = new MemoryLayer();
    inner->close_count = &closes;
    vc_stream_t* top = vc_proto_wrap(nullptr, &o, &t, inner->record(), -1, nullptr);
    EXPECT_EQ(top != nullptr, c.made);
    if (top != nullptr) {
      EXPECT_NE(top, inner->record());
      EXPECT_EQ(closes, 0);
      top->close(top);  // without an engine no AnyTLS session waits in a pool
    }
    EXPECT_EQ(closes, 1);
  }
}

// Kinds the chain builds whole, without a layer from the registry.
bool built_whole(int kind) {
  switch (kind) {
    case VC_OUT_DIRECT:
    case VC_OUT_RELAY:
    case VC_OUT_WIREGUARD:
    case VC_OUT_OPENCONNECT:
      return true;
    default:
      return false;
  }
}

// The outbound the parser reads from a configuration of this type (and
// transport, if any), at srv.test:443.
vc_outbound_t parsed_outbound(const char* type, const char* transport = nullptr) {
  cJSON* json = cJSON_CreateObject();
  cJSON_AddStringToObject(json, "type", type);
  cJSON_AddStringToObject(json, "server", "srv.test");
  cJSON_AddNumberToObject(json, "port", 443);
  if (transport != nullptr) cJSON_AddStringToObject(cJSON_AddObjectToObject(json, "transport"), "type", transport);
  vc_outbound_t o{};
  vc_outbound_parse(json, &o);
  cJSON_Delete(json);
  return o;
}

// Every type the outbound parser accepts reaches a builder: a protocol the
// parser learns without an entry would have its connections refused.
TEST(ProtocolRegistry, EveryParsedKindHasABuilder) {
  size_t types = 0;
  for (size_t i = 0; const char* type = vc_outbound_type_name(i); ++i, ++types) {
    SCOPED_TRACE(type);
    vc_outbound_t o = parsed_outbound(type);
    ASSERT_EQ(o.invalid, VC_OUT_OK);
    const vc::ProtocolEntry* e = vc::protocol_entry(o.kind);
    if (built_whole(o.kind)) {
      EXPECT_EQ(e, nullptr) << "built whole and registered";
    } else {
      ASSERT_NE(e, nullptr) << "no registry entry";
      EXPECT_NE(e->wrap != nullptr, e->connect != nullptr) << "a layer or a connection of its own, one of them";
    }
  }
  EXPECT_GT(types, 20u);
}

// What the chain relies on: one entry per kind, a datagram layer wherever
// datagrams are relayed, a pool kind of its own for each Mux.Cool carrier,
// QUIC only for the kinds that build their own connections.
TEST(ProtocolRegistry, EntriesAreComplete) {
  std::set<int> kinds, mux_kinds;
  for (const vc::ProtocolEntry* e : vc::protocol_entries()) {
    SCOPED_TRACE(e->tag);
    EXPECT_TRUE(kinds.insert(vc::kind_of(e)).second) << "kind registered twice";
    ASSERT_NE(e->names[0], nullptr) << "no type word";
    EXPECT_STREQ(vc_outbound_kind_name(vc::kind_of(e)), e->names[0]);
    for (const char* name : e->names)
      if (name != nullptr) EXPECT_EQ(vc::protocol_named(name), e) << name;
    EXPECT_NE(e->wrap != nullptr, e->connect != nullptr);
    EXPECT_TRUE(!e->over_quic || e->connect != nullptr);
    EXPECT_EQ(e->datagrams == vc::Datagrams::kRelay, e->wrap_datagram != nullptr);
    if (e->mux_carrier != nullptr) {
      EXPECT_GT(e->mux_kind, 0);
      EXPECT_TRUE(mux_kinds.insert(e->mux_kind).second) << "Mux.Cool pool kind shared";
    }
  }
  // gost goes over whatever kind names it, apart from a script's name.
  vc_outbound_t o{};
  o.kind = VC_OUT_TROJAN;
  o.plugin = "gost";
  EXPECT_NE(vc::protocol_for(&o), vc::protocol_entry(VC_OUT_TROJAN));
  o.kind = VC_OUT_LUA;
  EXPECT_EQ(vc::protocol_for(&o), vc::protocol_entry(VC_OUT_LUA));
  o.kind = VC_OUT_SSH;  // refuses the outbound rather than going through the relay
  EXPECT_EQ(vc::protocol_for(&o), vc::protocol_entry(VC_OUT_SSH));
}

// What each configuration type word means for datagrams: whether its
// outbound carries a flow's datagrams at all, and whether it reaches its
// server over UDP. The answers come from the protocols' entries.
TEST(ProtocolRegistry, DatagramAbilitiesOfEachType) {
  struct Row {
    const char* type;
    const char* transport;
    bool relays_udp;
    bool over_udp;
  };
  const Row rows[] = {
      {"direct", nullptr, true, false},       {"vless", nullptr, true, false},
      {"vmess", nullptr, true, false},        {"trojan", nullptr, true, false},
      {"shadowsocks", nullptr, true, false},  {"ssr", nullptr, false, false},
      {"hysteria", nullptr, true, true},      {"hysteria2", nullptr, true, true},
      {"tuic", nullptr, true, true},          {"juicity", nullptr, true, true},
      {"wireguard", nullptr, true, true},     {"snell", nullptr, true, false},
      {"http", nullptr, false, false},        {"socks5", nullptr, false, false},
      {"anytls", nullptr, false, false},      {"ssh", nullptr, false, false},
      {"openweb", nullptr, false, false},     {"openconnect", nullptr, true, false},
      {"brook", nullptr, true, false},        {"mieru", nullptr, true, false},
      {"lua", nullptr, true, false},          {"vless", "mkcp", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + (r.transport != nullptr ? std::string(" over ") + r.transport : ""));
    vc_outbound_t o = parsed_outbound(r.type, r.transport);
    ASSERT_EQ(o.invalid, VC_OUT_OK);
    EXPECT_EQ(vc_outbound_relays_udp(nullptr, &o) != 0, r.relays_udp);
    EXPECT_EQ(vc_outbound_is_udp(&o) != 0, r.over_udp);
  }
}

// A protocol without a UDP relay refuses datagrams before dialling anything.
TEST(ProtocolRegistry, RefusedDatagramsDialNothing) {
  vc_outbound_t o{};
  o.kind = VC_OUT_SSR;
  o.server = "127.0.0.1";
  o.port = 1;
  o.password = "pw";
  vc_target_t t{};
  vc::make_target("192.0.2.1", 53, true, t);
  int fd = 99;
  EXPECT_EQ(vc_chain_build(nullptr, &o, &t, &fd), nullptr);
  EXPECT_EQ(fd, -1);
}

}  // namespace
