#include "support/hex.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

TEST(Hex, Encode) {
  struct Case {
    const char* name;
    std::string_view bytes;
    HexCase letters;
    char separator;
    std::string_view want;
  };
  const Case cases[] = {
      {"empty", "", HexCase::lower, '\0', ""},
      {"empty with a separator", "", HexCase::upper, ':', ""},
      {"every nibble, lower", "\x01\x23\x45\x67\x89\xab\xcd\xef", HexCase::lower, '\0', "0123456789abcdef"},
      {"every nibble, upper", "\x01\x23\x45\x67\x89\xab\xcd\xef", HexCase::upper, '\0', "0123456789ABCDEF"},
      {"NUL and high bytes", std::string_view("\x00\xff\x80", 3), HexCase::lower, '\0', "00ff80"},
      {"separator between pairs only", "\xde\xad\xbe", HexCase::upper, ':', "DE:AD:BE"},
      {"one byte has no separator", "\x0a", HexCase::lower, ' ', "0a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hexEncode(c.bytes, c.letters, c.separator), c.want) << c.name;
    if (c.separator == '\0') {
      std::string fixed(c.bytes.size() * 2, '?');
      writeHex(c.bytes.data(), c.bytes.size(), fixed.data(), c.letters);
      EXPECT_EQ(fixed, c.want) << c.name;
    }
  }
}

TEST(Hex, Decode) {
  struct Case {
    const char* name;
    std::string_view text;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"empty", "", std::string()},
      {"mixed case", "00fFaB", std::string("\x00\xff\xab", 3)},
      {"odd length", "abc", std::nullopt},
      {"one digit", "a", std::nullopt},
      {"letter past f", "0g", std::nullopt},
      {"prefix is not a digit", "0x12", std::nullopt},
      {"space inside", "ab cd", std::nullopt},
      {"NUL inside", std::string_view("a\0", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(hexDecode(c.text), c.want) << c.name;
  for (int b = 0; b < 256; ++b) {
    std::string one(1, static_cast<char>(b));
    EXPECT_EQ(hexDecode(hexEncode(one, HexCase::upper)), one) << b;
  }
}

TEST(Hex, DigitValueAtTheEdgesOfEachRange) {
  // The bytes just outside each range of digits are no digits.
  const std::pair<char, int> cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},
                                        {'/', -1}, {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1},
                                        {'\0', -1}, {'\xff', -1}};
  for (auto [c, want] : cases) EXPECT_EQ(hexDigitValue(c), want) << static_cast<int>(c);
}

}  // namespace
}  // namespace vindle
