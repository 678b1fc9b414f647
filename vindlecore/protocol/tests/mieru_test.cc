// The Mieru layer over an in-memory inner layer, against a server built from
// the same segment codec, at a fixed clock.
#include <gtest/gtest.h>
#include <sodium.h>

#include <optional>
#include <string>
#include <vector>

#include "protocol/mieru.h"
#include "protocol/mieru_codec.h"
#include "testing/framed_peer.h"
#include "testing/layer_echo.h"

namespace {

using vc::mieru::Reader;
using vc::mieru::Writer;
using namespace vc::testing;

uint64_t fixed_clock() { return 1700000100; }

struct Segment {
  uint8_t type;
  std::string payload;
};

struct Server {
  explicit Server(const char* user, const char* pw) {
    uint8_t key[32];
    EXPECT_TRUE(vc::mieru::derive_key(user, pw, fixed_clock(), key));
    in.emplace(key);
    memcpy(key_, key, 32);
  }
  std::vector<Segment> take(MemoryLayer* inner, const char** error = nullptr) {
    std::vector<Segment> got;
    std::vector<uint8_t> p;
    feed_through(*in, inner->sent, [&](Reader& r) {
      uint8_t type = 0;
      Reader::Result res = r.next(&type, p);
      if (res == Reader::Result::segment) {
        got.push_back({type, std::string(p.begin(), p.end())});
        return Step::message;
      }
      if (res != Reader::Result::error) return Step::more;
      if (error != nullptr) *error = r.error();
      return Step::stop;
    });
    return got;
  }
  void send(MemoryLayer* inner, const std::string& payload) {
    std::vector<uint8_t> f;
    if (!out.started()) out.begin(key_, f);
    vc::mieru::SegmentFields fields;
    fields.seq = seq++;
    const char* why = "";
    ASSERT_TRUE(out.segment(fields, u8(payload), payload.size(), f, &why));
    inner->incoming.append(f.begin(), f.end());
  }
  std::optional<Reader> in;
  Writer out;
  uint8_t key_[32];
  uint32_t seq = 0;
};

const std::string kReply("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);

struct Fixture : LayerUnderTest {
  Fixture(const char* host, uint16_t port, bool datagram, const char* user = "user", const char* pw = "pass") {
    layer = vc::mieru::new_layer(inner->record(), user, pw, &fixed_clock);
    aim(&vc_mieru_set_target, host, port, datagram);
  }
};

// draft-irtf-cfrg-xchacha, the AEAD_XChaCha20_Poly1305 example.
TEST(MieruCodec, XChaCha20Poly1305DraftVector) {
  const std::string plain =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be "
      "it.";
  auto aad = unhex("50515253c0c1c2c3c4c5c6c7");
  auto key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto iv = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  std::vector<uint8_t> out(plain.size() + 16);
  unsigned long long n = 0;
  ASSERT_EQ(crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &n, u8(plain), plain.size(), aad.data(),
                                                       aad.size(), nullptr, iv.data(), key.data()),
            0);
  EXPECT_EQ(hex(out.data(), out.size()),
            "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c"
            "54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812"
            "f615c68b13b52ec0875924c1c7987947deafd8780acf49");
}

// Checked against Python's hashlib (sha256 and pbkdf2_hmac).
TEST(MieruCodec, TimeBasedKeyAtAFixedClock) {
  struct Case {
    const char* user;
    const char* want;
  };
  for (const Case& c : {Case{"user", "df91169e0448e6b602f116451ceb127a84b39aba26bb0adb2f87542cb237bab7"},
                        Case{"", "4e9736b92fc1768f2a21217ea284f9a4574b557e8c15e8b3848e27eda9e35deb"}}) {
    uint8_t key[32];
    ASSERT_TRUE(vc::mieru::derive_key(c.user, "pass", 1700000100, key));
    EXPECT_EQ(hex(key, 32), c.want) << c.user;
  }
}

TEST(Mieru, OpenSegmentCarriesTheSocksRequestThenDataSegments) {
  Fixture f("example.com", 443, false);
  std::string data(70000, 'm');
  ASSERT_EQ(f.layer->write(f.layer, u8(data), data.size()), 70000);
  Server s("user", "pass");
  auto got = s.take(f.inner);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].type, vc::mieru::kOpenSession);
  EXPECT_EQ(got[0].payload, std::string("\x05\x01\x00\x03\x0b" "example.com\x01\xbb", 18));
  EXPECT_EQ(got[1].payload.size(), 32768u);
  EXPECT_EQ(got[2].payload.size(), 32768u);
  EXPECT_EQ(got[3].payload.size(), 4464u);
  EXPECT_EQ(got[3].type, vc::mieru::kData);
}

