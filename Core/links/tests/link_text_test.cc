#include "links/link_text.h"

#include <gtest/gtest.h>

#include "links/subscription_body.h"
#include "support/base64.h"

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

// A list's lines keep their numbers whatever ends them, blank lines
// included, and in a base64 body as well, so that a message's "line N"
// names the line the person sees.
TEST(LinkText, SubscriptionLinesKeepTheirNumbersAcrossLineEnds) {
  struct Case {
    const char* name;
    std::string text;
  };
  const std::string lf = "ss://a\nbogus\n\nss://b\n";
  const std::string crlf = "ss://a\r\nbogus\r\n\r\nss://b\r\n";
  const Case cases[] = {
      {"LF", lf},
      {"CR LF", crlf},
      {"CR", "ss://a\rbogus\r\rss://b\r"},
      {"CR LF in base64", base64Encode(crlf)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines = subscriptionLines(c.text);
    ASSERT_GE(lines.size(), 4u) << c.name;
    EXPECT_EQ(lines[0], "ss://a") << c.name;
    EXPECT_EQ(lines[1], "bogus") << c.name;
    EXPECT_EQ(lines[2], "") << c.name;
    EXPECT_EQ(lines[3], "ss://b") << c.name;
  }
}

}  // namespace
}  // namespace vindle::links
