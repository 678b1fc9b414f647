// The chain builder's protocol step for the pooled, relayed and scripted
// kinds over an in-memory stack: the stack is closed exactly once whether the
// layer is made or refused.
#include <gtest/gtest.h>

#include <string>

#include "protocol/anytls.h"
#include "route/outbound.h"
#include "stream/chain.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::MemoryLayer;

TEST(ChainWrap, EachKindClosesTheStackOnce) {
  struct Case {
    const char* name;
    vc_outbound_kind kind;
    const char* plugin;
    const char* password;
    bool made;
  };
  const Case cases[] = {
      {"snell", VC_OUT_SNELL, "", "psk", true},
      {"brook", VC_OUT_BROOK, "", "pw", true},
      {"mieru", VC_OUT_MIERU, "", "pw", true},
      {"anytls", VC_OUT_ANYTLS, "", "pw", true},
      {"gost over any kind", VC_OUT_TROJAN, "gost", "pw", true},
      {"lua without a scripts folder", VC_OUT_LUA, "shape.lua", "", false},
      {"lua with a path", VC_OUT_LUA, "../shape.lua", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vc_outbound_t o{};
    o.kind = c.kind;
    snprintf(o.server, sizeof o.server, "%s", "srv.test");
    o.port = 443;
    snprintf(o.plugin, sizeof o.plugin, "%s", c.plugin);
    snprintf(o.password, sizeof o.password, "%s", c.password);
    vc_target_t t{};
    vc::make_target("example.com", 80, false, t);
    int closes = 0;
    auto* inner = new MemoryLayer();
    inner->close_count = &closes;
    vc_stream_t* top = vc_proto_wrap(&o, &t, inner->record(), -1, nullptr);
    EXPECT_EQ(top != nullptr, c.made);
    if (top != nullptr) {
      EXPECT_NE(top, inner->record());
      EXPECT_EQ(closes, 0);
      top->close(top);
      vc_anytls_pool_free_all();  // a clean AnyTLS session waits in the pool
    }
    EXPECT_EQ(closes, 1);
  }
}

}  // namespace
