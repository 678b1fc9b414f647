#include "crypto/shadowsocks_cipher.h"

#include <gtest/gtest.h>
#include <openssl/cipher.h>
#include <openssl/digest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/base64.h"
#include "testing/fake_clock.h"

namespace {

using namespace vc::ss;
using Bytes = std::vector<std::uint8_t>;
using vindle::testing::FakeClock;

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

std::string base64Key(size_t n, unsigned seed) {
  Bytes k = randomBytes(n, seed);
  return vindle::base64Encode({reinterpret_cast<const char*>(k.data()), k.size()});
}

struct Peer {
  Method method;
  Key key;
};

Peer peerFor(std::string_view method_name) {
  auto m = findMethod(method_name);
  EXPECT_TRUE(m) << method_name;
  std::string password = m->is2022 ? base64Key(m->key_size, 9) : "test-password";
  auto key = deriveMasterKey(*m, password);
  EXPECT_TRUE(key) << method_name;
  return {*m, *key};
}

// Feeds bytes to a decoder in slices of the given size (0: all at once).
Error feed(StreamDecoder& d, const Bytes& in, Bytes& out, size_t slice) {
  if (slice == 0) return d.decode(in, out);
  for (size_t pos = 0; pos < in.size(); pos += slice) {
    Error e = d.decode({in.data() + pos, std::min(slice, in.size() - pos)}, out);
    if (e != Error::none) return e;
  }
  return Error::none;
}

const Address kTarget = Address::fromDomain("example.com", 443);

TEST(ShadowsocksMethod, LookupTable) {
  struct Case {
    const char* name;
    bool found;
    Cipher cipher;
    size_t key_size;
    bool is2022;
  } cases[] = {
      {"aes-128-gcm", true, Cipher::aes128gcm, 16, false},
      {"aes-192-gcm", true, Cipher::aes192gcm, 24, false},
      {"aes-256-gcm", true, Cipher::aes256gcm, 32, false},
      {"chacha20-ietf-poly1305", true, Cipher::chacha20poly1305, 32, false},
      {"chacha20-poly1305", true, Cipher::chacha20poly1305, 32, false},
      {"", true, Cipher::chacha20poly1305, 32, false},
      {"2022-blake3-aes-128-gcm", true, Cipher::aes128gcm, 16, true},
      {"blake3-aes-128-gcm", true, Cipher::aes128gcm, 16, true},
      {"2022-blake3-aes-256-gcm", true, Cipher::aes256gcm, 32, true},
      {"blake3-aes-256-gcm", true, Cipher::aes256gcm, 32, true},
      // Unknown or misspelt names are refused, never mapped to another cipher.
      {"aes-128-gcn", false, {}, 0, false},
      {"AES-128-GCM", false, {}, 0, false},
      {"2022-blake3-chacha20-poly1305", false, {}, 0, false},
      {"xchacha20-ietf-poly1305", false, {}, 0, false},
      {"rc4-md5", false, {}, 0, false},
  };
  for (const auto& c : cases) {
    auto m = findMethod(c.name);
    ASSERT_EQ(m.has_value(), c.found) << c.name;
    if (!m) continue;
    EXPECT_EQ(m->cipher, c.cipher) << c.name;
    EXPECT_EQ(m->key_size, c.key_size) << c.name;
    EXPECT_EQ(m->is2022, c.is2022) << c.name;
  }
}

TEST(ShadowsocksMethod, UnknownNameIsNamedInError) {
  std::string error;
  EXPECT_FALSE(findMethod("aes-128-gcn", &error));
  EXPECT_EQ(error, "unsupported method: aes-128-gcn");
  error.clear();
  EXPECT_EQ(findMethod("", &error)->name, "chacha20-ietf-poly1305");
  EXPECT_TRUE(error.empty());
}

TEST(ShadowsocksKey, ClassicMatchesBytesToKey) {
  for (auto name : {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    auto m = findMethod(name);
    auto key = deriveMasterKey(*m, "barfoo!");
    ASSERT_TRUE(key);
    std::uint8_t want[64], iv[16];
    const EVP_CIPHER* c = m->key_size == 16 ? EVP_aes_128_cbc() : m->key_size == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    ASSERT_GT(EVP_BytesToKey(c, EVP_md5(), nullptr, reinterpret_cast<const std::uint8_t*>("barfoo!"), 7, 1, want, iv), 0);
    EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), Bytes(want, want + m->key_size)) << name;
  }
  // MD5("password") is the whole 16-byte key.
  auto key = deriveMasterKey(*findMethod("aes-128-gcm"), "password");
  const Bytes md5 = {0x5f, 0x4d, 0xcc, 0x3b, 0x5a, 0xa7, 0x65, 0xd6, 0x1d, 0x83, 0x27, 0xde, 0xb8, 0x82, 0xcf, 0x99};
  EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), md5);
}

