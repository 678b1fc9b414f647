// mKCP codec vectors and the layer over an in-memory datagram link with a
// fake clock.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "testing/datagram_link.h"
#include "transport/mkcp.h"
#include "transport/mkcp_codec.h"

namespace {

using vc::testing::DatagramLink;

namespace mk = vc::mkcp;

TEST(MkcpCodec, HeaderNames) {
  struct Case {
    const char* name;
    int type;
    size_t size;
  } cases[] = {{"none", 0, 0},  {"srtp", 1, 4},      {"utp", 2, 4}, {"wechat-video", 3, 13},
               {"dtls", 4, 13}, {"wireguard", 5, 4}, {"tls", 0, 0}, {nullptr, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(mk::header_type(c.name), c.type) << (c.name ? c.name : "null");
    EXPECT_EQ(mk::header_size(c.type), c.size) << c.type;
  }
}

// Each kind of segment parses back to the numbers it was written with, and
// the same bytes one short (or with an unknown command) parse to nothing.
TEST(MkcpCodec, SegmentsParseBackAndShortOnesAreRefused) {
  const uint8_t payload[3] = {'a', 'b', 'c'};
  const uint32_t acks[2] = {7, 0x01020304};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t command;
    uint32_t a, b, c;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, uint8_t command, uint32_t a, uint32_t b, uint32_t c, auto encode) {
    std::vector<uint8_t> out(64);
    out.resize(encode(out.data()));
    cases.push_back({name, out, command, a, b, c});
  };
  add("data", mk::kData, 11, 12, 13, [&](uint8_t* o) { return mk::encode_data(o, 0xBEEF, 1, 11, 12, 13, payload, 3); });
  add("empty data", mk::kData, 1, 2, 3, [&](uint8_t* o) { return mk::encode_data(o, 0xBEEF, 0, 1, 2, 3, nullptr, 0); });
  add("ack", mk::kAck, 21, 22, 23, [&](uint8_t* o) { return mk::encode_ack(o, 0xBEEF, 0, 21, 22, 23, acks, 2); });
  add("terminate", mk::kTerminate, 31, 32, 33,
      [&](uint8_t* o) { return mk::encode_command(o, 0xBEEF, mk::kTerminate, 0, 31, 32, 33); });
  add("ping", mk::kPing, 41, 42, 43, [&](uint8_t* o) { return mk::encode_command(o, 0xBEEF, mk::kPing, 0, 41, 42, 43); });
  for (const Case& c : cases) {
    mk::Segment seg;
    ASSERT_EQ(mk::parse(c.bytes.data(), c.bytes.size(), seg), c.bytes.size()) << c.name;
    EXPECT_EQ(seg.conv, 0xBEEF) << c.name;
    EXPECT_EQ(seg.command, c.command) << c.name;
    EXPECT_EQ(seg.a, c.a) << c.name;
    EXPECT_EQ(seg.b, c.b) << c.name;
    EXPECT_EQ(seg.c, c.c) << c.name;
    if (c.command == mk::kData && seg.length > 0) EXPECT_EQ(std::memcmp(seg.payload, payload, 3), 0) << c.name;
    if (c.command == mk::kAck) {
      ASSERT_EQ(seg.count, 2) << c.name;
      EXPECT_EQ(mk::ack_number(seg, 1), 0x01020304u) << c.name;
    }
    EXPECT_EQ(mk::parse(c.bytes.data(), c.bytes.size() - 1, seg), 0u) << c.name << " one short";
    std::vector<uint8_t> unknown = c.bytes;
    unknown[2] = 9;
    EXPECT_EQ(mk::parse(unknown.data(), unknown.size(), seg), 0u) << c.name << " unknown command";
  }
}

TEST(MkcpCodec, LargestSegmentWithDtlsAndSeedFits) {
  mk::Seal seal("seed");
  uint8_t seg[mk::kMaxDatagram];
  std::vector<uint8_t> payload(mk::kMaxPayload, 7);
  size_t n = mk::encode_data(seg, 1, 0, 0, 0, 0, payload.data(), static_cast<uint16_t>(payload.size()));
  uint8_t sealed[mk::kMaxDatagram + mk::kAeadOverhead];
  size_t s = seal.seal(seg, n, sealed);
  EXPECT_EQ(mk::header_size(4) + s, 1391u);
  uint8_t plain[sizeof sealed];
  ASSERT_EQ(seal.open(sealed, s, plain), static_cast<long>(n));
  mk::Seal other("other");
  EXPECT_EQ(other.open(sealed, s, plain), -1);
}

TEST(MkcpCodec, SimpleSealVectorAndDamage) {
  mk::Seal seal(nullptr);
  const uint8_t plain[] = {1, 2, 3, 4, 5};
  uint8_t sealed[16];
  ASSERT_EQ(seal.seal(plain, sizeof plain, sealed), 11u);
  // FNV-1a of 00 05 01 02 03 04 05, then the forward XOR.
  uint8_t block[12] = {0};
  uint32_t h = 2166136261u;
  const uint8_t covered[] = {0, 5, 1, 2, 3, 4, 5};
  for (uint8_t b : covered) h = (h ^ b) * 16777619u;
  block[0] = h >> 24, block[1] = h >> 16, block[2] = h >> 8, block[3] = h;
  memcpy(block + 4, covered, sizeof covered);
  for (size_t i = 4; i < 12; ++i) block[i] ^= block[i - 4];
  EXPECT_EQ(std::string(reinterpret_cast<char*>(sealed), 11), std::string(reinterpret_cast<char*>(block), 11));
  uint8_t out[16];
  ASSERT_EQ(seal.open(sealed, 11, out), 5);
  EXPECT_EQ(memcmp(out, plain, 5), 0);
  struct Case {
    const char* name;
    size_t at;
  } damages[] = {{"hash", 1}, {"length", 5}, {"payload", 9}};
  for (const auto& d : damages) {
    uint8_t bad[16];
    memcpy(bad, sealed, 11);
    bad[d.at] ^= 0x40;
    EXPECT_EQ(seal.open(bad, 11, out), -1) << d.name;
  }
  EXPECT_EQ(seal.open(sealed, 10, out), -1) << "short";
}

uint64_t g_now = 0;
uint64_t fake_now() { return g_now; }

class MkcpLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 5000;
    link_ = new DatagramLink();
    stream_ = vc_mkcp_new(link_->record(), "none", nullptr, 0x1234, &fake_now);
    ASSERT_NE(stream_, nullptr);
  }
  void TearDown() override {
    stream_->close(stream_);
  }
  // The segments the client sent since the last call.
  std::vector<mk::Segment> sent() {
    std::vector<mk::Segment> out;
    store_.clear();
    for (auto& d : link_->sent) {
      uint8_t plain[2048];
      long n = seal_.open(reinterpret_cast<const uint8_t*>(d.data()), d.size(), plain);
      if (n < 0) continue;
      store_.emplace_back(reinterpret_cast<char*>(plain), static_cast<size_t>(n));
    }
    link_->sent.clear();
    for (auto& s : store_) {
      size_t at = 0;
      mk::Segment seg;
      size_t used;
      while ((used = mk::parse(reinterpret_cast<const uint8_t*>(s.data()) + at, s.size() - at, seg)) > 0) {
        out.push_back(seg);
        at += used;
      }
    }
    return out;
  }
  void deliver(const uint8_t* seg, size_t n) {
    uint8_t sealed[2048];
    size_t s = seal_.seal(seg, n, sealed);
    link_->incoming.emplace_back(reinterpret_cast<char*>(sealed), s);
  }
  static size_t count(const std::vector<mk::Segment>& v, uint8_t command) {
    size_t c = 0;
    for (const auto& s : v) c += s.command == command;
    return c;
  }

  DatagramLink* link_ = nullptr;
  vc_stream_t* stream_ = nullptr;
  mk::Seal seal_{nullptr};
  std::deque<std::string> store_;
};

