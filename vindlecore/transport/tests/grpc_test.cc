// The gRPC transport's pooling and writes over in-memory inner layers, and
// its message framing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "transport/grpc.h"
#include "transport/grpc_frame.h"

namespace {

using vc::testing::MemoryLayer;

struct Inner {
  MemoryLayer* layer = new MemoryLayer();
  int closes = 0;
  bool given = false;  // handed to the transport, which closes it
  Inner() { layer->close_count = &closes; }
  Inner(const Inner&) = delete;
  ~Inner() {
    if (!given) delete layer;
  }
};

vc_stream_t* open_on(Inner& in, const char* service = "svc") {
  vc_grpc_options_t o{"grpc.test", service};
  in.given = true;
  return vc_grpc_new(in.layer->record(), &o);
}

uint32_t pooled_opened() {
  uint32_t opened = 0;
  EXPECT_TRUE(vc::grpc::pooled_for_testing(&opened, nullptr));
  return opened;
}

class Grpc : public ::testing::Test {
 protected:
  void TearDown() override { vc::grpc::pool_forget(); }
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

TEST_F(Grpc, SessionCarriesItsReuseLimitPlusOneStreamsInAll) {
  for (int round = 0; round < 4; ++round) {
    Inner anchor_inner;
    vc_stream_t* anchor = open_on(anchor_inner);
    ASSERT_NE(anchor, nullptr);
    uint32_t limit = 0;
    ASSERT_TRUE(vc::grpc::pooled_for_testing(nullptr, &limit));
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
    vc::grpc::pool_forget();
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
    EXPECT_EQ(vc_grpc_new(in.layer->record(), &o), nullptr) << bad;
    EXPECT_EQ(in.closes, 1) << "the inner layer is taken in every case";
  }
}

std::string framed(const std::vector<std::string>& payloads) {
  std::vector<uint8_t> out;
  for (const std::string& p : payloads)
    vc::grpc::append_message(out, reinterpret_cast<const uint8_t*>(p.data()), p.size());
  return std::string(out.begin(), out.end());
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
