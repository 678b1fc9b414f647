// The gRPC transport's pooling and writes over in-memory inner layers, and
// its message framing.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <string.h>

#include <map>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/grpc.h"
#include "transport/grpc_frame.h"

namespace {

using vc::testing::CapturedLog;
using vc::testing::MemoryLayer;

using Inner = vc::testing::HandedLayer;

class Grpc : public ::testing::Test {
 protected:
  vc_stream_t* open_on(Inner& in, const char* service = "svc") {
    vc_grpc_options_t o{"grpc.test", service};
    in.given = true;
    return vc::grpc::open(&pool_, in.layer->record(), &o);
  }
  uint32_t pooled_opened() {
    uint32_t opened = 0;
    EXPECT_TRUE(pool_.pooled_for_testing(&opened, nullptr));
    return opened;
  }
  vc::grpc::Pool pool_;
};

TEST_F(Grpc, NinthStreamOpensANewSessionAndTheOldOneKeepsItsEight) {
  std::vector<Inner> inners(9);
  std::vector<vc_stream_t*> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(open_on(inners[i]));
    ASSERT_NE(streams.back(), nullptr);
  }
  EXPECT_EQ(inners[0].closes, 0);
  for (int i = 1; i < 8; ++i) EXPECT_EQ(inners[i].closes, 1) << "the pooled session took stream " << i;
  EXPECT_EQ(pooled_opened(), 8u);
  streams.push_back(open_on(inners[8]));
  ASSERT_NE(streams.back(), nullptr);
  EXPECT_EQ(inners[8].closes, 0);
  EXPECT_EQ(pooled_opened(), 1u);
  // The replaced session lives until its last stream closes.
  for (int i = 0; i < 8; ++i) streams[i]->close(streams[i]);
  EXPECT_EQ(inners[0].closes, 1);
  streams[8]->close(streams[8]);
  EXPECT_EQ(inners[8].closes, 1);
}

// After a network change the pooled session takes no new stream; the
// streams it carries go on until they close.
TEST_F(Grpc, ForgottenSessionKeepsItsStreamsAndTakesNoNewOne) {
  Inner a, b;
  vc_stream_t* sa = open_on(a);
  EXPECT_TRUE(pool_.forget());
  EXPECT_FALSE(pool_.forget());
  vc_stream_t* sb = open_on(b);
  EXPECT_EQ(b.closes, 0);
  EXPECT_EQ(a.closes, 0);
  sa->close(sa);
  EXPECT_EQ(a.closes, 1);
  sb->close(sb);
}

TEST_F(Grpc, SessionCarriesItsReuseLimitPlusOneStreamsInAll) {
  for (int round = 0; round < 4; ++round) {
    Inner anchor_inner;
    vc_stream_t* anchor = open_on(anchor_inner);
    ASSERT_NE(anchor, nullptr);
    uint32_t limit = 0;
    ASSERT_TRUE(pool_.pooled_for_testing(nullptr, &limit));
    EXPECT_GE(limit, 16u);
    EXPECT_LE(limit, 31u);
    uint32_t total = 1;
    std::vector<Inner> inners(40);
    for (Inner& in : inners) {
      vc_stream_t* s = open_on(in);
      ASSERT_NE(s, nullptr);
      bool new_session = in.closes == 0;
      s->close(s);
      if (new_session) break;
      ++total;
    }
    EXPECT_EQ(total, limit + 1);
    EXPECT_GE(total, 17u);
    EXPECT_LE(total, 32u);
    anchor->close(anchor);
    pool_.forget();
  }
}

TEST_F(Grpc, OtherServiceNamesGetTheirOwnSessionAndTheirPath) {
  Inner a, b;
  vc_stream_t* sa = open_on(a, "one");
  vc_stream_t* sb = open_on(b, "");
  EXPECT_EQ(b.closes, 0);
  ASSERT_EQ(sb->handshake(sb), 0);
  EXPECT_NE(b.layer->sent.find("/Tun"), std::string::npos);
  EXPECT_EQ(b.layer->sent.find("/one/Tun"), std::string::npos);
  sa->close(sa);
  sb->close(sb);
}