TEST(ShadowsocksKey, Base64KeysOf2022Methods) {
  const Bytes raw16 = randomBytes(16, 3);
  const std::string std16 = vindle::base64Encode({reinterpret_cast<const char*>(raw16.data()), 16});
  const std::string url16 = vindle::base64Encode({reinterpret_cast<const char*>(raw16.data()), 16},
                                                 vindle::Base64Alphabet::url, false);
  struct Case {
    const char* name;
    std::string method;
    std::string password;
    bool ok;
  } cases[] = {
      {"standard", "2022-blake3-aes-128-gcm", std16, true},
      {"url-safe unpadded", "2022-blake3-aes-128-gcm", url16, true},
      {"white space", "2022-blake3-aes-128-gcm", " " + std16.substr(0, 8) + "\n\t" + std16.substr(8) + "\r", true},
      {"32-byte key for 16-byte method", "2022-blake3-aes-128-gcm", base64Key(32, 4), false},
      {"16-byte key for 32-byte method", "2022-blake3-aes-256-gcm", std16, false},
      {"two keys", "2022-blake3-aes-128-gcm", std16 + ":" + std16, false},
      {"bad character", "2022-blake3-aes-128-gcm", "*" + std16, false},
      {"empty", "2022-blake3-aes-128-gcm", "", false},
  };
  for (const auto& c : cases) {
    auto key = deriveMasterKey(*findMethod(c.method), c.password);
    ASSERT_EQ(key.has_value(), c.ok) << c.name;
    if (key) {
      EXPECT_EQ(Bytes(key->bytes().begin(), key->bytes().end()), raw16) << c.name;
    }
  }
}

TEST(ShadowsocksAead, NonceIsLittleEndianCounter) {
  Aead aead;
  ASSERT_TRUE(aead.init(Cipher::aes128gcm, Key(Bytes(16, 1))));
  Bytes out;
  for (int i = 0; i < 257; ++i) ASSERT_TRUE(aead.seal(Bytes{1}, out));
  std::array<std::uint8_t, kNonceSize> want{};
  want[0] = 1;
  want[1] = 1;
  EXPECT_EQ(aead.nonce(), want);
  // A key of the wrong size for the cipher is refused.
  EXPECT_FALSE(aead.init(Cipher::aes256gcm, Key(Bytes(16, 1))));
  EXPECT_FALSE(aead.seal(Bytes{1}, out));
}

