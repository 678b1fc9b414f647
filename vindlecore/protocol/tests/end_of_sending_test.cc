// A client's end of sending through each protocol layer over an in-memory
// inner layer: the end reaches the layer below exactly once, after every
// byte the layer had to send (its request first when the client sent
// nothing), in the protocol's own form where it has one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/brook.h"
#include "protocol/gost.h"
#include "protocol/shadowsocks.h"
#include "protocol/snell.h"
#include "protocol/snell_codec.h"
#include "protocol/ssr.h"
#include "protocol/trojan.h"
#include "protocol/vless.h"
#include "protocol/vmess.h"
#include "testing/framed_peer.h"
#include "testing/memory_layer.h"
#include "transport/simple_obfs.h"
#include "transport/websocket.h"

namespace {

using vc::testing::MemoryLayer;

constexpr const char* kId = "b831381d-6324-4d53-ad4f-8cda48b30811";

vc_target_t echo_target() {
  vc_target_t t{};
  vc::make_target("echo.example", 443, false, t);
  return t;
}

// The layer made over inner, its destination set.
template <void (*SetTarget)(vc_stream_t*, const vc_target_t*)>
vc_stream_t* aimed(vc_stream_t* layer) {
  vc_target_t t = echo_target();
  if (layer != nullptr) SetTarget(layer, &t);
  return layer;
}

// Frames of Snell's upload until the empty one that ends it; the payload
// before it and whether it came.
bool snell_ends(std::string sent, const char* psk, std::string* payload) {
  vc::snell::Reader in(vc::testing::u8(psk), strlen(psk));
  bool ended = false;
  std::vector<uint8_t> p;
  vc::testing::feed_through(in, sent, [&](vc::snell::Reader& r) {
    vc::snell::Reader::Result res = r.next(p);
    if (res == vc::snell::Reader::Result::payload) {
      payload->append(p.begin(), p.end());
      return vc::testing::Step::message;
    }
    ended = res == vc::snell::Reader::Result::end;
    return res == vc::snell::Reader::Result::need_more ? vc::testing::Step::more : vc::testing::Step::stop;
  });
  return ended;
}

struct Case {
  const char* name;
  std::function<vc_stream_t*(vc_stream_t*)> make;  // the layer over inner, its target set
  // Checks what went below before the end (after "hello" when the client
  // sent it); empty when right.
  std::function<std::string(const std::string& sent, bool client_sent)> check;
  // The request goes out on the end alone (a layer whose request rides on
  // the first payload sends nothing then).
  bool request_alone = true;
};

std::string no_check(const std::string&, bool) { return ""; }

const Case kCases[] = {
    {"VLESS",
     [](vc_stream_t* in) { return aimed<vc_vless_set_target>(vc_vless_new(in, kId, nullptr)); },
     [](const std::string& sent, bool) {
       // Version 0, then the id's first byte: the request header went.
       return sent.size() > 17 && sent[0] == 0 && static_cast<uint8_t>(sent[1]) == 0xb8 ? "" : "no request header";
     }},
    {"VLESS with Vision",
     [](vc_stream_t* in) { return aimed<vc_vless_set_target>(vc_vless_new(in, kId, "xtls-rprx-vision")); },
     no_check},
    {"VMess",
     [](vc_stream_t* in) { return aimed<vc_vmess_set_target>(vc_vmess_new(in, kId, "aes-128-gcm")); },
     [](const std::string& sent, bool) {
       // The body ends with an empty chunk: a length of 16 (its tag alone).
       size_t n = sent.size();
       return n > 18 && sent[n - 18] == 0 && sent[n - 17] == 16 ? "" : "no empty chunk at the end";
     }},
    {"Trojan",
     [](vc_stream_t* in) { return aimed<vc_trojan_set_target>(vc_trojan_new(in, "trojan-pw")); },
     [](const std::string& sent, bool client_sent) {
       // The 56-character password hash and CR LF open the request.
       if (sent.size() < 58 || sent.compare(56, 2, "\r\n") != 0) return std::string("no request header");
       return !client_sent || sent.compare(sent.size() - 5, 5, "hello") == 0 ? std::string() : "payload missing";
     }},
    {"Snell",
     [](vc_stream_t* in) { return aimed<vc_snell_set_target>(vc_snell_new(in, "snell-psk")); },
     [](const std::string& sent, bool client_sent) {
       std::string payload;
       if (!snell_ends(sent, "snell-psk", &payload)) return std::string("no empty frame at the end");
       return !client_sent || payload.find("hello") != std::string::npos ? std::string() : "payload missing";
     }},
    {"Brook",
     [](vc_stream_t* in) { return aimed<vc_brook_set_target>(vc_brook_new(in, "brook-pw")); },
     no_check},
    {"gost relay",
     [](vc_stream_t* in) { return aimed<vc_gost_set_target>(vc_gost_new(in, "relay-user", "relay-pw")); },
     no_check},
    {"Shadowsocks",
     [](vc_stream_t* in) {
       return aimed<vc_shadowsocks_set_target>(vc_shadowsocks_new(in, "ss-pw", "aes-256-gcm"));
     },
     no_check, false},
    {"ShadowsocksR",
     [](vc_stream_t* in) {
       return aimed<vc_ssr_set_target>(vc_ssr_new(in, "ssr-pw", "aes-256-cfb", "origin", "plain", nullptr, nullptr));
     },
     no_check, false},
    {"simple-obfs http",
     [](vc_stream_t* in) { return vc_obfs_new(in, "http", "cover.example"); },
     [](const std::string& sent, bool client_sent) {
       if (!client_sent) return std::string();
       bool whole = sent.rfind("GET ", 0) == 0 && sent.compare(sent.size() - 5, 5, "hello") == 0;
       return whole ? std::string() : "request missing";
     },
     false},
};

class EndOfSending : public ::testing::TestWithParam<Case> {};

TEST_P(EndOfSending, ReachesTheLayerBelowOnceAfterEveryByte) {
  const Case& c = GetParam();
  for (bool client_sent : {true, false}) {
    SCOPED_TRACE(client_sent ? "after a payload" : "with nothing sent");
    auto* inner = new MemoryLayer();
    int closes = 0;
    inner->close_count = &closes;
    vc_stream_t* s = c.make(inner->record());
    ASSERT_NE(s, nullptr);
    if (client_sent) {
      ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>("hello"), 5), 5);
      // The inner layer takes nothing for now: the end must wait for the bytes.
      inner->refuse_writes = true;
      ASSERT_NE(s->write(s, reinterpret_cast<const uint8_t*>("hello"), 5), -1);
    }
    ASSERT_NE(s->shutdown_write, nullptr);
    s->shutdown_write(s);
    if (client_sent && inner->ends > 0) {
      // Nothing queued here: the end may go straight down, after the bytes.
      EXPECT_EQ(inner->ended_at, inner->sent.size());
    }
    inner->refuse_writes = false;
    for (int i = 0; i < 4; ++i)
      if (s->flush != nullptr) s->flush(s);
    if (s->poll != nullptr) s->poll(s);
    EXPECT_EQ(inner->ends, 1);
    EXPECT_EQ(inner->ended_at, inner->sent.size());
    if (client_sent || c.request_alone) {
      EXPECT_FALSE(inner->sent.empty()) << "the request goes before the end";
    }
    EXPECT_EQ(c.check(inner->sent, client_sent), "");
    s->close(s);
    EXPECT_EQ(closes, 1);
  }
}

// Over a layer with no end of sending (WebSocket), a layer whose end is only
// the one below offers none either, so the owner closes the flow as before;
// VMess and Snell still mark the end in their own stream.
TEST_P(EndOfSending, OverALayerWithoutOneOnlyOwnMarkersRemain) {
  const Case& c = GetParam();
  vc_stream_t* ws = vc_ws_new((new MemoryLayer())->record(), "h", "/");
  ASSERT_NE(ws, nullptr);
  ASSERT_EQ(ws->shutdown_write, nullptr);
  vc_stream_t* s = c.make(ws);
  ASSERT_NE(s, nullptr);
  std::string name = c.name;
  bool own_marker = name == "VMess" || name == "Snell";
  EXPECT_EQ(s->shutdown_write != nullptr, own_marker);
  s->close(s);
}

INSTANTIATE_TEST_SUITE_P(Layers, EndOfSending, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                           std::string n;
                           for (const char* p = i.param.name; *p != '\0'; ++p)
                             n += isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return n;
                         });

}  // namespace