TEST_F(Grpc, WriteTakesWhatFitsTheOutputBufferLessOneMessagesFraming) {
  Inner in;
  vc_stream_t* s = open_on(in);
  std::vector<uint8_t> big(200000, 0x5a);
  EXPECT_EQ(s->write(s, big.data(), big.size()), 131056);
  s->close(s);
}

TEST_F(Grpc, HeaderBytesInNamesAreRefused) {
  for (const char* bad : {"a b", "x\r\ny", "\t"}) {
    Inner in;
    vc_grpc_options_t o{bad, "svc"};
    in.given = true;
    EXPECT_EQ(vc::grpc::open(&pool_, in.layer->record(), &o), nullptr) << bad;
    EXPECT_EQ(in.closes, 1) << "the inner layer is taken in every case";
  }
}

std::string framed(const std::vector<std::string>& payloads) {
  std::vector<uint8_t> out;
  for (const std::string& p : payloads)
    vc::grpc::append_message(out, reinterpret_cast<const uint8_t*>(p.data()), p.size());
  return std::string(out.begin(), out.end());
}


// An HTTP/2 server session in memory: it reads what the client layer wrote
// to its inner layer and answers each request with the messages the test
// queued for that stream id.
class MemoryH2Server {
 public:
  MemoryH2Server() {
    nghttp2_session_callbacks* cb;
    nghttp2_session_callbacks_new(&cb);
    nghttp2_session_callbacks_set_send_callback(cb, on_send);
    nghttp2_session_callbacks_set_on_frame_recv_callback(cb, on_frame);
    nghttp2_session_server_new(&h2_, cb, this);
    nghttp2_session_callbacks_del(cb);
    nghttp2_submit_settings(h2_, NGHTTP2_FLAG_NONE, nullptr, 0);
  }
  ~MemoryH2Server() { nghttp2_session_del(h2_); }

  // Takes the client's bytes and gives back the server's answer.
  std::string exchange(MemoryLayer* client) {
    nghttp2_session_mem_recv(h2_, reinterpret_cast<const uint8_t*>(client->sent.data()), client->sent.size());
    client->sent.clear();
    nghttp2_session_send(h2_);
    std::string out;
    out.swap(out_);
    return out;
  }
  void goaway() { nghttp2_submit_goaway(h2_, NGHTTP2_FLAG_NONE, 0, NGHTTP2_NO_ERROR, nullptr, 0); }
  std::map<int32_t, std::string> bodies;  // what each stream answers