TEST(ShadowsocksAddress, EncodeDecodeTable) {
  struct Case {
    const char* name;
    Address address;
    size_t size;
  } cases[] = {
      {"ipv4", Address::fromIPv4({127, 0, 0, 1}, 8080), 7},
      {"ipv6", Address::fromIPv6({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 53), 19},
      {"domain", Address::fromDomain("example.com", 443), 15},
      {"domain 255", Address::fromDomain(std::string(255, 'a'), 1), 259},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(encodeAddress(c.address, out)) << c.name;
    ASSERT_EQ(out.size(), c.size) << c.name;
    Address back;
    EXPECT_EQ(decodeAddress(out, back), c.size) << c.name;
    EXPECT_EQ(back, c.address) << c.name;
    // Every truncation is refused.
    for (size_t n = 0; n < out.size(); ++n) EXPECT_EQ(decodeAddress({out.data(), n}, back), 0u) << c.name << n;
  }
  Bytes out;
  EXPECT_FALSE(encodeAddress(Address::fromDomain(std::string(256, 'a'), 1), out));
  EXPECT_FALSE(encodeAddress(Address::fromDomain("", 1), out));
  Address back;
  const Bytes unknown_type = {2, 1, 2, 3, 4, 0, 80};
  EXPECT_EQ(decodeAddress(unknown_type, back), 0u);
}

const char* const kAllMethods[] = {"aes-128-gcm", "aes-192-gcm", "aes-256-gcm", "chacha20-ietf-poly1305",
                                   "2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm"};

// Client request and server response through both codecs, in several split sizes.
// A client's request to kTarget carrying first, then second.
Bytes sealed_request(StreamEncoder& request, const Bytes& first, const Bytes& second) {
  request.setTarget(kTarget);
  Bytes wire;
  EXPECT_EQ(request.encode(first, wire), Error::none);
  EXPECT_EQ(request.encode(second, wire), Error::none);
  return wire;
}

TEST(ShadowsocksStream, RoundTripEveryMethodAndSplit) {
  FakeClock clock;
  for (auto name : kAllMethods) {
    Peer p = peerFor(name);
    for (size_t slice : {0u, 1u, 7u, 18u, 4096u}) {
      SCOPED_TRACE(std::string(name) + " slice " + std::to_string(slice));
      StreamEncoder request(p.method, p.key, Side::client, clock);
      const Bytes first = randomBytes(100, 1), second = randomBytes(70000, 2);
      const Bytes wire = sealed_request(request, first, second);

      StreamDecoder server_in(p.method, p.key, Side::server, clock);
      Bytes got;
      ASSERT_EQ(feed(server_in, wire, got, slice), Error::none);
      ASSERT_TRUE(server_in.target());
      EXPECT_EQ(*server_in.target(), kTarget);
      Bytes want = first;
      want.insert(want.end(), second.begin(), second.end());
      EXPECT_EQ(got, want);
      EXPECT_EQ(server_in.buffered(), 0u);

      StreamEncoder response(p.method, p.key, Side::server, clock);
      response.setRequestSalt(server_in.salt());
      Bytes back;
      ASSERT_EQ(response.encode({}, back), Error::none);
      EXPECT_TRUE(back.empty());
      ASSERT_EQ(response.encode(second, back), Error::none);
      StreamDecoder client_in(p.method, p.key, Side::client, clock);
      client_in.setRequestSalt(request.salt());
      Bytes reply;
      ASSERT_EQ(feed(client_in, back, reply, slice), Error::none);
      EXPECT_EQ(reply, second);
    }
  }
}

// Payload opened into a reader's own buffer: chunks go there while they fit
// whole, then everything after them to the held bytes, in order.
TEST(ShadowsocksStream, PayloadOpensIntoTheReadersRoomInOrder) {
  FakeClock clock;
  auto opened = [](StreamDecoder& d, const Bytes& wire, size_t room) {
    Bytes mine(room), held;
    PlainOut out{mine, 0, &held};
    EXPECT_EQ(d.decode(wire, out), Error::none);
    Bytes got(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(out.filled));
    got.insert(got.end(), held.begin(), held.end());
    return got;
  };
  for (auto name : kAllMethods) {
    Peer p = peerFor(name);
    // Rooms: smaller than the first chunk, the first chunk, a little more,
    // room left for a later shorter chunk after a longer one did not fit,
    // everything.
    for (size_t room : {size_t{99}, size_t{100}, size_t{20000}, size_t{25000}, size_t{200000}}) {
      SCOPED_TRACE(std::string(name) + " room " + std::to_string(room));
      StreamEncoder request(p.method, p.key, Side::client, clock);
      const Bytes first = randomBytes(100, 1), second = randomBytes(40000, 2);
      const Bytes wire = sealed_request(request, first, second);
      StreamDecoder server_in(p.method, p.key, Side::server, clock);
      Bytes want = first;
      want.insert(want.end(), second.begin(), second.end());
      EXPECT_EQ(opened(server_in, wire, room), want);
      ASSERT_TRUE(server_in.target());
      EXPECT_EQ(*server_in.target(), kTarget);

      StreamEncoder response(p.method, p.key, Side::server, clock);
      response.setRequestSalt(server_in.salt());
      Bytes back;
      ASSERT_EQ(response.encode(second, back), Error::none);
      StreamDecoder client_in(p.method, p.key, Side::client, clock);
      client_in.setRequestSalt(request.salt());
      EXPECT_EQ(opened(client_in, back, room), second);
    }
  }
}

TEST(ShadowsocksStream, StartSendsHeaderOnly) {
  FakeClock clock;
  Bytes address;
  ASSERT_TRUE(encodeAddress(kTarget, address));
  {
    Peer p = peerFor("aes-128-gcm");
    StreamEncoder e(p.method, p.key, Side::client, clock);
    e.setTarget(kTarget);
    Bytes wire;
    ASSERT_EQ(e.encode({}, wire), Error::none);
    EXPECT_EQ(wire.size(), 16 + 18 + address.size() + 16);
  }
  Peer p = peerFor("2022-blake3-aes-256-gcm");
  std::set<size_t> paddings;
  for (int i = 0; i < 200; ++i) {
    StreamEncoder e(p.method, p.key, Side::client, clock);
    e.setTarget(kTarget);
    Bytes wire;
    ASSERT_EQ(e.encode({}, wire), Error::none);
    size_t fixed = 32 + 11 + 16;
    ASSERT_GT(wire.size(), fixed + address.size() + 2 + 16);
    size_t padding = wire.size() - fixed - address.size() - 2 - 16;
    ASSERT_GE(padding, 1u);
    ASSERT_LE(padding, 16u);
    paddings.insert(padding);
    StreamDecoder d(p.method, p.key, Side::server, clock);
    Bytes got;
    ASSERT_EQ(d.decode(wire, got), Error::none);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(d.target(), kTarget);
  }
  EXPECT_GT(paddings.size(), 4u);
}

TEST(ShadowsocksStream, ChunkSizesOfLargeWrite) {
  FakeClock clock;
  struct Case {
    const char* method;
    size_t salt;
    size_t expected_size;
  } cases[] = {
      {"aes-128-gcm", 16, 3 * 34 + 40000},             // 16383 + 16383 + 7234
      {"2022-blake3-aes-128-gcm", 16, 34 + 40000},     // one chunk
  };
  for (const auto& c : cases) {
    Peer p = peerFor(c.method);
    StreamEncoder e(p.method, p.key, Side::client, clock);
    e.setTarget(kTarget);
    Bytes wire;
    ASSERT_EQ(e.encode({}, wire), Error::none);
    size_t header = wire.size();
    ASSERT_EQ(e.encode(randomBytes(40000, 5), wire), Error::none);
    EXPECT_EQ(wire.size() - header, c.expected_size) << c.method;
  }
}

// Builds a response by hand: salt, then one chunk whose length block says `length`.
Bytes handmadeResponse(const Peer& p, size_t length, FakeClock& clock, const Bytes& request_salt) {
  Bytes wire = randomBytes(p.method.key_size, 11);
  auto subkey = deriveSubkey(p.method, p.key, wire);
  Aead aead;
  EXPECT_TRUE(aead.init(p.method.cipher, *subkey));
  if (p.method.is2022) {
    Bytes fixed = {1};
    auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count());
    for (int i = 7; i >= 0; --i) fixed.push_back(static_cast<std::uint8_t>(now >> (8 * i)));
    fixed.insert(fixed.end(), request_salt.begin(), request_salt.end());
    fixed.push_back(0);
    fixed.push_back(1);
    aead.seal(fixed, wire);
    aead.seal(Bytes{'x'}, wire);
  }
  Bytes len = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  aead.seal(len, wire);
  aead.seal(Bytes(length, 'y'), wire);
  return wire;
}

