// The VMess layer over an in-memory inner layer.
#include <gtest/gtest.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "testing/framed_peer.h"
#include "testing/memory_layer.h"
#include "protocol/vmess.h"
#include "protocol/vmess_codec.h"

namespace {

using vc::testing::MemoryLayer;
using vc::testing::u8;

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

// The layer with `security` (null: the default), aimed at host:port.
struct Fixture : vc::testing::LayerUnderTest {
  Fixture(const char* security, const char* host, uint16_t port, bool datagram) {
    layer = vc_vmess_new(inner->record(), kId, security);
    aim(&vc_vmess_set_target, host, port, datagram);
  }
};

// The chunk lengths after a request header of header_len bytes.
std::vector<size_t> chunk_lengths(const std::string& sent, size_t header_len) {
  std::vector<size_t> out;
  for (size_t at = header_len; at + 2 <= sent.size();) {
    size_t len = (static_cast<uint8_t>(sent[at]) << 8) | static_cast<uint8_t>(sent[at + 1]);
    out.push_back(len);
    at += 2 + len;
  }
  return out;
}

TEST(Vmess, ChecksumMatchesItsCheckValue) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(vc::vmess::crc32(digits, 9), 0xCBF43926u);
}

TEST(Vmess, KdfNestsHmacSha256) {
  auto hmac = [](const std::string& key, const std::string& msg) {
    uint8_t out[32];
    unsigned len = 0;
    HMAC(EVP_sha256(), key.data(), key.size(), reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), out, &len);
    return std::string(reinterpret_cast<char*>(out), len);
  };
  EXPECT_EQ(vc::vmess::kdf("abc", {}), hmac("VMess AEAD KDF", "abc"));
  // One path element: HMAC keyed with "x" whose hash is the level below.
  std::string k(64, '\0');
  k[0] = 'x';
  std::string ipad(64, '\0'), opad(64, '\0');
  for (size_t i = 0; i < 64; ++i) {
    ipad[i] = static_cast<char>(k[i] ^ 0x36);
    opad[i] = static_cast<char>(k[i] ^ 0x5c);
  }
  auto inner = [&](const std::string& m) { return hmac("VMess AEAD KDF", m); };
  EXPECT_EQ(vc::vmess::kdf("abc", {"x"}), inner(opad + inner(ipad + "abc")));
}

TEST(Vmess, MalformedUserIdIsRefused) {
  for (const char* text : {"b831381d-6324-4d53-ad4f", "zz31381d-6324-4d53-ad4f-8cda48b30811", ""}) {
    auto* inner = new MemoryLayer();
    EXPECT_EQ(vc_vmess_new(inner->record(), text, nullptr), nullptr) << text;
    inner->record()->close(inner->record());
  }
}

TEST(Vmess, LargeWriteIsCutIntoChunksAtTheLimit) {
  Fixture f("aes-128-gcm", "1.2.3.4", 80, false);
  std::string data(40000, 'q');
  ASSERT_EQ(f.layer->write(f.layer, u8(data), data.size()), 40000);
  // id 16, sealed length 18, nonce 8, sealed header (49 + 16).
  EXPECT_EQ(chunk_lengths(f.inner->sent, 16 + 18 + 8 + 65), (std::vector<size_t>{16384, 16384, 7280}));
}

TEST(Vmess, MuxHeaderEndsAfterTheCommand) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_vmess_new(inner->record(), kId, nullptr);
  vc_vmess_set_mux(s);
  ASSERT_EQ(s->start(s), 0);
  EXPECT_EQ(inner->sent.size(), 16 + 18 + 8 + (38 + 4 + 16u));
  s->close(s);
}

TEST(Vmess, UdpDatagramIsOneChunkWithoutAPrefix) {
  Fixture f("chacha20-poly1305", "10.0.0.2", 53, true);
  std::string dgram(100, 'd');
  ASSERT_EQ(f.layer->write(f.layer, u8(dgram), dgram.size()), 100);
  EXPECT_EQ(chunk_lengths(f.inner->sent, 16 + 18 + 8 + 65), (std::vector<size_t>{116}));
  std::string big(16369, 'b');
  EXPECT_EQ(f.layer->write(f.layer, u8(big), big.size()), -6);
}

TEST(Vmess, WriteWaitsWhileTooMuchIsQueued) {
  Fixture f(nullptr, "1.2.3.4", 80, false);
  f.inner->refuse_writes = true;
  std::string data(140000, 'q');
  ASSERT_EQ(f.layer->write(f.layer, u8(data), data.size()), 140000);
  EXPECT_EQ(f.layer->write(f.layer, u8(data), 10), 0);
}

// A response header sealed with keys other than the reader's.
std::vector<uint8_t> open_keys_wire() {
  uint8_t key[16] = {9}, iv[16] = {8};
  vc::vmess::ResponseSealer other(vc::vmess::response_keys(key, iv, 0x5a, false));
  std::vector<uint8_t> wire;
  other.header(4, wire);
  return wire;
}

