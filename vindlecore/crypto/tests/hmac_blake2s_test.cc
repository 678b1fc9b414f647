// The incremental BLAKE2s, HMAC over BLAKE2s and the KDF chain, against
// RFC 7693's vector and known answers from an independent implementation
// (the reference BLAKE2 code behind Python's hashlib and hmac).
#include "crypto/hmac_blake2s.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/blake2.h"
#include "testing/hex.h"

namespace {

using vc::testing::hex;

using vc::testing::counting_bytes;

std::vector<std::uint8_t> text(const char* s) { return std::vector<std::uint8_t>(s, s + std::strlen(s)); }

TEST(Blake2sIncremental, KnownAnswersAtBlockEdges) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> data;
    std::vector<std::uint8_t> key;
    size_t out_len;
    const char* digest;
  };
  const Row rows[] = {
      {"abc (RFC 7693)", text("abc"), {}, 32, "508c5e8c327c14e2e1a72ba34eeb452f37458b209ed63a294d999b4c86675982"},
      {"one block", counting_bytes(64), {}, 32, "56f34e8b96557e90c1f24b52d0c89d51086acf1b00f634cf1dde9233b8eaaa3e"},
      {"two blocks", counting_bytes(128), {}, 32, "1fa877de67259d19863a2a34bcc6962a2b25fcbf5cbecd7ede8f1fa36688a796"},
      {"32-byte key, empty data", {}, counting_bytes(32), 32, "48a8997da407876b3d79c0d92325ad3b89cbb754d86ab71aee047ad345fd2c49"},
      {"32-byte key, one block", counting_bytes(64), counting_bytes(32), 32,
       "8975b0577fd35566d750b362b0897a26c399136df07bababbde6203ff2954ed4"},
      // A 16-byte digest has its own length in the parameter block: not a
      // prefix of the 32-byte one.
      {"16-byte output", text("abc"), {}, 16, "aa4938119b1dc7b87cbad0ffd200d0ae"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(hex(vc::Blake2s::hash(row.data, row.key, row.out_len)), row.digest) << row.name;
    // The same through the one-shot C function.
    std::vector<std::uint8_t> out(row.out_len);
    ASSERT_EQ(vc_blake2s(out.data(), out.size(), row.key.data(), row.key.size(), row.data.data(), row.data.size()), 0);
    EXPECT_EQ(hex(out), row.digest) << row.name;
  }
}

TEST(Blake2sIncremental, EverySplitGivesTheSameDigest) {
  const std::vector<std::uint8_t> data = counting_bytes(128);
  const std::string whole = hex(vc::Blake2s::hash(data));
  vc::Blake2s bytewise;
  for (std::uint8_t b : data) bytewise.update(std::span<const std::uint8_t>(&b, 1));
  EXPECT_EQ(hex(bytewise.finalize()), whole);
  vc::Blake2s split;
  split.update(std::span(data).subspan(0, 63));
  split.update({});
  split.update(std::span(data).subspan(63, 1));
  split.update(std::span(data).subspan(64));
  vc::Blake2s copy = split;  // a copy carries the whole state
  EXPECT_EQ(hex(split.finalize()), whole);
  EXPECT_EQ(hex(copy.finalize()), whole);
}

TEST(HmacBlake2s, KeysAboveTheBlockAreHashedFirst) {
  const auto data = text("data");
  const auto key65 = counting_bytes(65);
  EXPECT_EQ(hex(vc::hmac_blake2s(key65, data)), "5ca9289fc0fa892f707640f3664a3107b34c700b0b1a9bd89a6e5eaeb84ece01");
  EXPECT_EQ(hex(vc::hmac_blake2s(vc::Blake2s::hash(key65), data)), hex(vc::hmac_blake2s(key65, data)));
  // A 64-byte key is used as it is.
  EXPECT_EQ(hex(vc::hmac_blake2s(counting_bytes(64), data)), "4b81ec2b5a886a8e48889159bf60ce9481942a2fb185e8a171a144fffcf39fc9");
}

TEST(HmacBlake2s, KdfChainKnownAnswers) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> input;
    const char* t1;
    const char* t2;
    const char* t3;
  };
  const Row rows[] = {
      {"empty input", {},
       "7a38c34bf2b8738d7374ca77c44ecb309a11d2b2528304fa86052c365e722624",
       "1a17621f346abdc520746a9fb64d8eb03231d674fc15687537b0780fd9c060fd",
       "4eaf02809ac4b930ef63479de62275f1c55656e61f78a3cc653c18a2223d6c5f"},
      {"32-byte input", counting_bytes(32),
       "1fcf29000a27f12dc0691acf0f15bf4c55199f925d65441a3c08b566fce08d13",
       "704818f0cdc896cc3d7fe77c61f24e33db30aa69ef63758d5cfce8d6335c1b46",
       "7c46c5eddb1418694b9a599d7d5842039b4fbbf946e376bf59d19847342fee80"},
  };
  const auto ck = counting_bytes(32);
  for (const Row& row : rows) {
    EXPECT_EQ(hex(vc::kdf1(ck, row.input)), row.t1) << row.name;
    auto two = vc::kdf2(ck, row.input);
    EXPECT_EQ(hex(two[0]), row.t1) << row.name;
    EXPECT_EQ(hex(two[1]), row.t2) << row.name;
    auto three = vc::kdf3(ck, row.input);
    EXPECT_EQ(hex(three[0]), row.t1) << row.name;
    EXPECT_EQ(hex(three[1]), row.t2) << row.name;
    EXPECT_EQ(hex(three[2]), row.t3) << row.name;
  }
}

}  // namespace
