// The counting nonce, checked against BoringSSL sealing with the nonce the
// count should have reached (the carry across bytes, the 8-byte counter that
// wraps without touching the last 4), and opening in step with a sealer.
#include "protocol/counter_aead.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vc::CounterAead;

struct CounterRow {
  const char* name;
  size_t counter_bytes;
  std::vector<uint8_t> start;
  int steps;  // seals before the one compared
  std::vector<uint8_t> expected;
};

std::vector<uint8_t> seal_with(const std::vector<uint8_t>& key, const std::vector<uint8_t>& nonce,
                               const std::string& plain) {
  EVP_AEAD_CTX ctx;
  EXPECT_EQ(EVP_AEAD_CTX_init(&ctx, EVP_aead_aes_128_gcm(), key.data(), key.size(), 16, nullptr), 1);
  std::vector<uint8_t> out(plain.size() + 16);
  size_t n = 0;
  EXPECT_EQ(EVP_AEAD_CTX_seal(&ctx, out.data(), &n, out.size(), nonce.data(), nonce.size(),
                              reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), nullptr, 0),
            1);
  EVP_AEAD_CTX_cleanup(&ctx);
  out.resize(n);
  return out;
}

TEST(CounterAead, NonceCountsLittleEndian) {
  const std::vector<uint8_t> key(16, 0x42);
  const CounterRow rows[] = {
      {"first seal uses the start", 12, std::vector<uint8_t>(12, 0), 0, std::vector<uint8_t>(12, 0)},
      {"one step", 12, std::vector<uint8_t>(12, 0), 1, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"carry into the next byte", 12, {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"twelve bytes carry past the eighth",
       12,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 7, 0, 0, 0},
       1,
       {0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0}},
      {"eight bytes wrap and leave the last four",
       8,
       {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 7, 9, 9, 9},
       1,
       {0, 0, 0, 0, 0, 0, 0, 0, 7, 9, 9, 9}},
      {"three steps", 8, {0xfe, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, 3, {1, 1, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}},
  };
  for (const auto& r : rows) {
    CounterAead aead;
    ASSERT_TRUE(aead.init(EVP_aead_aes_128_gcm(), key.data(), key.size(), r.start.data(), r.counter_bytes)) << r.name;
    std::vector<uint8_t> out;
    for (int i = 0; i < r.steps; ++i) ASSERT_TRUE(aead.seal(nullptr, 0, out)) << r.name;
    out.clear();
    ASSERT_TRUE(aead.seal(reinterpret_cast<const uint8_t*>("payload"), 7, out)) << r.name;
    EXPECT_EQ(out, seal_with(key, r.expected, "payload")) << r.name;
  }
}

TEST(CounterAead, OpensInStepAndRefusesWhatDoesNot) {
  const std::vector<uint8_t> key(32, 7);
  const uint8_t nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  CounterAead sealer, opener;
  ASSERT_TRUE(sealer.init(EVP_aead_aes_256_gcm(), key.data(), key.size(), nonce, 8));
  ASSERT_TRUE(opener.init(EVP_aead_aes_256_gcm(), key.data(), key.size(), nonce, 8));
  std::vector<uint8_t> first, second;
  ASSERT_TRUE(sealer.seal(reinterpret_cast<const uint8_t*>("one"), 3, first));
  ASSERT_TRUE(sealer.seal(reinterpret_cast<const uint8_t*>("two"), 3, second));
  uint8_t plain[8];
  size_t n = 0;
  // Out of order: the opener's nonce is still the first one.
  EXPECT_FALSE(opener.open(second.data(), second.size(), plain, &n));
  ASSERT_TRUE(opener.open(first.data(), first.size(), plain, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n), "one");
  ASSERT_TRUE(opener.open(second.data(), second.size(), plain, &n));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), n), "two");
  EXPECT_FALSE(opener.open(first.data(), 15, plain, &n));  // shorter than a tag
  CounterAead unset;
  std::vector<uint8_t> out;
  EXPECT_FALSE(unset.seal(reinterpret_cast<const uint8_t*>("x"), 1, out));
}

}  // namespace