TEST(Mieru, QueueOverTheMarkTakesNothing) {
  Fixture f("10.0.0.1", 80, false);
  f.inner->refuse_writes = true;
  std::string chunk(32768, 'q');
  EXPECT_EQ(f.write_until_full(chunk, 20), 0);
  size_t queued = static_cast<size_t>(f.layer->flush(f.layer));
  EXPECT_GT(queued, 131071u);
  EXPECT_EQ(f.layer->write(f.layer, u8(chunk), chunk.size()), 0);
  EXPECT_EQ(static_cast<size_t>(f.layer->flush(f.layer)), queued);  // nothing more queued
}

TEST(Mieru, ServerRepliesTable) {
  struct Case {
    const char* name;
    std::vector<std::string> payloads;
    std::string data;
    ssize_t last;
    const char* log;
  };
  const Case cases[] = {
      {"reply split over segments", {kReply.substr(0, 3), kReply.substr(3) + "hi", "there"}, "hithere", 0, nullptr},
      {"domain reply", {std::string("\x05\x00\x00\x03\x01x\x00\x01ok", 10)}, "ok", 0, nullptr},
      {"refused", {std::string("\x05\x05\x00\x01", 4)}, "", -1, "[MIERU] socks reply rep=5"},
      {"bad version", {std::string("\x04\x00", 2)}, "", -1, "[MIERU] error: bad socks reply"},
      {"bad atyp", {std::string("\x05\x00\x00\x02", 4)}, "", -1, "[MIERU] error: bad socks atyp"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedLog log;
    Fixture f("example.com", 443, false);
    ASSERT_EQ(f.layer->write(f.layer, nullptr, 0), 0);
    Server s("user", "pass");
    for (const std::string& p : c.payloads) s.send(f.inner, p);
    f.inner->read_step = 5;
    EXPECT_EQ(f.read_all(), c.data);
    EXPECT_EQ(f.last_read, c.last);
    if (c.log != nullptr) {
      EXPECT_TRUE(log.contains(c.log));
    }
  }
}

TEST(Mieru, WrongPasswordFailsTheMetadata) {
  CapturedLog log;
  Fixture f("example.com", 443, false, "user", "right");
  ASSERT_EQ(f.layer->write(f.layer, nullptr, 0), 0);
  Server s("user", "wrong");
  const char* error = "";
  EXPECT_TRUE(s.take(f.inner, &error).empty());
  EXPECT_STREQ(error, "metadata decrypt failed");
  s.send(f.inner, kReply);
  EXPECT_EQ(f.read_all(), "");
  EXPECT_EQ(f.last_read, -1);
  EXPECT_TRUE(log.contains("[MIERU] error: metadata decrypt failed"));
}

TEST(Mieru, MebibyteEachWayThroughAnEcho) {
  Fixture f("echo.test", 7, false);
  Server s("user", "pass");
  std::string up(1 << 20, '\0');
  randombytes_buf(up.data(), up.size());
  bool first = true;
  std::string back = echo_through_layer(f.layer, f.inner, up, {40000, 9000}, [&](int) {
    std::string echo;
    for (Segment& seg : s.take(f.inner)) {
      if (first) {
        first = false;
        echo = kReply;
        continue;
      }
      echo += seg.payload;
    }
    for (size_t i = 0; i < echo.size(); i += 32768) s.send(f.inner, echo.substr(i, 32768));
  });
  EXPECT_TRUE(back == up);
}

}  // namespace
