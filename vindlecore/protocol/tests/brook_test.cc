// The Brook layer over an in-memory inner layer, against a server built from
// the same fragment codec.
#include <gtest/gtest.h>
#include <openssl/digest.h>
#include <openssl/hkdf.h>
#include <openssl/rand.h>

#include <string>
#include <vector>

#include "protocol/brook.h"
#include "protocol/brook_codec.h"
#include "testing/framed_peer.h"
#include "testing/layer_echo.h"

namespace {

using vc::brook::Reader;
using vc::brook::Writer;
using namespace vc::testing;

struct Server : SecretPeer<Reader, Writer> {
  using SecretPeer::SecretPeer;
  void send(MemoryLayer* inner, const std::string& payload) {
    std::vector<uint8_t> f;
    const char* why = "";
    if (!out.started()) {
      ASSERT_TRUE(out.begin(f));
    }
    ASSERT_TRUE(out.fragments(u8(payload), payload.size(), f, &why));
    inner->incoming.append(f.begin(), f.end());
  }
};

struct Fixture : LayerUnderTest {
  Fixture(const std::string& host, uint16_t port, bool datagram, const char* pw = "brook-pw") {
    layer = vc_brook_new(inner->record(), pw);
    aim(&vc_brook_set_target, host.c_str(), port, datagram);
  }
};

uint32_t time_of(const std::string& fragment) {
  auto b = [&](int i) { return static_cast<uint32_t>(static_cast<uint8_t>(fragment[i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

TEST(BrookCodec, HkdfSha256MatchesRfc5869CaseOne) {
  std::vector<uint8_t> ikm(22, 0x0b);
  const uint8_t salt[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint8_t info[] = {0xf0, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9};
  uint8_t okm[42];
  ASSERT_EQ(HKDF(okm, sizeof okm, EVP_sha256(), ikm.data(), ikm.size(), salt, sizeof salt, info, sizeof info), 1);
  EXPECT_EQ(hex(okm, sizeof okm),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865");
}

TEST(BrookCodec, TimeValuesAreEvenForTcpAndOddForUdp) {
  struct Case {
    uint64_t now;
    bool udp;
    uint32_t want;
  };
  for (const Case& c : {Case{1700000000, false, 1700000000}, Case{1700000001, false, 1700000002},
                        Case{1700000000, true, 1700000001}, Case{1700000001, true, 1700000001}}) {
    EXPECT_EQ(vc::brook::time_value(c.now, c.udp), c.want) << c.now << (c.udp ? " udp" : " tcp");
  }
}

TEST(Brook, StartQueuesTheNonceAndOneDestinationFragment) {
  Fixture f("example.com", 443, false);
  ASSERT_EQ(f.layer->start(f.layer), 0);
  std::string dest_tail = std::string("\x03\x0b") + "example.com" + "\x01\xbb";
  EXPECT_EQ(f.inner->sent.size(), 12u + 18 + 4 + dest_tail.size() + 16);
  Server s("brook-pw");
  auto got = s.take(f.inner);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].substr(4), dest_tail);
  EXPECT_EQ(time_of(got[0]) % 2, 0u);
}

TEST(Brook, LargeWriteIsCutIntoFragments) {
  Fixture f("10.1.2.3", 80, false);
  Server s("brook-pw");
  EXPECT_EQ(payload_sizes_of_one_write(f, s, 5000, 'z'), (std::vector<size_t>{2014, 2014, 972}));
}

TEST(Brook, RefusalsAndWrongPassword) {
  {
    CapturedLog log;
    Fixture f(std::string(255, 'a'), 443, false);
    EXPECT_EQ(f.layer->start(f.layer), -1);
    EXPECT_TRUE(f.inner->sent.empty());
    EXPECT_TRUE(log.contains("[BROOK] error: invalid destination header"));
  }
  {
    Fixture f(std::string(254, 'a'), 443, false);
    EXPECT_EQ(f.layer->start(f.layer), 0);
  }
  {
    CapturedLog log;
    Fixture f("example.com", 443, false, "right");
    ASSERT_EQ(f.layer->start(f.layer), 0);
    Server s("wrong");
    s.send(f.inner, "hello");
    EXPECT_EQ(f.read_all(), "");
    EXPECT_EQ(f.last_read, -1);
    EXPECT_TRUE(log.contains("[BROOK] error: length decrypt failed"));
  }
}

TEST(Brook, MebibyteEachWayThroughAnEcho) {
  Fixture f("echo.test", 7, false);
  Server s("brook-pw");
  std::string up(1 << 20, '\0');
  RAND_bytes(reinterpret_cast<uint8_t*>(up.data()), up.size());
  std::string back = echo_payloads_through_layer(f, s, up, {30000, 5000}, [](std::string& p) {
    p.clear();  // the destination
  });
  EXPECT_TRUE(back == up);
}

TEST(Brook, UdpCarriesOnePacketPerFragmentWithAnOddTime) {
  Fixture f("127.0.0.1", 53, true);
  ASSERT_EQ(f.layer->write(f.layer, u8("query"), 5), 5);
  Server s("brook-pw");
  auto got = s.take(f.inner);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(time_of(got[0]) % 2, 1u);
  EXPECT_EQ(got[0].substr(4), std::string("\x01\x7f\x00\x00\x01\x00\x35", 7));
  EXPECT_EQ(got[1], "query");
  s.send(f.inner, "answer-one");
  s.send(f.inner, "two");
  uint8_t buf[64];
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 10);
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 3), "two");
  std::string big(2015, 'b');
  EXPECT_EQ(f.layer->write(f.layer, u8(big), big.size()), -6);
}

TEST(Brook, BackPressureAndOwnership) {
  Fixture f("example.com", 443, false);
  f.inner->refuse_writes = true;
  std::string chunk(65536, 'q');
  EXPECT_EQ(f.write_until_full(chunk, 100), 0);
  f.inner->refuse_writes = false;
  EXPECT_EQ(f.layer->flush(f.layer), 0);
  f.layer->close(f.layer);
  f.layer = nullptr;
  EXPECT_EQ(f.closes, 1);
  EXPECT_TRUE(refusal_leaves_inner([](vc_stream_t* in) { return vc_brook_new(in, nullptr); }));
}

}  // namespace
