#include "links/base64_url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct Row {
  const char* name;
  std::string text;
  std::optional<std::string> bytes;
};

class Base64URLTest : public ::testing::TestWithParam<Row> {};

TEST_P(Base64URLTest, Decodes) {
  const Row& r = GetParam();
  EXPECT_EQ(vindle::decodeBase64URLData(r.text), r.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Base64URLTest,
    ::testing::Values(
        Row{"abc", "YWJj", "abc"},
        Row{"ab_unpadded", "YWI", "ab"},
        Row{"a_unpadded", "YQ", "a"},
        Row{"a_one_pad_completed", "YQ=", "a"},
        Row{"a_padded", "YQ==", "a"},
        Row{"length_one_mod_four", "YWJjZ", std::nullopt},
        Row{"url_alphabet", "-_-_", std::string("\xfb\xff\xbf", 3)},
        Row{"standard_alphabet", "+/+/", std::string("\xfb\xff\xbf", 3)},
        Row{"wrapped_crlf", "YWJj\r\nZGVm\r\n", "abcdef"},
        Row{"surrounding_space", "  \tYWJj\n ", "abc"},
        Row{"unicode_space_trimmed", "\u00a0YWJj\u2028", "abc"},
        Row{"inner_space", "YW Jj", std::nullopt},
        Row{"inner_tab", "YW\tJj", std::nullopt},
        Row{"pad_in_the_middle", "YQ==YWJj", std::nullopt},
        Row{"outside_alphabet", "YW*j", std::nullopt},
        Row{"empty", "", std::string()},
        Row{"only_space", " \r\n\t ", std::string()}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Base64URLText, NeedsUTF8) {
  EXPECT_EQ(vindle::decodeBase64URLData("/w"), std::string("\xff"));
  EXPECT_EQ(vindle::decodeBase64URLText("/w"), std::nullopt);
  EXPECT_EQ(vindle::decodeBase64URLText("w6k"), "\xc3\xa9");
  EXPECT_EQ(vindle::decodeBase64URLText(""), std::string());
}

}  // namespace