 private:
  static ssize_t on_send(nghttp2_session*, const uint8_t* d, size_t n, int, void* u) {
    static_cast<MemoryH2Server*>(u)->out_.append(reinterpret_cast<const char*>(d), n);
    return static_cast<ssize_t>(n);
  }
  static ssize_t on_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t len, uint32_t*, nghttp2_data_source*,
                         void* u) {
    std::string& b = static_cast<MemoryH2Server*>(u)->bodies[id];
    if (b.empty()) return NGHTTP2_ERR_DEFERRED;
    size_t n = std::min(len, b.size());
    memcpy(buf, b.data(), n);
    b.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  static int on_frame(nghttp2_session* h2, const nghttp2_frame* f, void*) {
    if (f->hd.type != NGHTTP2_HEADERS || f->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    static const char kStatus[] = "200";
    nghttp2_nv nv{(uint8_t*)":status", (uint8_t*)kStatus, 7, 3, NGHTTP2_NV_FLAG_NONE};
    nghttp2_data_provider body{};
    body.read_callback = on_body;
    nghttp2_submit_response(h2, f->hd.stream_id, &nv, 1, &body);
    return 0;
  }
  nghttp2_session* h2_ = nullptr;
  std::string out_;
};

std::string read_some(vc_stream_t* s, ssize_t* last) {
  std::string out;
  uint8_t buf[4096];
  while (true) {
    ssize_t n = s->read(s, buf, sizeof buf);
    if (n <= 0) {
      *last = n;
      return out;
    }
    out.append(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  }
}

TEST_F(Grpc, GoawayMakesTheNextStreamOpenANewSession) {
  Inner a, b;
  vc_stream_t* sa = open_on(a);
  ASSERT_EQ(sa->handshake(sa), 0);
  MemoryH2Server server;
  server.goaway();
  a.layer->incoming = server.exchange(a.layer);
  sa->poll(sa);
  vc_stream_t* sb = open_on(b);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ(b.closes, 0) << "a draining session takes no new stream";
  EXPECT_EQ(pooled_opened(), 1u);
  sa->close(sa);
  sb->close(sb);
}

TEST_F(Grpc, BadMessageResetsOnlyItsStream) {
  CapturedLog log;
  Inner a, b;
  vc_stream_t* sa = open_on(a);
  vc_stream_t* sb = open_on(b);
  ASSERT_EQ(sa->handshake(sa), 0);
  ASSERT_EQ(sb->handshake(sb), 0);
  MemoryH2Server server;
  server.bodies[1] = std::string("\x01\0\0\0\x03\x0a\x01x", 8);  // compression flag 1
  server.bodies[3] = framed({"", "good"});
  a.layer->incoming = server.exchange(a.layer);
  ssize_t last_a = 0, last_b = 0;
  std::string got_b = read_some(sb, &last_b);
  std::string got_a = read_some(sa, &last_a);
  EXPECT_EQ(got_a, "");
  EXPECT_EQ(last_a, VC_IO_FAILED);
  EXPECT_EQ(got_b, "good");
  EXPECT_EQ(last_b, 0) << "the other stream stays open";
  EXPECT_TRUE(log.contains("[gRPC] error: invalid compression identifier"));
  sa->close(sa);
  sb->close(sb);
}

TEST(GrpcFrame, MessagesSplitAnywhereGiveTheirPayloadBack) {
  std::string big(70000, 'q');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string wire = framed({"abc", "", big, "z"});
  // A zero-length message (prefix only) delivers nothing.
  wire += std::string("\0\0\0\0\0", 5);
  for (size_t step : {size_t{1}, size_t{2}, size_t{5}, size_t{6}, size_t{1000}, wire.size()}) {
    vc::grpc::MessageReader reader;
    std::string got;
    for (size_t at = 0; at < wire.size(); at += step) {
      std::string piece = wire.substr(at, step);
      auto r = reader.feed(reinterpret_cast<uint8_t*>(piece.data()), piece.size());
      ASSERT_EQ(r.error, nullptr) << step;
      got.append(piece.data(), r.payload);
    }
    EXPECT_EQ(got, "abc" + big + "z") << step;
  }
}

TEST(GrpcFrame, MalformedMessagesAreNamed) {
  struct Case {
    const char* name;
    std::string wire;
    const char* error;
  } cases[] = {
      {"compression flag 1", std::string("\x01\0\0\0\x03\x0a\x01x", 8), "invalid compression identifier"},
      {"other field", std::string("\0\0\0\0\x03\x12\x01x", 8), "invalid field/string type"},
      {"length short of the message", std::string("\0\0\0\0\x04\x0a\x01xy", 9),
       "protobuf length does not fill the gRPC message"},
      {"varint past the message", std::string("\0\0\0\0\x02\x0a\x81\x01", 8),
       "protobuf varint runs past the gRPC message"},
      {"varint over 64 bits", std::string("\0\0\0\0\x0d\x0a", 6) + std::string(11, '\xff') + "\x01",
       "varint overflows a 64-bit integer"},
  };
  for (const Case& c : cases) {
    vc::grpc::MessageReader reader;
    std::string w = c.wire;
    auto r = reader.feed(reinterpret_cast<uint8_t*>(w.data()), w.size());
    ASSERT_NE(r.error, nullptr) << c.name;
    EXPECT_STREQ(r.error, c.error) << c.name;
  }
}

}  // namespace
