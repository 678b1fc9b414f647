#include "links/link_text.h"

#include <gtest/gtest.h>

namespace vindle::links {
namespace {

TEST(LinkText, TrimsUnicodeSpacesAndOptionallyLineBreaks) {
  EXPECT_EQ(trimWhitespaceAndNewlines(" \t\u00A0\u3000x y\r\n\u2028"), "x y");
  EXPECT_EQ(trimWhitespace(" \tx\n"), "x\n");
  EXPECT_EQ(trimWhitespace("\u00A0"), "");
}

TEST(LinkText, WholeNumbersFitSigned64Bits) {
  EXPECT_EQ(parseWholeNumber("+25"), 25);
  EXPECT_EQ(parseWholeNumber("-1"), -1);
  EXPECT_EQ(parseWholeNumber("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(parseWholeNumber("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(parseWholeNumber("9223372036854775808"), std::nullopt);
  EXPECT_EQ(parseWholeNumber(""), std::nullopt);
  EXPECT_EQ(parseWholeNumber("+"), std::nullopt);
  EXPECT_EQ(parseWholeNumber(" 25"), std::nullopt);
  EXPECT_EQ(parseWholeNumber("25a"), std::nullopt);
}

TEST(LinkText, SplitOncePassesOverEmptyPieces) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitOnceOmittingEmpty("a=b=c", '='), (V{"a", "b=c"}));
  EXPECT_EQ(splitOnceOmittingEmpty("==x", '='), (V{"x"}));
  EXPECT_EQ(splitOnceOmittingEmpty("a==x", '='), (V{"a", "=x"}));
  EXPECT_EQ(splitOnceOmittingEmpty("a=", '='), (V{"a"}));
  EXPECT_EQ(splitOnceOmittingEmpty("", '='), V{});
}

TEST(LinkText, SplitLinesAtEveryBreak) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(splitLines("a\r\nb\u2028c"), (V{"a", "", "b", "c"}));
}

}  // namespace
}  // namespace vindle::links
