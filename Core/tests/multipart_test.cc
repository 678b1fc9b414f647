#include "support/multipart.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using Parts = std::map<std::string, std::string>;

struct Row {
  const char* name;
  std::string body;
  std::string boundary;
  Parts expected;
};

std::string part(const std::string& header, const std::string& value) {
  return "--XB\r\n" + header + "\r\n\r\n" + value + "\r\n";
}

class MultipartTest : public ::testing::TestWithParam<Row> {};

TEST_P(MultipartTest, Splits) {
  const Row& r = GetParam();
  EXPECT_EQ(vindle::parseMultipart(r.body, r.boundary), r.expected);
}

const std::string kToken = "Content-Disposition: form-data; name=\"token\"";

INSTANTIATE_TEST_SUITE_P(
    Rows, MultipartTest,
    ::testing::Values(
        Row{"one_field", part(kToken, "abc123") + "--XB--\r\n", "XB", {{"token", "abc123"}}},
        Row{"same_name_twice_keeps_the_second", part(kToken, "one") + part(kToken, "two") + "--XB--", "XB",
            {{"token", "two"}}},
        Row{"filename_is_never_the_name",
            part("Content-Disposition: form-data; filename=\"a.conf\"; name=\"file\"", "DATA") + "--XB--", "XB",
            {{"file", "DATA"}}},
        Row{"filename_alone_gives_no_name",
            part("Content-Disposition: form-data; filename=\"a.conf\"", "DATA") + "--XB--", "XB", {}},
        Row{"part_without_blank_line_is_skipped",
            "--XB\r\nContent-Disposition: form-data; name=\"bad\"\r\nvalue\r\n" + part(kToken, "t") + "--XB--", "XB",
            {{"token", "t"}}},
        Row{"last_part_without_delimiter_is_lost", part(kToken, "t") + part("Content-Disposition: form-data; name=\"x\"", "y"),
            "XB", {{"token", "t"}}},
        Row{"preamble_and_epilogue_ignored",
            "preamble text\r\n" + part(kToken, "t") + "--XB--\r\nepilogue --XB\r\nname=\"late\"\r\n\r\nno\r\n--XB", "XB",
            {{"token", "t"}}},
        Row{"no_delimiter", "just text", "XB", {}},
        Row{"empty_boundary_yields_nothing", part(kToken, "t") + "--XB--", "", {}},
        Row{"value_under_two_bytes_is_empty", "--XB\r\n" + kToken + "\r\n\r\nX--XB--", "XB", {{"token", ""}}},
        Row{"header_not_utf8_is_skipped",
            part("Content-Disposition: form-data; name=\"a\"\xff", "1") + part(kToken, "t") + "--XB--", "XB",
            {{"token", "t"}}},
        Row{"binary_values_kept", part(kToken, std::string("\x00\x01\r\n\xff", 5)) + "--XB--", "XB",
            {{"token", std::string("\x00\x01\r\n\xff", 5)}}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
