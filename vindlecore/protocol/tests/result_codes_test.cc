// What the protocol layers pass up when the layer below answers with a named
// result, and that each closes its inner layer exactly once.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/shadowsocks.h"
#include "protocol/trojan.h"
#include "protocol/vmess.h"
#include "testing/memory_layer.h"

namespace {

using vc::testing::MemoryLayer;

struct Row {
  const char* name;
  std::function<vc_stream_t*(vc_stream_t*)> make;
};

vc_target_t dest() {
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  return t;
}

const Row kRows[] = {
    {"Trojan",
     [](vc_stream_t* inner) {
       vc_stream_t* s = vc_trojan_new(inner, "pw");
       vc_target_t t = dest();
       vc_trojan_set_target(s, &t);
       return s;
     }},
    {"VMess",
     [](vc_stream_t* inner) {
       vc_stream_t* s = vc_vmess_new(inner, "b831381d-6324-4d53-ad4f-8cda48b30811", nullptr);
       vc_target_t t = dest();
       vc_vmess_set_target(s, &t);
       return s;
     }},
    {"Shadowsocks",
     [](vc_stream_t* inner) {
       vc_stream_t* s = vc_shadowsocks_new(inner, "pw", "aes-128-gcm");
       vc_target_t t = dest();
       vc_shadowsocks_set_target(s, &t);
       return s;
     }},
};

TEST(ResultCodes, AClosedWriteSideIsPassedUpAndOtherFailuresAreNot) {
  const uint8_t data[] = "payload";
  for (const Row& r : kRows) {
    for (ssize_t below : {static_cast<ssize_t>(VC_IO_WRITE_CLOSED), static_cast<ssize_t>(VC_IO_FAILED)}) {
      int closes = 0;
      auto* inner = new MemoryLayer();
      inner->close_count = &closes;
      inner->write_answer = below;
      vc_stream_t* s = r.make(inner->record());
      ASSERT_NE(s, nullptr) << r.name;
      ssize_t n = s->write(s, data, sizeof data);
      if (below == VC_IO_WRITE_CLOSED) {
        EXPECT_EQ(n, VC_IO_WRITE_CLOSED) << r.name << ": the owner ends the flow with a FIN";
      } else {
        EXPECT_LT(n, 0) << r.name;
        EXPECT_NE(n, VC_IO_WRITE_CLOSED) << r.name << ": a broken stream is not a clean end";
      }
      EXPECT_EQ(closes, 0) << r.name;
      s->close(s);
      EXPECT_EQ(closes, 1) << r.name << ": the inner layer is closed exactly once";
    }
  }
}

}  // namespace
