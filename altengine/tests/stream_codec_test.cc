// Wire forms of the Trojan, VLESS and VMess backends: golden bytes, the
// VMess key derivation and header sealing, chunk framing, and the ends that
// stop a flow (a tampered chunk, a counter about to wrap).

#include <gtest/gtest.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <optional>
#include <string>

#include "common/fnv.h"
#include "protocol/user_id.h"
#include "support/hex.h"
#include "protocol/vless_codec.h"
#include "protocol/vmess_codec.h"
#include "server_transport.h"
#include "trojan_backend.h"
#include "vless_backend.h"
#include "vmess_backend.h"

namespace vc::alt {
namespace {

constexpr char kUuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

Bytes hex(const std::string& h) {
  std::string bytes = vindle::hexDecode(h).value_or("");
  EXPECT_EQ(bytes.size() * 2, h.size()) << "not a hex vector: " << h;
  return Bytes(bytes.begin(), bytes.end());
}

std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TrojanRequest, IPv4TargetIsSixtyEightBytes) {
  auto r = trojan_request("pw", "192.0.2.1", 443);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 68u);
  std::uint8_t d[SHA224_DIGEST_LENGTH];
  SHA224(reinterpret_cast<const std::uint8_t*>("pw"), 2, d);
  char h[3];
  std::string expected_hash;
  for (auto b : d) {
    snprintf(h, sizeof h, "%02x", b);
    expected_hash += h;
  }
  EXPECT_EQ(std::string(r->begin(), r->begin() + 56), expected_hash);
  EXPECT_EQ(Bytes(r->begin() + 56, r->end()), hex("0d0a" "01" "01c0000201" "01bb" "0d0a"));
  // A name: 56 + 2 + 1 + 2 + n + 2 + 2; three numbers are a name too.
  EXPECT_EQ(trojan_request("pw", "1.2.3", 80)->size(), 56u + 2 + 1 + 2 + 5 + 2 + 2);
  EXPECT_FALSE(trojan_request("pw", std::string(256, 'a'), 80)) << "a name over 255 bytes is refused, never cut";
}

TEST(VlessRequest, HeaderSizesAndBytes) {
  std::uint8_t id[16];
  ASSERT_TRUE(parse_user_id(kUuid, id));
  Bytes prefix{0x00};
  prefix.insert(prefix.end(), id, id + 16);
  prefix.push_back(0x00);
  prefix.push_back(0x01);
  struct Case {
    const char* name;
    std::string host;
    std::uint16_t port;
    std::string tail;  // after version, id, addons length and command
  };
  const Case cases[] = {
      {"IPv4", "192.0.2.1", 443, "01bb" "01" "c0000201"},
      {"DomainOfElevenLetters", "abcdefghijk", 80, "0050" "02" "0b" "6162636465666768696a6b"},
      {"IPv6", "2001:db8::1", 443, "01bb" "03" "20010db8000000000000000000000001"},
  };
  for (const auto& c : cases) {
    auto r = vless_request(kUuid, c.host, c.port);
    ASSERT_TRUE(r) << c.name;
    Bytes expected = prefix;
    Bytes tail = hex(c.tail);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(*r, expected) << c.name;
  }
  EXPECT_EQ(vless_request(kUuid, "192.0.2.1", 1)->size(), 26u);
  EXPECT_EQ(vless_request(kUuid, "abcdefghijk", 1)->size(), 34u);
  EXPECT_EQ(vless_request(kUuid, "2001:db8::1", 1)->size(), 38u);
  EXPECT_FALSE(vless_request("b831381d-6324", "192.0.2.1", 1)) << "a short UUID never becomes zero bytes";
  EXPECT_FALSE(vless_request(kUuid, std::string(300, 'a'), 1));
}

TEST(VlessResponse, HeaderStrippedAcrossSingleByteReads) {
  vc::vless::ResponseStripper stripper;
  std::string got;
  for (char c : std::string("\x00\x03xyz", 5) + "payload") {
    Bytes rest = stripper.strip(span_of(std::string(1, c)));
    got.append(rest.begin(), rest.end());
  }
  EXPECT_EQ(got, "payload");
}

