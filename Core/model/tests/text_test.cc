// Trimming ASCII text takes the same characters ICU's White_Space property
// names, line breaks only when asked; other text still goes through ICU.
#include "model/text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace vindle {
namespace {

TEST(Text, TrimmingASCIIAgreesWithTheWhiteSpaceProperty) {
  for (int c = 1; c < 0x80; ++c) {
    if (c == 'x') continue;
    bool lineBreak = c >= 0x0A && c <= 0x0D;
    for (bool lineBreaks : {false, true}) {
      SCOPED_TRACE(testing::Message() << "character " << c << (lineBreaks ? " with line breaks" : ""));
      std::string edge(1, static_cast<char>(c));
      bool trimmed = lineBreak ? lineBreaks : static_cast<bool>(u_isUWhiteSpace(c));
      EXPECT_EQ(trimmedUnicode(edge + edge + "x" + edge, lineBreaks), trimmed ? "x" : edge + edge + "x" + edge);
    }
  }
  struct Case {
    const char* text;
    bool lineBreaks;
    const char* expected;
  } cases[] = {
      {"", true, ""},
      {" \t\n ", true, ""},
      {" \t\n ", false, "\n"},
      {"  a b  ", false, "a b"},
      {"\xC2\xA0" "caf\xC3\xA9\xE2\x80\xA8", true, "caf\xC3\xA9"},  // no-break space, line separator
      {"\xC2\xA0" "caf\xC3\xA9\xE2\x80\xA8", false, "caf\xC3\xA9\xE2\x80\xA8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trimmedUnicode(c.text, c.lineBreaks), c.expected);
  }
}

}  // namespace
}  // namespace vindle