TEST_F(MkcpLayerTest, InitialWindowSendsThirtyTwoSegments) {
  std::string data(100 * mk::kMaxPayload, 'd');
  ASSERT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
            static_cast<ssize_t>(data.size()));
  EXPECT_EQ(count(sent(), mk::kData), 32u);
}

// A full queue refuses with 0 instead of failing the connection.
TEST_F(MkcpLayerTest, FullQueueTakesNothingMoreWithoutFailing) {
  std::string data(1554 * mk::kMaxPayload, 'q');
  ASSERT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>(data.data()), data.size()),
            static_cast<ssize_t>(data.size()));
  EXPECT_EQ(stream_->write(stream_, reinterpret_cast<const uint8_t*>("x"), 1), 0);
  EXPECT_GT(static_cast<uint32_t>(stream_->flush(stream_)), static_cast<uint32_t>(VC_FLUSH_HIGH_MARK));
}

// The lost tail is sent again by the timer alone, without any new traffic.
TEST_F(MkcpLayerTest, TickRetransmitsALostTail) {
  stream_->write(stream_, reinterpret_cast<const uint8_t*>("tail"), 4);
  ASSERT_EQ(count(sent(), mk::kData), 1u);
  size_t again = 0;
  for (int i = 0; i < 20; ++i) {
    g_now += 20;
    stream_->tick(stream_);
    again += count(sent(), mk::kData);
  }
  EXPECT_GE(again, 1u);
}

TEST_F(MkcpLayerTest, DataBeyondTheWindowIsNeitherStoredNorAcknowledged) {
  uint8_t seg[64];
  deliver(seg, mk::encode_data(seg, 0x1234, 0, 1, 3883, 0, reinterpret_cast<const uint8_t*>("far"), 3));
  deliver(seg, mk::encode_data(seg, 0x1234, 0, 1, 0, 0, reinterpret_cast<const uint8_t*>("near"), 4));
  uint8_t buf[64];
  ASSERT_EQ(stream_->read(stream_, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "near");
  std::vector<uint32_t> acked;
  for (const auto& s : sent())
    if (s.command == mk::kAck)
      for (size_t i = 0; i < s.count; ++i) acked.push_back(mk::ack_number(s, i));
  EXPECT_EQ(acked, std::vector<uint32_t>{0});
}

TEST_F(MkcpLayerTest, TerminateEndsReadsAfterTheData) {
  uint8_t seg[64];
  deliver(seg, mk::encode_data(seg, 0x1234, 0, 1, 0, 0, reinterpret_cast<const uint8_t*>("bye"), 3));
  deliver(seg, mk::encode_command(seg, 0x1234, mk::kTerminate, mk::kOptionClosing, 0, 0, 100));
  uint8_t buf[64];
  EXPECT_EQ(stream_->read(stream_, buf, sizeof buf), 3);
  EXPECT_EQ(stream_->read(stream_, buf, sizeof buf), VC_IO_FAILED);
  EXPECT_EQ(stream_->write(stream_, buf, 1), VC_IO_FAILED);
}

}  // namespace
