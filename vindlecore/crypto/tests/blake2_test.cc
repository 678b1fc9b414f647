#include "crypto/blake2.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <string>
#include <vector>

#include "testing/hex.h"

namespace {

using vc::testing::hex;

using vc::testing::counting_bytes;

const std::uint8_t kAbc[] = {'a', 'b', 'c'};

TEST(Blake2s, Rfc7693Vectors) {
  std::uint8_t out[32];
  ASSERT_EQ(vc_blake2s(out, 32, nullptr, 0, kAbc, 3), 0);
  EXPECT_EQ(hex(out, 32), "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982");
  ASSERT_EQ(vc_blake2s(out, 32, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(hex(out, 32), "69217a3079908094e11121d042354a7c1f55b6482ca1a51e1b250dfd1ed0eef9");
  // Keyed known-answer: key 00..1f, empty message.
  auto key = counting_bytes(32);
  ASSERT_EQ(vc_blake2s(out, 32, key.data(), 32, nullptr, 0), 0);
  EXPECT_EQ(hex(out, 32), "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49");
}

TEST(Blake2s, ShortDigestIsNotPrefix) {
  std::uint8_t full[32], half[16];
  ASSERT_EQ(vc_blake2s(full, 32, nullptr, 0, kAbc, 3), 0);
  ASSERT_EQ(vc_blake2s(half, 16, nullptr, 0, kAbc, 3), 0);
  EXPECT_NE(hex(full, 16), hex(half, 16));
}

TEST(Blake2s, RefusesBadLengthsWithoutWriting) {
  std::uint8_t out[40];
  std::uint8_t key[33] = {};
  struct Case {
    const char* name;
    size_t out_len;
    size_t key_len;
  } cases[] = {{"key 33", 32, 33}, {"out 0", 0, 0}, {"out 33", 33, 0}};
  for (const auto& c : cases) {
    std::fill(std::begin(out), std::end(out), 0xAA);
    EXPECT_EQ(vc_blake2s(out, c.out_len, key, c.key_len, kAbc, 3), -1) << c.name;
    for (auto b : out) ASSERT_EQ(b, 0xAA) << c.name;
  }
}

TEST(Blake2b, Rfc7693Vectors) {
  std::uint8_t out[64];
  ASSERT_EQ(vc_blake2b(out, 64, kAbc, 3), 0);
  EXPECT_EQ(hex(out, 64),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
  ASSERT_EQ(vc_blake2b(out, 64, nullptr, 0), 0);
  EXPECT_EQ(hex(out, 64),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

TEST(Blake2b, MatchesLibsodiumAcrossLengths) {
  ASSERT_GE(sodium_init(), 0);
  std::mt19937 rng(7);
  for (size_t len : {0u, 1u, 127u, 128u, 129u, 255u, 256u, 257u, 1000u, 4096u}) {
    std::vector<std::uint8_t> data(len);
    for (auto& b : data) b = static_cast<std::uint8_t>(rng());
    for (size_t out_len : {16u, 20u, 32u, 48u, 64u}) {
      std::uint8_t ours[64], theirs[64];
      ASSERT_EQ(vc_blake2b(ours, out_len, data.data(), data.size()), 0);
      ASSERT_EQ(crypto_generichash(theirs, out_len, data.data(), data.size(), nullptr, 0), 0);
      EXPECT_EQ(hex(ours, out_len), hex(theirs, out_len)) << "len " << len << " out " << out_len;
    }
  }
}

TEST(Blake2b, RefusesBadArguments) {
  std::uint8_t out[65];
  EXPECT_EQ(vc_blake2b(out, 65, kAbc, 3), -1);
  EXPECT_EQ(vc_blake2b(out, 0, kAbc, 3), -1);
  EXPECT_EQ(vc_blake2b(nullptr, 32, kAbc, 3), -1);
  EXPECT_EQ(vc_blake2b(out, 32, nullptr, 1), -1);
  EXPECT_EQ(vc_blake2b(out, 1, kAbc, 3), 0);
}

}  // namespace
