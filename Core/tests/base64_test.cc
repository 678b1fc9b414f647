#include "support/base64.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, encoded] : vectors) {
    EXPECT_EQ(base64Encode(plain), encoded);
    EXPECT_EQ(base64Decode(encoded), plain);
  }
}

TEST(Base64, Alphabets) {
  std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(base64Encode(bytes), "+/+/");
  EXPECT_EQ(base64Encode(bytes, Base64Alphabet::url), "-_-_");
  EXPECT_EQ(base64Encode("f", Base64Alphabet::url, false), "Zg");
  EXPECT_EQ(base64Decode("-_-_", {.alphabet = Base64Alphabet::url}), bytes);
  EXPECT_EQ(base64Decode("-_-_"), std::nullopt);
  EXPECT_EQ(base64Decode("+/+/", {.alphabet = Base64Alphabet::url}), std::nullopt);
}

TEST(Base64, StrictRefusals) {
  for (const char* bad : {"Zg", "Zg=", "Zm9v=", "Z===", "Zm 9v", "Zm9v\n", "Z", "Zg==Zg==", "Zm9*"}) {
    EXPECT_EQ(base64Decode(bad), std::nullopt) << bad;
  }
}

TEST(Base64, LenientAcceptsWhatLinksCarry) {
  EXPECT_EQ(base64DecodeLenient("Zm9vYg"), "foob");
  EXPECT_EQ(base64DecodeLenient("Zm9v\r\nYmFy\n"), "foobar");
  EXPECT_EQ(base64DecodeLenient("-_-_"), base64DecodeLenient("+/+/"));
  EXPECT_EQ(base64DecodeLenient("Zm9vYg=="), "foob");
  EXPECT_EQ(base64DecodeLenient("Z"), std::nullopt);
  EXPECT_EQ(base64DecodeLenient("Zm9v*"), std::nullopt);
  EXPECT_EQ(base64Decode("Zm9v*", {.ignoreUnknown = true}), "foo");
}

}  // namespace
}  // namespace vindle