vc::vmess::ResponseKeys test_keys(bool chacha, uint8_t v = 0x5a) {
  uint8_t key[16], iv[16];
  for (int i = 0; i < 16; ++i) {
    key[i] = static_cast<uint8_t>(i * 7 + 1);
    iv[i] = static_cast<uint8_t>(200 - i);
  }
  return vc::vmess::response_keys(key, iv, v, chacha);
}

struct Opened {
  int headers = 0;
  std::string plain;
  vc::vmess::ResponseReader::Error error = vc::vmess::ResponseReader::Error::none;
};

// Feeds a response to a fresh reader `step` bytes at a time, with `room`
// bytes of the caller's own for chunks to open into (none when 0).
Opened open_response(const vc::vmess::ResponseKeys& keys, const std::vector<uint8_t>& wire, size_t step,
                     size_t room = 0) {
  vc::vmess::ResponseReader reader(keys);
  Opened o;
  std::vector<uint8_t> mine(room);
  for (size_t at = 0; at < wire.size();) {
    size_t n = std::min(step, wire.size() - at);
    size_t used = 0;
    auto r = reader.feed(wire.data() + at, n, &used, room > 0 ? mine.data() : nullptr, room);
    at += used;
    if (r == vc::vmess::ResponseReader::Result::header) ++o.headers;
    if (r == vc::vmess::ResponseReader::Result::chunk) {
      // A chunk opens in the caller's room exactly when it fits there.
      EXPECT_EQ(reader.plain() == mine.data(), room > 0 && reader.plain_size() <= room) << reader.plain_size();
      o.plain.append(reinterpret_cast<const char*>(reader.plain()), reader.plain_size());
    }
    if (r == vc::vmess::ResponseReader::Result::failed) {
      o.error = reader.error();
      break;
    }
  }
  return o;
}

TEST(VmessResponse, ReaderOpensWhatAServerSealsAtAnySplit) {
  for (bool chacha : {false, true}) {
    vc::vmess::ResponseKeys keys = test_keys(chacha);
    vc::vmess::ResponseSealer server(keys);
    std::vector<uint8_t> wire;
    ASSERT_TRUE(server.header(4, wire));
    std::string first(100, 'x'), largest(16368, 'y');
    for (size_t i = 0; i < largest.size(); ++i) largest[i] = static_cast<char>(i * 31 + i / 251);
    ASSERT_TRUE(server.chunk(reinterpret_cast<const uint8_t*>(first.data()), first.size(), wire));
    ASSERT_TRUE(server.chunk(nullptr, 0, wire));  // an empty chunk carries nothing
    ASSERT_TRUE(server.chunk(reinterpret_cast<const uint8_t*>(largest.data()), largest.size(), wire));
    // Rooms: none, too small for any chunk, one chunk only, every chunk.
    for (size_t room : {size_t{0}, size_t{99}, size_t{100}, size_t{16368}}) {
      for (size_t step : {size_t{1}, size_t{17}, wire.size()}) {
        Opened o = open_response(keys, wire, step, room);
        EXPECT_EQ(o.error, vc::vmess::ResponseReader::Error::none) << chacha << " step " << step << " room " << room;
        EXPECT_EQ(o.headers, 1) << chacha << " step " << step << " room " << room;
        EXPECT_TRUE(o.plain == first + largest) << chacha << " step " << step << " room " << room;
      }
    }
  }
}

TEST(VmessResponse, EachBadResponseFailsWithItsReason) {
  using E = vc::vmess::ResponseReader::Error;
  vc::vmess::ResponseKeys keys = test_keys(false);
  auto sealed = [&](size_t header_len, int v, const std::string& chunk) {
    vc::vmess::ResponseSealer server(keys);
    std::vector<uint8_t> wire;
    server.header(header_len, wire, v);
    if (!chunk.empty()) server.chunk(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), wire);
    return wire;
  };
  auto with = [](std::vector<uint8_t> w, std::initializer_list<uint8_t> tail) {
    w.insert(w.end(), tail);
    return w;
  };
  auto flipped = [](std::vector<uint8_t> w, size_t at) {
    w[at] ^= 1;
    return w;
  };
  std::vector<uint8_t> good = sealed(4, -1, "data");
  struct Case {
    const char* name;
    std::vector<uint8_t> wire;
    E error;
  } cases[] = {
      {"length sealed with other keys", open_keys_wire(), E::length_open},
      {"header length 3", sealed(3, -1, ""), E::length_invalid},
      {"header length 129", sealed(129, -1, ""), E::length_invalid},
      {"header sealed for another v", sealed(4, 0x5b, ""), E::header_mismatch},
      {"header tampered", flipped(good, 20), E::header_open},
      {"chunk length 15", with(sealed(4, -1, ""), {0x00, 0x0f}), E::chunk_length},
      {"chunk length 16385", with(sealed(4, -1, ""), {0x40, 0x01}), E::chunk_length},
      {"chunk tampered", flipped(good, good.size() - 1), E::chunk_open},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(open_response(keys, c.wire, 1).error, c.error) << c.name;
    EXPECT_EQ(open_response(keys, c.wire, c.wire.size()).error, c.error) << c.name;
  }
}

}  // namespace