TEST(ShadowsocksStream, ResponseChunkLengthLimits) {
  FakeClock clock;
  const Bytes salt = randomBytes(16, 12);
  struct Case {
    const char* method;
    size_t length;
    Error expect;
  } cases[] = {
      {"aes-128-gcm", 16383, Error::none},
      {"aes-128-gcm", 16384, Error::invalidPayloadLength},
      {"aes-128-gcm", 0, Error::invalidPayloadLength},
      {"2022-blake3-aes-128-gcm", 16384, Error::none},
      {"2022-blake3-aes-128-gcm", 65535, Error::none},
      {"2022-blake3-aes-128-gcm", 0, Error::invalidPayloadLength},
  };
  for (const auto& c : cases) {
    Peer p = peerFor(c.method);
    StreamDecoder d(p.method, p.key, Side::client, clock);
    d.setRequestSalt(salt);
    Bytes out;
    EXPECT_EQ(d.decode(handmadeResponse(p, c.length, clock, salt), out), c.expect) << c.method << " " << c.length;
  }
}

TEST(ShadowsocksStream, TimestampWindowBothDirections) {
  Peer p = peerFor("2022-blake3-aes-128-gcm");
  struct Case {
    int offset;
    bool accepted;
  } cases[] = {{0, true}, {30, true}, {-30, true}, {31, false}, {-31, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    FakeClock client_clock, server_clock;
    server_clock.advance(std::chrono::seconds(c.offset));
    StreamEncoder request(p.method, p.key, Side::client, client_clock);
    request.setTarget(kTarget);
    Bytes wire, got;
    ASSERT_EQ(request.encode(Bytes{'h', 'i'}, wire), Error::none);
    StreamDecoder server_in(p.method, p.key, Side::server, server_clock);
    EXPECT_EQ(server_in.decode(wire, got), c.accepted ? Error::none : Error::invalidSs2022RequestHeader);

    StreamEncoder response(p.method, p.key, Side::server, server_clock);
    response.setRequestSalt(request.salt());
    Bytes back, reply;
    ASSERT_EQ(response.encode(Bytes{'o', 'k'}, back), Error::none);
    StreamDecoder client_in(p.method, p.key, Side::client, client_clock);
    client_in.setRequestSalt(request.salt());
    EXPECT_EQ(client_in.decode(back, reply), c.accepted ? Error::none : Error::invalidSs2022ResponseHeader);
  }
}

TEST(ShadowsocksStream, ResponseMustEchoRequestSalt) {
  FakeClock clock;
  Peer p = peerFor("2022-blake3-aes-256-gcm");
  StreamEncoder response(p.method, p.key, Side::server, clock);
  response.setRequestSalt(randomBytes(32, 1));
  Bytes back, reply;
  ASSERT_EQ(response.encode(Bytes{'o', 'k'}, back), Error::none);
  StreamDecoder client_in(p.method, p.key, Side::client, clock);
  client_in.setRequestSalt(randomBytes(32, 2));
  EXPECT_EQ(client_in.decode(back, reply), Error::invalidSs2022ResponseHeader);
}

TEST(ShadowsocksStream, TamperedOrForeignBytesFailAndStayFailed) {
  FakeClock clock;
  for (auto name : kAllMethods) {
    Peer p = peerFor(name);
    StreamEncoder e(p.method, p.key, Side::server, clock);
    Bytes request_salt = randomBytes(p.method.key_size, 3);
    e.setRequestSalt(request_salt);
    Bytes wire;
    ASSERT_EQ(e.encode(randomBytes(300, 4), wire), Error::none);
    ASSERT_EQ(e.encode(randomBytes(300, 5), wire), Error::none);
    // Flip one bit in each region: first unit after the salt, a later length, a later payload.
    for (size_t at : {p.method.key_size + 1, wire.size() - 300 - 16 - 18 + 1, wire.size() - 5}) {
      Bytes bad = wire;
      bad[at] ^= 0x01;
      StreamDecoder d(p.method, p.key, Side::client, clock);
      d.setRequestSalt(request_salt);
      Bytes out;
      Error first = feed(d, bad, out, 1);
      EXPECT_NE(first, Error::none) << name << " at " << at;
      EXPECT_EQ(d.decode(Bytes{1, 2, 3}, out), first) << name;
    }
    // Another password cannot open it.
    auto other = deriveMasterKey(p.method, p.method.is2022 ? base64Key(p.method.key_size, 77) : "other");
    StreamDecoder d(p.method, *other, Side::client, clock);
    d.setRequestSalt(request_salt);
    Bytes out;
    EXPECT_NE(d.decode(wire, out), Error::none) << name;
    EXPECT_TRUE(out.empty());
  }
}

TEST(ShadowsocksStream, ClassicRequestWithBadAddressIsRefused) {
  FakeClock clock;
  Peer p = peerFor("aes-256-gcm");
  Bytes wire = randomBytes(32, 13);
  auto subkey = deriveSubkey(p.method, p.key, wire);
  Aead aead;
  ASSERT_TRUE(aead.init(p.method.cipher, *subkey));
  const Bytes chunk = {9, 1, 2, 3, 4, 0, 80, 'x'};
  aead.seal(Bytes{0, static_cast<std::uint8_t>(chunk.size())}, wire);
  aead.seal(chunk, wire);
  StreamDecoder d(p.method, p.key, Side::server, clock);
  Bytes out;
  EXPECT_EQ(d.decode(wire, out), Error::invalidDestination);
  StreamEncoder e(p.method, p.key, Side::client, clock);
  e.setTarget(Address::fromDomain(std::string(256, 'a'), 80));
  EXPECT_EQ(e.encode({}, out), Error::invalidDestination);
}

// Bounded random input: decoders of every method and side either return an
// error or plaintext, never crash, and stay failed after an error.
TEST(ShadowsocksStream, RandomAndMutatedInputNeverCrashes) {
  FakeClock clock;
  std::mt19937 rng(2024);
  for (auto name : kAllMethods) {
    Peer p = peerFor(name);
    StreamEncoder e(p.method, p.key, Side::client, clock);
    e.setTarget(kTarget);
    Bytes valid;
    ASSERT_EQ(e.encode(randomBytes(500, 6), valid), Error::none);
    for (int round = 0; round < 300; ++round) {
      Bytes input = round % 2 ? randomBytes(rng() % 2000, rng()) : valid;
      if (round % 2 == 0)
        for (int k = 0; k < 3; ++k) input[rng() % input.size()] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      for (Side side : {Side::client, Side::server}) {
        StreamDecoder d(p.method, p.key, side, clock);
        d.setRequestSalt(randomBytes(p.method.key_size, 8));
        Bytes out;
        size_t pos = 0;
        while (pos < input.size()) {
          size_t n = std::min<size_t>(input.size() - pos, 1 + rng() % 64);
          if (d.decode({input.data() + pos, n}, out) != Error::none) break;
          pos += n;
        }
      }
    }
  }
}

TEST(ShadowsocksUdp, RoundTripEveryMethod) {
  FakeClock clock;
  for (auto name : kAllMethods) {
    SCOPED_TRACE(name);
    Peer p = peerFor(name);
    UdpCodec client(p.method, p.key, Side::client, clock);
    UdpCodec server(p.method, p.key, Side::server, clock);
    const Address dest = Address::fromIPv4({10, 0, 0, 1}, 53);
    for (size_t size : {0u, 1u, 1400u}) {
      Bytes payload = randomBytes(size, 21), packet, got;
      ASSERT_EQ(client.seal(dest, payload, packet), Error::none);
      Address where;
      ASSERT_EQ(server.open(packet, where, got), Error::none);
      EXPECT_EQ(where, dest);
      EXPECT_EQ(got, payload);
      ASSERT_EQ(server.seal(dest, payload, packet), Error::none);
      ASSERT_EQ(client.open(packet, where, got), Error::none);
      EXPECT_EQ(where, dest);
      EXPECT_EQ(got, payload);
    }
  }
}

TEST(ShadowsocksUdp, ClassicPacketLayout) {
  FakeClock clock;
  Peer p = peerFor("aes-128-gcm");
  UdpCodec client(p.method, p.key, Side::client, clock);
  Bytes packet;
  ASSERT_EQ(client.seal(Address::fromIPv4({127, 0, 0, 1}, 7), Bytes(10, 'a'), packet), Error::none);
  // salt, AEAD(address + payload) with nonce 0.
  ASSERT_EQ(packet.size(), 16 + 7 + 10 + 16u);
  auto subkey = deriveSubkey(p.method, p.key, {packet.data(), 16});
  Aead aead;
  ASSERT_TRUE(aead.init(p.method.cipher, *subkey));
  Bytes plain;
  ASSERT_TRUE(aead.open({packet.data() + 16, packet.size() - 16}, plain));
  EXPECT_EQ(plain, (Bytes{1, 127, 0, 0, 1, 0, 7, 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a', 'a'}));
}

TEST(ShadowsocksUdp, Ss2022RefusesReplayStaleAndForeignPackets) {
  Peer p = peerFor("2022-blake3-aes-128-gcm");
  FakeClock clock;
  UdpCodec client(p.method, p.key, Side::client, clock);
  UdpCodec server(p.method, p.key, Side::server, clock);
  const Address dest = Address::fromDomain("example.org", 53);
  Bytes packet, got;
  Address where;
  ASSERT_EQ(client.seal(dest, Bytes{1, 2, 3}, packet), Error::none);
  ASSERT_EQ(server.open(packet, where, got), Error::none);
  Bytes reply1, reply2;
  ASSERT_EQ(server.seal(dest, Bytes{4}, reply1), Error::none);
  ASSERT_EQ(server.seal(dest, Bytes{5}, reply2), Error::none);
  ASSERT_EQ(client.open(reply2, where, got), Error::none);
  ASSERT_EQ(client.open(reply1, where, got), Error::none);  // reordered is fine
  EXPECT_EQ(client.open(reply1, where, got), Error::replayedPacket);
  // A reply meant for another client session is refused.
  UdpCodec other(p.method, p.key, Side::client, clock);
  EXPECT_EQ(other.open(reply2, where, got), Error::invalidPacket);
  // A reply stamped 31 s away is refused, 30 s accepted.
  for (int offset : {30, 31}) {
    FakeClock late;
    late.advance(std::chrono::seconds(offset));
    UdpCodec client2(p.method, p.key, Side::client, clock);
    UdpCodec server2(p.method, p.key, Side::server, late);
    ASSERT_EQ(client2.seal(dest, Bytes{1}, packet), Error::none);
    EXPECT_EQ(server2.open(packet, where, got), offset == 30 ? Error::none : Error::invalidPacket);
  }
  // A server answers nobody before it heard from a client.
  UdpCodec fresh(p.method, p.key, Side::server, clock);
  EXPECT_NE(fresh.seal(dest, Bytes{1}, packet), Error::none);
}

TEST(ShadowsocksUdp, ShortOrRandomPacketsAreRefused) {
  FakeClock clock;
  std::mt19937 rng(5);
  for (auto name : kAllMethods) {
    Peer p = peerFor(name);
    UdpCodec codec(p.method, p.key, Side::client, clock);
    Address where;
    Bytes got;
    for (int i = 0; i < 200; ++i) {
      Bytes junk = randomBytes(rng() % 200, rng());
      EXPECT_NE(codec.open(junk, where, got), Error::none) << name;
    }
    EXPECT_EQ(codec.seal(where, Bytes(kMaxUdpPacket + 1, 0), got), Error::packetTooLarge);
  }
}

}  // namespace
