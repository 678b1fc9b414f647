// Official vectors for the primitives and the key-text table.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "vpn/wireguard/wg_crypto.h"
#include "testing/hex.h"
#include "vpn/wireguard/wg_keys.h"
#include "vpn/wireguard/wireguard.h"

namespace vc::wg {
namespace {

using vc::testing::hex;
using vc::testing::unhex;

TEST(WgCrypto, X25519Rfc7748) {
  auto scalar = unhex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  auto u = unhex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c");
  uint8_t out[32];
  ASSERT_TRUE(x25519(out, scalar.data(), u.data()));
  EXPECT_EQ(hex(out, 32), "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
  // Alice's key pair of section 6.1.
  auto alice = unhex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  x25519_base(out, alice.data());
  EXPECT_EQ(hex(out, 32), "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
}

TEST(WgCrypto, XChaCha20Poly1305Draft) {
  auto key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
  auto nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
  auto ad = unhex("50515253c0c1c2c3c4c5c6c7");
  std::string pt =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  std::vector<uint8_t> ct(pt.size() + 16);
  xaead_seal(ct.data(), key.data(), nonce.data(), reinterpret_cast<const uint8_t*>(pt.data()), pt.size(), ad.data(),
             ad.size());
  EXPECT_EQ(hex(ct.data(), 16), "bd6d179d3e83d43b9576579493c0e939");
  EXPECT_EQ(hex(ct.data() + pt.size(), 16), "c0875924c1c7987947deafd8780acf49");
  std::vector<uint8_t> back(pt.size());
  ASSERT_TRUE(xaead_open(back.data(), key.data(), nonce.data(), ct.data(), ct.size(), ad.data(), ad.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), pt);
  ct[3] ^= 1;
  EXPECT_FALSE(xaead_open(back.data(), key.data(), nonce.data(), ct.data(), ct.size(), ad.data(), ad.size()));
}

TEST(WgCrypto, DataKeyLayoutsDiffer) {
  uint8_t key[32];
  memset(key, 7, 32);
  DataKey chacha(key, false), aes(key, true);
  uint8_t a[32] = {1, 2, 3}, b[32] = {1, 2, 3};
  ASSERT_TRUE(chacha.seal(a, 16, 5));
  ASSERT_TRUE(aes.seal(b, 16, 5));
  EXPECT_NE(memcmp(a, b, 32), 0);
  uint8_t copy[32];
  memcpy(copy, a, 32);
  EXPECT_FALSE(aes.open(copy, 32, 5));
  EXPECT_TRUE(chacha.open(a, 32, 5));
  memcpy(copy, b, 32);
  EXPECT_FALSE(aes.open(copy, 32, 6));
  EXPECT_TRUE(aes.open(b, 32, 5));
  EXPECT_EQ(b[0], 1);
}

struct KeyTextCase {
  const char* name;
  std::string text;
  bool ok;
  const char* error;
};

TEST(WgKeys, KeyTextTable) {
  const std::string b64 = "YNDo7tjkmKEtwTAhaSfRtVgCyGIoSzgTg6KJI/8VmkY=";
  uint8_t raw[32];
  ASSERT_TRUE(parse_key_text(b64.c_str(), raw));
  const std::string hex_text = hex(raw, 32);
  std::string upper = hex_text;
  for (char& c : upper) c = static_cast<char>(toupper(c));
  const KeyTextCase cases[] = {
      {"base64", b64, true, nullptr},
      {"hex lower", hex_text, true, nullptr},
      {"hex upper", upper, true, nullptr},
      {"43 characters never parse", b64.substr(0, 43), false, "Illegal character in key"},
      {"42 characters", b64.substr(0, 42), false, "Illegal key size"},
      {"hex with a g", "g" + hex_text.substr(1), false, "Illegal character in key"},
      {"base64 with a stray character", "*" + b64.substr(1), false, "Illegal character in key"},
      {"stray bits in the last symbol", b64.substr(0, 42) + "Z=", false, "Illegal character in key"},
      {"url-safe alphabet", "-" + b64.substr(1), false, "Illegal character in key"},
      {"empty", "", false, "Illegal key size"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t out[32];
    const char* err = nullptr;
    EXPECT_EQ(parse_key_text(c.text.c_str(), out, &err), c.ok);
    if (c.ok) EXPECT_EQ(memcmp(out, raw, 32), 0);
    else EXPECT_STREQ(err, c.error);
  }
  EXPECT_EQ(key_to_base64(raw), b64);
}

TEST(WgKeys, ExportedKeyFunctions) {
  x25519_key zero{};
  const char* z = x25519_key_to_base64(zero);
  EXPECT_EQ(strlen(z), 44u);
  EXPECT_EQ(check_base64_encoded_x25519_key(z), 0);
  x25519_key_to_str_free(z);
  x25519_key sk = x25519_secret_key();
  x25519_key pk = x25519_public_key(sk);
  const char* t = x25519_key_to_base64(pk);
  EXPECT_EQ(t[43], '=');
  EXPECT_EQ(check_base64_encoded_x25519_key(t), 1);
  uint8_t back[32];
  ASSERT_TRUE(parse_key_text(t, back));
  EXPECT_EQ(memcmp(back, pk.key, 32), 0);
  x25519_key_to_str_free(t);
}

}  // namespace
}  // namespace vc::wg
