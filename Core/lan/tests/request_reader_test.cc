#include "lan/request_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using vindle::lan::ReaderLimits;
using vindle::lan::ReadState;
using vindle::lan::RequestReader;

// Feeds `input` in pieces of at most `split` bytes (as reads would bring it),
// never more than the reader asks for; `finish` when the peer then stops.
RequestReader readAll(const std::string& input, ReaderLimits limits, std::size_t split, bool finish = false) {
  RequestReader reader(limits);
  std::size_t at = 0;
  while (reader.state() == ReadState::more && at < input.size()) {
    std::size_t n = std::min({split, reader.want(), input.size() - at});
    EXPECT_GE(reader.want(), 1u);
    reader.feed(std::string_view(input).substr(at, n));
    at += n;
  }
  if (finish) reader.finish();
  return reader;
}

struct Row {
  const char* name;
  std::string input;
  ReaderLimits limits;
  bool finish;
  ReadState state;
  std::optional<std::string> body;  // when complete and it matters
};

const ReaderLimits kSmall{64, 128, false};
const ReaderLimits kHeadOnly{32, 32, true};

class ReaderTest : public ::testing::TestWithParam<Row> {};

TEST_P(ReaderTest, EverySplitGivesTheSameResult) {
  const Row& r = GetParam();
  for (std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{1000}}) {
    SCOPED_TRACE(split);
    auto reader = readAll(r.input, r.limits, split, r.finish);
    EXPECT_EQ(reader.state(), r.state);
    if (r.state == ReadState::complete && r.body) {
      EXPECT_EQ(reader.body(), *r.body);
    }
    EXPECT_LE(reader.data().size(), r.limits.maxTotal + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReaderTest,
    ::testing::Values(
        Row{"get_without_body", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", kSmall, false, ReadState::complete, ""},
        Row{"length_names_any_case_and_spaces", "POST / HTTP/1.1\r\ncOnTeNt-LeNgTh:  5 \r\n\r\nhelloEXTRA", kSmall,
            false, ReadState::complete, "hello"},
        Row{"body_still_coming", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nhello", kSmall, false, ReadState::more,
            ""},
        Row{"peer_stops_early_processes_what_came", "POST / HTTP/1.1\r\nContent-Length: 9\r\n\r\nhel", kSmall, true,
            ReadState::complete, "hel"},
        Row{"no_length_complete_at_blank_line", "POST / HTTP/1.1\r\n\r\nbody", kSmall, false, ReadState::complete,
            std::nullopt},
        Row{"length_not_a_number_counts_as_none", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\nhello", kSmall,
            false, ReadState::complete, std::nullopt},
        Row{"declared_body_past_the_cap", "POST / HTTP/1.1\r\nContent-Length: 200\r\n\r\n", kSmall, false,
            ReadState::tooLarge, ""},
        Row{"exactly_the_cap", "POST / HTTP/1.1\r\nContent-Length: 89\r\n\r\n" + std::string(89, 'x'), kSmall,
            false, ReadState::complete, std::string(89, 'x')},
        Row{"one_byte_past_the_cap", "POST / HTTP/1.1\r\nContent-Length: 90\r\n\r\n" + std::string(90, 'x'), kSmall,
            false, ReadState::tooLarge, ""},
        Row{"head_without_end", std::string(200, 'A'), kSmall, false, ReadState::headTooLarge, ""},
        Row{"head_only_at_blank_line", "GET /ca.cer HTTP/1.1\r\n\r\nignored", kHeadOnly, false, ReadState::complete,
            std::nullopt},
        Row{"head_only_long_head_is_cut", "GET /ca.cer HTTP/1.1\r\nX: " + std::string(100, 'a'), kHeadOnly, false,
            ReadState::complete, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RequestHeadTest, BoundaryAndPath) {
  struct Case {
    std::string head;
    std::string boundary;
  };
  for (const Case& c : std::vector<Case>{
           {"POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XB\r\nHost: a", "XB"},
           {"POST / HTTP/1.1\r\ncontent-type: multipart/form-data; boundary=\"q b\"; charset=x", "q b"},
           {"POST / HTTP/1.1\r\nContent-Type: text/plain", ""},
       }) {
    EXPECT_EQ(vindle::lan::formBoundary(c.head), c.boundary) << c.head;
  }
  EXPECT_EQ(vindle::lan::requestPath("GET   /index.html   HTTP/1.1\r\n"), "/index.html");
  EXPECT_EQ(vindle::lan::requestPath("\r\n\r\nPOST /ca.cer HTTP/1.1\r\n"), "/ca.cer");
  EXPECT_EQ(vindle::lan::requestPath("GET\r\n"), "/");
  EXPECT_EQ(vindle::lan::requestPath(""), "/");
  EXPECT_EQ(vindle::lan::requestPath("GET /logs.txt?x HTTP/1.1"), "/logs.txt?x");
}

TEST(RequestHeadTest, ConstantTimeEqualComparesWholeTexts) {
  EXPECT_TRUE(vindle::lan::constantTimeEqual("012345", "012345"));
  EXPECT_FALSE(vindle::lan::constantTimeEqual("012345", "01234"));
  EXPECT_FALSE(vindle::lan::constantTimeEqual("012345", "0123456"));
  EXPECT_FALSE(vindle::lan::constantTimeEqual("", "0"));
  EXPECT_FALSE(vindle::lan::constantTimeEqual(std::string_view("0\0", 2), "0"));
}

}  // namespace
