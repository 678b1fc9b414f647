#include "model/server_name_flag.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

#define JP "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5"
#define HK "\xF0\x9F\x87\xAD\xF0\x9F\x87\xB0"
#define US "\xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"
#define FIRE "\xF0\x9F\x94\xA5"
// England: black flag, tag letters g b e n g, cancel tag.
#define ENGLAND                                                                                          \
  "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xA5\xF3\xA0\x81\xAE\xF3\xA0\x81\xA7" \
  "\xF3\xA0\x81\xBF"
#define KEYCAP_ONE "1\xEF\xB8\x8F\xE2\x83\xA3"
#define EN_DASH "\xE2\x80\x93"
#define MIDDLE_DOT "\xC2\xB7"

TEST(ServerNameFlagTest, Split) {
  struct Case {
    const char* name;
    const char* input;
    std::optional<std::string> flag;
    const char* shown;
  };
  const Case cases[] = {
      {"flag then name", JP " Tokyo 01", JP, "Tokyo 01"},
      {"bar separator", JP " | Tokyo", JP, "Tokyo"},
      {"hyphen separator", JP " - Tokyo", JP, "Tokyo"},
      {"middle dot separator", JP " " MIDDLE_DOT " Tokyo", JP, "Tokyo"},
      {"several separators", JP " -|- Tokyo", JP, "Tokyo"},
      {"flag after the name", "Tokyo " JP, JP, "Tokyo"},
      {"flag inside keeps both spaces", "HK " HK " 01", HK, "HK  01"},
      {"other emoji stops the scan", FIRE " " US " Fast", std::nullopt, FIRE " " US " Fast"},
      {"percent-encoded", "Tokyo%20%F0%9F%87%AF%F0%9F%87%B5", JP, "Tokyo"},
      {"invalid percent sequence", "100%", std::nullopt, "100%"},
      {"flag alone", JP, JP, JP},
      {"flag and separator only", JP " |", JP, JP " |"},
      {"subdivision flag", ENGLAND " London", ENGLAND, "London"},
      {"keycap stops the scan", KEYCAP_ONE " " JP " One", std::nullopt, KEYCAP_ONE " " JP " One"},
      {"plain name", "Plain name", std::nullopt, "Plain name"},
      {"en dash is not a separator", JP " " EN_DASH " Tokyo", JP, EN_DASH " Tokyo"},
      {"inner white space kept", JP "\n  Tokyo   East \t", JP, "Tokyo   East"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ServerNameFlag::split(c.input), (ServerNameFlag::Parsed{c.flag, c.shown})) << c.name;
  }
}

TEST(ServerNameFlagTest, CharacterTests) {
  EXPECT_TRUE(ServerNameFlag::isFlag(JP));
  EXPECT_TRUE(ServerNameFlag::isFlag(ENGLAND));
  EXPECT_FALSE(ServerNameFlag::isFlag("\xF0\x9F\x8F\xB4"));  // plain black flag
  EXPECT_FALSE(ServerNameFlag::isFlag("A"));
  EXPECT_TRUE(ServerNameFlag::isEmoji(FIRE));
  EXPECT_TRUE(ServerNameFlag::isEmoji(KEYCAP_ONE));
  EXPECT_FALSE(ServerNameFlag::isEmoji("1"));
  EXPECT_FALSE(ServerNameFlag::isEmoji("\xE2\x9D\xA4"));  // heart without VS16 is text style
  EXPECT_EQ(ServerNameFlag::decodedName("a%2Fb"), "a/b");
  EXPECT_EQ(ServerNameFlag::decodedName("%FF"), "%FF");
}

}  // namespace
}  // namespace vindle