TEST(VmessAead, KdfCommandKeyAndChecksum) {
  // The empty path is HMAC-SHA-256 keyed with the root text.
  std::uint8_t mac[32];
  unsigned len = 0;
  HMAC(EVP_sha256(), "VMess AEAD KDF", 14, reinterpret_cast<const std::uint8_t*>("key"), 3, mac, &len);
  EXPECT_EQ(vmess::kdf("key", {}), std::string(reinterpret_cast<char*>(mac), 32));
  // A path element over 64 bytes stands for its digest one level down.
  std::string long_label(100, 'L');
  EXPECT_EQ(vmess::kdf("key", {long_label}), vmess::kdf("key", {vmess::kdf(long_label, {})}));

  std::uint8_t a[16], b[16], c[16], ka[16], kb[16], kc[16];
  ASSERT_TRUE(parse_user_id(kUuid, a));
  ASSERT_TRUE(parse_user_id("B831381D63244D53AD4F8CDA48B30811", b));
  ASSERT_TRUE(parse_user_id("b831381d63244d53ad4f8cda48b30811", c));
  vmess::command_key(a, ka);
  vmess::command_key(b, kb);
  vmess::command_key(c, kc);
  EXPECT_EQ(Bytes(ka, ka + 16), Bytes(kb, kb + 16));
  EXPECT_EQ(Bytes(ka, ka + 16), Bytes(kc, kc + 16));

  EXPECT_EQ(vmess::crc32(nullptr, 0), 0u);
  EXPECT_EQ(vmess::crc32(reinterpret_cast<const std::uint8_t*>("123456789"), 9), 0xcbf43926u);
}

TEST(VmessAead, SealedHeaderAndEmptyChunkSizes) {
  std::uint8_t cmd[16] = {1};
  for (std::size_t n : {49u, 60u, 300u}) {
    Bytes header(n, 0x5a), sealed;
    ASSERT_TRUE(vmess::seal_request_header(cmd, header.data(), n, 1700000000, sealed));
    EXPECT_EQ(sealed.size(), 16 + 18 + 8 + (n + 16));
  }
  std::uint8_t key[16] = {2}, iv[16] = {3};
  vmess::ChunkSealer sealer(false, key, iv);
  Bytes chunk;
  ASSERT_TRUE(sealer.seal(nullptr, 0, chunk));
  ASSERT_EQ(chunk.size(), 18u);
  EXPECT_EQ(chunk[0], 0x00);
  EXPECT_EQ(chunk[1], 0x10);
}

TEST(VmessAead, RequestHeaderLayout) {
  vmess::RequestFields f{};
  std::uint8_t address[] = {0x01, 0xbb, 0x01, 192, 0, 2, 1};
  std::uint8_t pad[7] = {};
  f.command = 1;
  f.address = address;
  f.address_len = sizeof address;
  f.padding = pad;
  f.padding_len = sizeof pad;
  std::uint8_t out[vmess::kMaxRequestHeader];
  std::size_t n = vmess::build_request_header(f, out);
  EXPECT_EQ(n, 1u + 16 + 16 + 1 + 1 + 1 + 1 + 1 + 2 + 1 + 4 + 7 + 4);
  EXPECT_EQ(out[35], 0x73) << "padding length 7 in the high nibble, AES-128-GCM (3) in the low";
  std::uint32_t h = vc::fnv1a32(out, n - 4);
  EXPECT_EQ(out[n - 4], static_cast<std::uint8_t>(h >> 24));
  EXPECT_EQ(out[n - 1], static_cast<std::uint8_t>(h));
}

std::unique_ptr<VmessStreamCodec> codec(std::uint32_t first_chunk = 0) {
  std::uint8_t id[16];
  EXPECT_TRUE(parse_user_id(kUuid, id));
  return VmessStreamCodec::create(id, false, "192.0.2.1", 443, first_chunk);
}

// A client codec and the server side that answers it; wire starts with the
// server's sealed response header.
struct VmessExchange {
  std::unique_ptr<VmessStreamCodec> client;
  std::optional<vmess::ResponseSealer> server;
  Bytes wire;
};

