// The Snell layer over an in-memory inner layer, against a server built from
// the same frame codec.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "protocol/snell.h"
#include "protocol/snell_codec.h"
#include "testing/framed_peer.h"
#include "testing/layer_echo.h"

namespace {

using vc::snell::Reader;
using vc::snell::Writer;
using namespace vc::testing;

// The server end: opens what the client sent, answers with its own frames.
struct Server : SecretPeer<Reader, Writer> {
  using SecretPeer::SecretPeer;
  void send(MemoryLayer* inner, const std::string& payload) {
    std::vector<uint8_t> f;
    ASSERT_TRUE(out.frames(u8(payload), payload.size(), f));
    inner->incoming.append(f.begin(), f.end());
  }
};

struct Fixture : LayerUnderTest {
  Fixture(const char* host, uint16_t port, bool datagram, const char* psk = "secret") {
    layer = vc_snell_new(inner->record(), psk);
    aim(&vc_snell_set_target, host, port, datagram);
  }
};

std::string request(const std::string& host, uint16_t port) {
  return std::string("\x01\x01\x00", 3) + static_cast<char>(host.size()) + host + static_cast<char>(port >> 8) +
         static_cast<char>(port & 0xff);
}

TEST(SnellCodec, KeyIsArgon2idOfThePskAndSalt) {
  uint8_t salt[16];
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>(i);
  uint8_t want[32];
  ASSERT_EQ(crypto_pwhash(want, 32, "psk", 3, salt, 3, 8192, crypto_pwhash_ALG_ARGON2ID13), 0);
  uint8_t key[16];
  ASSERT_TRUE(vc::snell::derive_key(u8("psk"), 3, salt, key));
  EXPECT_EQ(std::string(key, key + 16), std::string(want, want + 16));
  salt[0] ^= 1;
  uint8_t other[16];
  ASSERT_TRUE(vc::snell::derive_key(u8("psk"), 3, salt, other));
  EXPECT_NE(std::string(key, key + 16), std::string(other, other + 16));
}

TEST(Snell, FirstWriteSizesAroundTheInlineLimit) {
  struct Case {
    const char* name;
    size_t len;
    size_t frames;
  };
  for (const Case& c : {Case{"inline limit", 15871, 1}, Case{"one over", 15872, 2}, Case{"start only", 0, 1}}) {
    SCOPED_TRACE(c.name);
    Fixture f("example.com", 443, false);
    vc::snell::set_first_padding_for_test(f.layer, 300);
    std::string data(c.len, 'd');
    ASSERT_EQ(f.layer->write(f.layer, u8(data), data.size()), static_cast<ssize_t>(c.len));
    // Salt, sealed header, padding, sealed request.
    size_t first = 16 + 23 + 300 + request("example.com", 443).size() + (c.frames == 1 ? c.len : 0) + 16;
    size_t total = f.inner->sent.size();
    EXPECT_EQ(total, first + (c.frames == 2 ? 23 + c.len + 16 : 0));  // no padding after the first frame
    Server s("secret");
    auto got = s.take(f.inner);
    ASSERT_EQ(got.size(), c.frames);
    EXPECT_EQ(got[0], request("example.com", 443) + (c.frames == 1 ? data : ""));
    if (c.frames == 2) {
      EXPECT_EQ(got[1], data);
    }
  }
}

TEST(Snell, LargeWriteIsCutIntoMaximalFrames) {
  Fixture f("10.0.0.1", 80, false);
  Server s("secret");
  EXPECT_EQ(payload_sizes_of_one_write(f, s, 40000, 'x'), (std::vector<size_t>{16383, 16383, 7234}));
}

// A MiB each way through the layer to an echo, with the inner layer refusing
// writes now and then and delivering the answer a byte at a time at frame edges.
TEST(Snell, MebibyteEachWayThroughAnEcho) {
  Fixture f("echo.test", 7, false);
  Server s("secret");
  std::string up(1 << 20, '\0');
  randombytes_buf(up.data(), up.size());
  const std::string head = request("echo.test", 7);
  std::string echoed_back = echo_payloads_through_layer(f, s, up, {30000, 7000}, [&](std::string& p) {
    ASSERT_EQ(p.substr(0, head.size()), head);
    p.replace(0, head.size(), 1, '\0');  // the server's answer: connected
  });
  EXPECT_TRUE(echoed_back == up);
}

TEST(Snell, ServerEndsAndRefuses) {
  struct Case {
    const char* name;
    std::vector<std::string> frames;  // "" is the empty end frame
    std::string data;
    const char* log;
  };
  const Case cases[] = {
      {"empty frame ends after the data", {std::string("\0hi", 3), "", "late"}, "hi", nullptr},
      {"refused with a text", {std::string("\x01\x00no route", 10)}, "", "[Snell] connect error => no route"},
      {"empty answer", {}, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Fixture f("example.com", 443, false);
    ASSERT_EQ(f.layer->start(f.layer), 0);
    Server s("secret");
    for (const std::string& p : c.frames) s.send(f.inner, p);
    if (c.frames.empty()) {
      // A payload frame carrying nothing cannot be built by the writer; use
      // an end frame right away, which must also end the stream.
      s.send(f.inner, "");
    }
    EXPECT_EQ(f.read_all(), c.data);
    EXPECT_EQ(f.last_read, -1);
    uint8_t b[8];
    EXPECT_EQ(f.layer->read(f.layer, b, sizeof b), -1);  // and stays ended
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

TEST(Snell, WrongKeyFailsTheHeader) {
  CapturedLog log;
  Fixture f("example.com", 443, false, "right");
  ASSERT_EQ(f.layer->start(f.layer), 0);
  Server s("wrong");
  s.send(f.inner, std::string("\0", 1));
  EXPECT_EQ(f.read_all(), "");
  EXPECT_EQ(f.last_read, -1);
  EXPECT_TRUE(log.contains("[Snell] error: header decrypt failed"));
}

TEST(Snell, UdpPacketsEachWay) {
  CapturedLog log;
  Fixture f("127.0.0.1", 53, true);
  ASSERT_EQ(f.layer->write(f.layer, u8("ping"), 4), 4);
  Server s("secret");
  auto got = s.take(f.inner);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], std::string("\x01\x06\x00", 3));
  EXPECT_EQ(got[1], std::string("\x01\x04\x00\x7f\x00\x00\x01\x00\x35ping", 13));
  s.send(f.inner, std::string("\0", 1));
  s.send(f.inner, std::string("\x04\x7f\x00\x00\x01\x00\x35pong", 11));
  s.send(f.inner, std::string("\x05\x7f\x00\x00\x01\x00\x35", 7));
  uint8_t buf[100];
  ASSERT_EQ(f.layer->read(f.layer, buf, sizeof buf), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "pong");
  EXPECT_EQ(f.layer->read(f.layer, buf, sizeof buf), -1);
  EXPECT_TRUE(log.contains("[Snell] error: invalid udp packet"));
  std::string big(16384, 'b');
  EXPECT_LT(f.layer->write(f.layer, u8(big), big.size()), 0);
}

TEST(Snell, BackPressureAndOwnership) {
  Fixture f("example.com", 443, false);
  f.inner->refuse_writes = true;
  std::string chunk(65536, 'q');
  int writes = 0;
  EXPECT_EQ(f.write_until_full(chunk, 100, &writes), 0);  // over the mark: not now, not fatal
  EXPECT_LT(writes, 100);
  f.inner->refuse_writes = false;
  EXPECT_EQ(f.layer->flush(f.layer), 0);
  EXPECT_EQ(f.layer->write(f.layer, u8(chunk), chunk.size()), 65536);
  f.layer->close(f.layer);
  f.layer = nullptr;
  EXPECT_EQ(f.closes, 1);

  EXPECT_TRUE(refusal_leaves_inner([](vc_stream_t* in) { return vc_snell_new(in, nullptr); }));
}

}  // namespace
