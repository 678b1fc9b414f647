// The VMess layer over an in-memory inner layer.
#include <gtest/gtest.h>
#include <openssl/digest.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "testing/memory_layer.h"
#include "protocol/vmess.h"

namespace {

using vc::testing::MemoryLayer;

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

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

TEST(Vmess, ChecksumsMatchTheirCheckValues) {
  const uint8_t digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(vc::vmess::crc32(digits, 9), 0xCBF43926u);
  const uint8_t a[] = {'a'};
  EXPECT_EQ(vc::vmess::fnv1a(a, 1), 0xE40C292Cu);
  EXPECT_EQ(vc::vmess::fnv1a(a, 0), 0x811C9DC5u);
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
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_vmess_new(inner->record(), kId, "aes-128-gcm");
  vc_target_t t{};
  vc::make_target("1.2.3.4", 80, false, t);
  vc_vmess_set_target(s, &t);
  std::string data(40000, 'q');
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 40000);
  // id 16, sealed length 18, nonce 8, sealed header (49 + 16).
  EXPECT_EQ(chunk_lengths(inner->sent, 16 + 18 + 8 + 65), (std::vector<size_t>{16384, 16384, 7280}));
  s->close(s);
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
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_vmess_new(inner->record(), kId, "chacha20-poly1305");
  vc_target_t t{};
  vc::make_target("10.0.0.2", 53, true, t);
  vc_vmess_set_target(s, &t);
  std::string dgram(100, 'd');
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(dgram.data()), dgram.size()), 100);
  EXPECT_EQ(chunk_lengths(inner->sent, 16 + 18 + 8 + 65), (std::vector<size_t>{116}));
  std::string big(16369, 'b');
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(big.data()), big.size()), -6);
  s->close(s);
}

TEST(Vmess, WriteWaitsWhileTooMuchIsQueued) {
  auto* inner = new MemoryLayer();
  vc_stream_t* s = vc_vmess_new(inner->record(), kId, nullptr);
  vc_target_t t{};
  vc::make_target("1.2.3.4", 80, false, t);
  vc_vmess_set_target(s, &t);
  inner->refuse_writes = true;
  std::string data(140000, 'q');
  ASSERT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(data.data()), data.size()), 140000);
  EXPECT_EQ(s->write(s, reinterpret_cast<const uint8_t*>(data.data()), 10), 0);
  s->close(s);
}

}  // namespace
