#include "support/text.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/join.h"

namespace {

// A text and what two functions make of it.
struct TextCase {
  const char* name;
  std::string_view text, first, second;
};

// Each case's `first` is what `first` makes of its text, its `second` what `second` does.
template <class Text, std::size_t N>
void expectBoth(const TextCase (&cases)[N], Text (*first)(std::string_view), Text (*second)(std::string_view)) {
  for (const TextCase& c : cases) {
    EXPECT_EQ(first(c.text), c.first) << c.name;
    EXPECT_EQ(second(c.text), c.second) << c.name;
  }
}

}  // namespace

namespace vindle::ascii {
namespace {

TEST(AsciiText, Trim) {
  struct Case {
    const char* name;
    std::string_view text;
    std::string_view chars;
    std::string_view both, left, right;
  };
  const Case cases[] = {
      {"empty", "", kWhitespace, "", "", ""},
      {"all spaces", "   ", kWhitespace, "", "", ""},
      {"every C-locale space", " \t\r\n\f\vx\v\f\n\r\t ", kWhitespace, "x", "x\v\f\n\r\t ", " \t\r\n\f\vx"},
      {"inner space kept", "\ta b\r\n", kWhitespace, "a b", "a b\r\n", "\ta b"},
      {"blanks leave line ends", " \r\nx\r\n\t", kBlanks, "\r\nx\r\n", "\r\nx\r\n\t", " \r\nx\r\n"},
      {"no-break space is not ASCII space", "\xC2\xA0x\xC2\xA0", kWhitespace, "\xC2\xA0x\xC2\xA0",
       "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
      {"chosen set", "\"' v '\"", "\"' ", "v", "v '\"", "\"' v"},
      {"NUL is not space", std::string_view(" \0 ", 3), kWhitespace, std::string_view("\0", 1),
       std::string_view("\0 ", 2), std::string_view(" \0", 2)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim(c.text, c.chars), c.both) << c.name;
    EXPECT_EQ(trimLeft(c.text, c.chars), c.left) << c.name;
    EXPECT_EQ(trimRight(c.text, c.chars), c.right) << c.name;
  }
  // The result is a view into the argument.
  std::string_view text = "  abc  ";
  EXPECT_EQ(trim(text).data(), text.data() + 2);
}

TEST(AsciiText, Case) {
  // first: lower case, second: upper case.
  const TextCase cases[] = {
      {"empty", "", "", ""},
      {"letters", "MiXeD-09", "mixed-09", "MIXED-09"},
      {"edges of the alphabet", "@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
      {"UTF-8 kept", "\xC3\x84\xC3\xA4 \xE2\x84\xAA", "\xC3\x84\xC3\xA4 \xE2\x84\xAA", "\xC3\x84\xC3\xA4 \xE2\x84\xAA"},
      {"Latin-1 bytes kept", "\xC4\xE4", "\xC4\xE4", "\xC4\xE4"},
      {"NUL kept", std::string_view("A\0b", 3), std::string_view("a\0b", 3), std::string_view("A\0B", 3)},
  };
  expectBoth(cases, toLower, toUpper);
}

TEST(AsciiText, CaseBlindComparisons) {
  struct Case {
    const char* name;
    std::string_view text, other;
    bool equals, startsWith, endsWith, contains;
  };
  const Case cases[] = {
      {"both empty", "", "", true, true, true, true},
      {"empty other", "abc", "", false, true, true, true},
      {"longer other", "ab", "abc", false, false, false, false},
      {"same but case", "Content-Length", "content-LENGTH", true, true, true, true},
      {"prefix", "Upgrade: x", "UPGRADE", false, true, false, true},
      {"suffix", "api.Example.COM", "example.com", false, false, true, true},
      {"inside", "xxKeepAlivexx", "keepalive", false, false, false, true},
      {"letters only fold", "[", "{", false, false, false, false},
      {"UTF-8 does not fold", "\xC3\x84", "\xC3\xA4", false, false, false, false},
      {"UTF-8 kept equal", "\xC3\x84x", "\xC3\x84X", true, true, true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(equalsIgnoringCase(c.text, c.other), c.equals) << c.name;
    EXPECT_EQ(startsWithIgnoringCase(c.text, c.other), c.startsWith) << c.name;
    EXPECT_EQ(endsWithIgnoringCase(c.text, c.other), c.endsWith) << c.name;
    EXPECT_EQ(containsIgnoringCase(c.text, c.other), c.contains) << c.name;
  }
}

TEST(AsciiText, Split) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text;
    Pieces all, nonEmpty;
  };
  const Case cases[] = {
      {"empty", "", {""}, {}},
      {"no separator", "abc", {"abc"}, {"abc"}},
      {"only the separator", ",", {"", ""}, {}},
      {"empty inside and at the ends", ",a,,b,", {"", "a", "", "b", ""}, {"a", "b"}},
      {"space is a piece", " , ", {" ", " "}, {" ", " "}},
      {"UTF-8 bytes kept", "\xC3\xA4,\xE2\x82\xAC", {"\xC3\xA4", "\xE2\x82\xAC"}, {"\xC3\xA4", "\xE2\x82\xAC"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(split(c.text, ','), c.all) << c.name;
    EXPECT_EQ(splitOmittingEmpty(c.text, ','), c.nonEmpty) << c.name;
  }
}

TEST(AsciiText, SplitAtAny) {
  using Pieces = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text, separators;
    Pieces all, nonEmpty;
  };
  const Case cases[] = {
      {"empty", "", "\r\n", {""}, {}},
      {"CR LF is two separators", "a\r\nb", "\r\n", {"a", "", "b"}, {"a", "b"}},
      {"lone CR and lone LF", "a\rb\nc\n", "\r\n", {"a", "b", "c", ""}, {"a", "b", "c"}},
      {"words of a line", " \t0  */5\f* *\v", kWhitespace, {"", "", "0", "", "*/5", "*", "*", ""}, {"0", "*/5", "*", "*"}},
      {"only separators", " - & ", " -&", {"", "", "", "", "", ""}, {}},
      {"no separators given", "a b", "", {"a b"}, {"a b"}},
      {"NUL as a separator", std::string_view("a\0b", 3), std::string_view("\0", 1), {"a", "b"}, {"a", "b"}},
      {"UTF-8 bytes are no space", "\xC2\xA0x", kWhitespace, {"\xC2\xA0x"}, {"\xC2\xA0x"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(splitAtAny(c.text, c.separators), c.all) << c.name;
    EXPECT_EQ(splitAtAnyOmittingEmpty(c.text, c.separators), c.nonEmpty) << c.name;
  }
}

}  // namespace
}  // namespace vindle::ascii

namespace vindle::unicode {
namespace {

TEST(UnicodeText, SplitLines) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text;
    Lines lines;
  };
  const Case cases[] = {
      {"empty", "", {""}},
      {"no break", "a b\t", {"a b\t"}},
      {"CR LF is two breaks", "a\r\nb", {"a", "", "b"}},
      {"every ASCII break", "a\nb\vc\fd\re", {"a", "b", "c", "d", "e"}},
      {"NEL, LS and PS", "a\xC2\x85" "b\xE2\x80\xA8" "c\xE2\x80\xA9" "d", {"a", "b", "c", "d"}},
      {"a break at the end leaves an empty line", "a\n", {"a", ""}},
      {"no-break space and other blanks are no breaks", "a\xC2\xA0" "b\xE2\x80\x8A" "c",
       {"a\xC2\xA0" "b\xE2\x80\x8A" "c"}},
      {"overlong LF is no break", "a\xC0\x8A" "b", {"a\xC0\x8A" "b"}},
      {"overlong NEL is no break", "a\xE0\x82\x85" "b", {"a\xE0\x82\x85" "b"}},
      {"cut NEL and LS are no breaks", "a\xC2 b\xE2\x80", {"a\xC2 b\xE2\x80"}},
      {"a break after a cut sequence", "\xE2\x80\nb", {"\xE2\x80", "b"}},
      {"a lone continuation byte", "\x85\n", {"\x85", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(splitLines(c.text), c.lines) << c.name;
}

TEST(UnicodeText, Trims) {
  // first: trimBlanks, second: trimSpace.
  const TextCase cases[] = {
      {"empty", "", "", ""},
      {"only blanks", " \t\xC2\xA0\xE3\x80\x80", "", ""},
      {"every space separator", "\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8Ax\xE2\x80\xAF\xE2\x81\x9F", "x", "x"},
      {"line breaks only in the second", "\r\n\v\f\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "\r\n\v\f\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},
      {"blank between breaks", " \n x \n ", "\n x \n", "x"},
      {"inner blanks kept", "\xC2\xA0" "a b\xC2\xA0", "a b", "a b"},
      {"not space separators", "\xE2\x80\x8Bx\xE1\xA0\x8E", "\xE2\x80\x8Bx\xE1\xA0\x8E", "\xE2\x80\x8Bx\xE1\xA0\x8E"},
      {"broken sequences kept", "\xC2x\xE2\x80", "\xC2x\xE2\x80", "\xC2x\xE2\x80"},
      {"a broken sequence does not take the next byte", "\xE2\x80" "A\xE2\x80\n", "\xE2\x80" "A\xE2\x80\n",
       "\xE2\x80" "A\xE2\x80"},
      {"lone continuation then space", "x\x80\xC2\xA0", "x\x80", "x\x80"},
  };
  expectBoth(cases, trimBlanks, trimSpace);
}

// Each text is one sequence or one byte that starts none, followed by "x" so
// that a length reaching past the sequence shows.
TEST(UnicodeText, Utf8SequencesAndRepair) {
  struct Case {
    const char* name;
    std::string_view text;
    std::size_t length;
  };
  const Case cases[] = {
      {"ASCII", "ax", 1},
      {"NUL", std::string_view("\0x", 2), 1},
      {"two bytes", "\xC3\xA9x", 2},
      {"three bytes", "\xE2\x82\xACx", 3},
      {"four bytes", "\xF0\x9F\x98\x80x", 4},
      {"highest value", "\xF4\x8F\xBF\xBFx", 4},
      {"stray continuation byte", "\x80x", 0},
      {"overlong two bytes", "\xC0\x80x", 0},
      {"overlong three bytes", "\xE0\x80\x80x", 0},
      {"overlong four bytes", "\xF0\x80\x80\x80x", 0},
      {"surrogate", "\xED\xA0\x80x", 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80x", 0},
      {"no such lead byte", "\xF5\x80\x80\x80x", 0},
      {"lead byte then ASCII", "\xE2x", 0},
      {"cut short by the end", "\xE2\x82", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8SequenceLength(c.text, 0), c.length) << c.name;
    std::string repaired = repairedUTF8(c.text);
    if (c.length > 0) {
      EXPECT_EQ(repaired, c.text) << c.name;
    } else {
      // The first byte goes; what follows is read afresh.
      EXPECT_EQ(repaired.substr(0, 3), "\xEF\xBF\xBD") << c.name;
      EXPECT_EQ(repaired.substr(3), repairedUTF8(c.text.substr(1))) << c.name;
    }
  }
  EXPECT_EQ(repairedUTF8("a\xFF\xE2\x82\xAC\xC3"), "a\xEF\xBF\xBD\xE2\x82\xAC\xEF\xBF\xBD");
}

}  // namespace
}  // namespace vindle::unicode

namespace vindle {
namespace {

// The rows the share links, WireGuard texts and logs rely on: a leading
// empty piece adds no separator, a later one keeps its place.
TEST(JoinText, Table) {
  struct Case {
    std::vector<std::string> pieces;
    const char* separator;
    const char* joined;
  } cases[] = {
      {{}, ",", ""},
      {{"h2"}, ",", "h2"},
      {{"h2", "http/1.1"}, ",", "h2,http/1.1"},
      {{"a", "", "b"}, ",", "a,,b"},
      {{"", "a"}, ",", "a"},
      {{"", ""}, ",", ""},
      {{"a", "b"}, ", ", "a, b"},
  };
  for (const auto& c : cases) EXPECT_EQ(join(c.pieces, c.separator), c.joined) << c.joined;
}

}  // namespace
}  // namespace vindle