::testing::AssertionResult answered(VmessExchange& x) {
  x.client = codec();
  if (!x.client) return ::testing::AssertionFailure() << "no codec";
  x.server.emplace(x.client->response_keys());
  if (!x.server->header(4, x.wire)) return ::testing::AssertionFailure() << "response header not sealed";
  return ::testing::AssertionSuccess();
}

TEST(VmessStream, ResponseDecodedOneByteAtATime) {
  VmessExchange x;
  ASSERT_TRUE(answered(x));
  Bytes& wire = x.wire;
  std::string text = "from the server";
  ASSERT_TRUE(x.server->chunk(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), wire));
  ASSERT_TRUE(x.server->chunk(nullptr, 0, wire));
  std::size_t first_chunk_end = wire.size() - 18;
  Bytes out;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    ASSERT_TRUE(x.client->decode({wire.data() + i, 1}, out));
    // Nothing comes out before the first chunk is whole.
    if (i + 1 < first_chunk_end) {
      ASSERT_TRUE(out.empty()) << i;
    }
  }
  EXPECT_EQ(std::string(out.begin(), out.end()), text);
}

TEST(VmessStream, TamperedChunkFails) {
  VmessExchange x;
  ASSERT_TRUE(answered(x));
  Bytes& wire = x.wire;
  std::size_t chunk_at = wire.size();
  ASSERT_TRUE(x.server->chunk(reinterpret_cast<const std::uint8_t*>("abc"), 3, wire));
  wire[chunk_at + 3] ^= 0x01;
  Bytes out;
  EXPECT_FALSE(x.client->decode(wire, out));
  EXPECT_TRUE(out.empty());
  // A length below a tag's size is refused the same way.
  VmessExchange y;
  ASSERT_TRUE(answered(y));
  Bytes& short_len = y.wire;
  short_len.push_back(0x00);
  short_len.push_back(0x05);
  EXPECT_FALSE(y.client->decode(short_len, out));
}

TEST(VmessStream, CounterAboutToWrapEndsTheStream) {
  auto c = codec(65535);
  ASSERT_TRUE(c);
  Bytes out;
  ASSERT_TRUE(c->encode(span_of("last"), out)) << "chunk 65,535 still has a fresh nonce";
  EXPECT_EQ(out.size(), c->sealed_header_size() + 2 + 4 + 16);
  EXPECT_FALSE(c->encode(span_of("wrapped"), out));
  EXPECT_TRUE(c->counter_exhausted());
  // A piece larger than one chunk is split.
  auto d = codec();
  Bytes big(70000, 1), sealed;
  ASSERT_TRUE(d->encode(big, sealed));
  EXPECT_EQ(sealed.size(), d->sealed_header_size() + 70000 + 5 * 18);
}

TEST(ServerTransport, WebSocketSettings) {
  struct Case {
    const char* name;
    std::optional<std::string> transport, path, host, sni;
    bool websocket;
    const char* want_path;
    const char* want_host;
  };
  const Case cases[] = {
      {"MixedCase", "WebSocket", "chat", std::nullopt, std::nullopt, true, "/chat", "203.0.113.1"},
      {"ShortName", "WS", "/x", "cdn.example", "sni.example", true, "/x", "cdn.example"},
      {"EmptyHostFallsToSni", "ws", std::nullopt, "", "sni.example", true, "/", "sni.example"},
      {"Grpc", "grpc", std::nullopt, std::nullopt, std::nullopt, false, "/", "203.0.113.1"},
      {"None", std::nullopt, "", std::nullopt, std::nullopt, false, "/", "203.0.113.1"},
  };
  for (const auto& c : cases) {
    TransportSettings s;
    s.server_address = "203.0.113.1";
    s.transport = c.transport;
    s.ws_path = c.path;
    s.ws_host = c.host;
    s.sni = c.sni;
    EXPECT_EQ(uses_websocket(s), c.websocket) << c.name;
    EXPECT_EQ(websocket_path(s), c.want_path) << c.name;
    EXPECT_EQ(websocket_host(s), c.want_host) << c.name;
  }
  EXPECT_TRUE(has_line_break(std::string("a\0b", 3)));
  EXPECT_FALSE(has_line_break("cdn.example"));
}

}  // namespace
}  // namespace vc::alt
