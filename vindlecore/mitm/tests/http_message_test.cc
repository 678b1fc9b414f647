// HTTP message pieces and the rewrite primitives, as tables of named rows.
#include "mitm/http_message.h"

#include <cJSON.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mitm/message_rewrite.h"
#include "mitm/rules.h"

namespace {

namespace http = vc::mitm::http;

struct FramingRow {
  const char* name;
  const char* head;
  bool is_response;
  int status;
  int64_t expected;
};

class FramingTest : public ::testing::TestWithParam<FramingRow> {};

TEST_P(FramingTest, BodyLength) {
  const FramingRow& r = GetParam();
  EXPECT_EQ(http::body_length(r.head, r.is_response, r.status), r.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FramingTest,
    ::testing::Values(FramingRow{"chunked_any_case", "HTTP/1.1 200 OK\r\ntransfer-encoding: gzip, Chunked\r\n\r\n", true, 200, -2},
                      FramingRow{"content_length", "POST / HTTP/1.1\r\nContent-Length: 42\r\n\r\n", false, 0, 42},
                      FramingRow{"negative_length_is_zero", "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n", true, 200, 0},
                      FramingRow{"request_without_framing", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, 0, 0},
                      FramingRow{"response_until_close", "HTTP/1.1 200 OK\r\n\r\n", true, 200, -1},
                      FramingRow{"no_content", "HTTP/1.1 204 No Content\r\nContent-Length: 10\r\n\r\n", true, 204, 0},
                      FramingRow{"not_modified", "HTTP/1.1 304 Not Modified\r\n\r\n", true, 304, 0},
                      FramingRow{"continue", "HTTP/1.1 100 Continue\r\n\r\n", true, 100, 0},
                      FramingRow{"name_must_start_a_line", "GET / HTTP/1.1\r\nX-Content-Length: 9\r\n\r\n", false, 0, 0}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpMessage, HeaderValueAndAmbiguousFraming) {
  const char* head = "GET / HTTP/1.1\r\nHost:  web.test \r\nEmpty:\r\nUser-Agent:\tcurl\r\n\r\n";
  EXPECT_EQ(http::header_value(head, "host"), "web.test ");
  EXPECT_EQ(http::header_value(head, "Empty"), "");
  EXPECT_EQ(http::header_value(head, "user-agent"), "curl");
  EXPECT_EQ(http::header_value(head, "Missing"), std::nullopt);
  EXPECT_EQ(http::header_value(head, "Host", 4), "web");
  EXPECT_TRUE(http::framed_ambiguously("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"));
  EXPECT_TRUE(http::framed_ambiguously("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\n"));
  EXPECT_FALSE(http::framed_ambiguously("HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n"));
  EXPECT_EQ(http::status_code("HTTP/1.1   404 Not Found\r\n"), 404);
  http::RequestLine line = http::request_line("PROPFIND /a/b?c HTTP/1.1\r\n");
  EXPECT_EQ(line.method, "PROPFIND");
  EXPECT_EQ(line.target, "/a/b?c");
}

struct ChunkRow {
  const char* name;
  std::string body;
  http::ChunkedResult result;
  const char* decoded;
};

class ChunkedTest : public ::testing::TestWithParam<ChunkRow> {};

TEST_P(ChunkedTest, Decodes) {
  const ChunkRow& r = GetParam();
  auto out = http::decode_chunked(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size(), 1000);
  EXPECT_EQ(out.result, r.result);
  if (r.result == http::ChunkedResult::kComplete) {
    EXPECT_EQ(out.decoded, r.decoded);
    EXPECT_EQ(out.consumed, r.body.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ChunkedTest,
    ::testing::Values(ChunkRow{"two_chunks", "3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\n", http::ChunkedResult::kComplete,
                               "abc0123456789"},
                      ChunkRow{"trailers_skipped", "1\r\nx\r\n0\r\nX-T: 1\r\n\r\n", http::ChunkedResult::kComplete, "x"},
                      ChunkRow{"waits_for_the_end", "3\r\nabc\r\n0\r\n", http::ChunkedResult::kIncomplete, ""},
                      ChunkRow{"waits_for_data", "5\r\nab", http::ChunkedResult::kIncomplete, ""},
                      ChunkRow{"empty_size_line", "\r\nabc\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"size_starting_with_space", " 3\r\nabc\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"not_hex", "3g\r\nabc\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"above_the_cap", "FFFFFFFFFFFFFFFFFF\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"over_the_callers_cap", "3E9\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"bare_lf_size_line", "3\nabc\r\n0\r\n\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"data_not_followed_by_crlf", "3\r\nabcXY0\r\n\r\n", http::ChunkedResult::kMalformed, ""},
                      ChunkRow{"bare_lf_trailer", "1\r\nx\r\n0\r\nX-T: 1\n\r\n", http::ChunkedResult::kMalformed, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpMessage, MaskSecretsKeepsLengthsOnly) {
  struct Row {
    const char* name;
    const char* line;
    const char* shown;
  };
  const Row rows[] = {
      {"cookie, any case", "cookie: a=b\r\n", "cookie: \u2022\u2022\u2022\u2022 (3 bytes)\r\n"},
      {"authorization after a tab", "Authorization:\tBearer x\r\n", "Authorization:\t\u2022\u2022\u2022\u2022 (8 bytes)\r\n"},
      {"proxy-authorization", "Proxy-Authorization: Basic eA==\r\n",
       "Proxy-Authorization: \u2022\u2022\u2022\u2022 (10 bytes)\r\n"},
      {"set-cookie, empty value", "Set-Cookie:\r\n", "Set-Cookie:\u2022\u2022\u2022\u2022 (0 bytes)\r\n"},
      {"a longer name", "Cookie2: a=b\r\n", "Cookie2: a=b\r\n"},
      {"a name ending in one", "X-Cookie: a=b\r\n", "X-Cookie: a=b\r\n"},
      {"a space before the colon", "Cookie : a=b\r\n", "Cookie : a=b\r\n"},
      {"another field", "X: y\r\n", "X: y\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(http::mask_secrets(std::string("GET / HTTP/1.1\r\n") + row.line + "\r\n"),
              std::string("GET / HTTP/1.1\r\n") + row.shown + "\r\n");
  }
}

TEST(HttpMessage, Utf8) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string bytes;
    bool utf8;
  };
  const Row rows[] = {
      {"ascii", "plain text", true},
      {"two to four byte forms", "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", true},
      {"a lone continuation byte", "a\x80", false},
      {"a cut sequence", "\xe2\x82", false},
      {"an overlong form", "\xc0\xaf", false},
      {"a surrogate", "\xed\xa0\x80", false},
      {"past U+10FFFF", "\xf4\x90\x80\x80", false},
      {"NUL is a character", "a\0b"s, true},
  };
  for (const Row& row : rows) EXPECT_EQ(vc::mitm::http::is_utf8(row.bytes), row.utf8) << row.name;
}

TEST(HttpMessage, ARebuiltBodyIsFramedByItsLengthAlone) {
  struct Row {
    const char* name;
    const char* head;
    const char* fields;
  };
  const Row rows[] = {
      {"chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nX: 1\r\n\r\n", "X: 1\r\n"},
      {"a length, any case", "POST / HTTP/1.1\r\ncontent-length: 9\r\nHost: a\r\n\r\n", "Host: a\r\n"},
      {"both, and duplicates kept", "HTTP/1.1 200 OK\r\nA: 1\r\nContent-Length: 3\r\nA: 2\r\n"
       "TRANSFER-ENCODING: chunked\r\n\r\n", "A: 1\r\nA: 2\r\n"},
      {"only the start line", "HTTP/1.1 204 No Content\r\n\r\n", ""},
      {"a name that merely starts alike", "HTTP/1.1 200 OK\r\nContent-Lengthy: 1\r\n\r\n", "Content-Lengthy: 1\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::string out;
    http::append_unframed_fields(out, row.head);
    http::end_with_length(out, 12);
    EXPECT_EQ(out, std::string(row.fields) + "Content-Length: 12\r\n\r\n");
  }
}

// ---- JSON paths ------------------------------------------------------------

struct PathRow {
  const char* name;
  const char* path;
  bool valid;
  size_t segments;
};

class PathTest : public ::testing::TestWithParam<PathRow> {};

TEST_P(PathTest, Parses) {
  std::vector<vc::mitm::PathSegment> out;
  EXPECT_EQ(vc::mitm::parse_json_path(GetParam().path, out), GetParam().valid);
  if (GetParam().valid) {
    EXPECT_EQ(out.size(), GetParam().segments);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, PathTest,
                         ::testing::Values(PathRow{"dotted", "data.items[2]", true, 3},
                                           PathRow{"leading_dot", ".a._b1", true, 2},
                                           PathRow{"quoted", "\"a.b\".c", true, 2},
                                           PathRow{"bracket_name", "a[\"x y\"][-1]", true, 3},
                                           PathRow{"empty", "", false, 0},
                                           PathRow{"trailing_dot", "a.", false, 0},
                                           PathRow{"double_dot", "a..b", false, 0},
                                           PathRow{"unclosed_bracket", "a[1", false, 0},
                                           PathRow{"digit_first", "1a", false, 0},
                                           PathRow{"seventeen_segments", "a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a.a", false, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

std::string apply_json(const char* body, const char* path, const char* value, int mode) {
  vc::mitm::Rules rules;
  vc::mitm::BodyRule rule;
  char error[256];
  rule.url.reset(vc_regex_compile(".", 0, error, sizeof error));
  rule.mode = mode;
  EXPECT_TRUE(vc::mitm::parse_json_path(path, rule.path));
  if (value != nullptr) rule.value.reset(cJSON_Parse(value));
  rules.body_rules.push_back(std::move(rule));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(strlen(body)) + "\r\n\r\n";
  std::string message = head + body;
  size_t head_len = head.size();
  vc::mitm::apply_body_rules(rules, true, "https://a/", message, head_len, 1 << 16);
  return message.substr(head_len);
}

TEST(JsonRewrite, SpecifiedEdges) {
  using vc::mitm::kJsonAdd;
  using vc::mitm::kJsonDelete;
  using vc::mitm::kJsonReplace;
  EXPECT_EQ(apply_json(R"({"data":{}})", "data.items[2]", "7", kJsonAdd), R"({"data":{"items":[null,null,7]}})");
  EXPECT_EQ(apply_json(R"({"f":false})", "f", "1", kJsonReplace), R"({"f":false})");
  EXPECT_EQ(apply_json(R"({"f":false})", "f", "1", kJsonAdd), R"({"f":1})");
  EXPECT_EQ(apply_json(R"({"list":[1,2,3]})", "list[-1]", nullptr, kJsonDelete), R"({"list":[1,2]})");
  EXPECT_EQ(apply_json(R"({"list":{"a":1}})", "list[0]", "1", kJsonAdd), R"({"list":{"a":1}})");  // wrong type
  EXPECT_EQ(apply_json("not json", "a", "1", kJsonAdd), "not json");
}

TEST(BodyRewrite, EmptyMatchInsertsEverywhereAndOverflowIsSkipped) {
  vc::mitm::Rules rules;
  vc::mitm::BodyRule rule;
  char error[256];
  rule.url.reset(vc_regex_compile(".", 0, error, sizeof error));
  rule.find.reset(vc_regex_compile("x*", 0, error, sizeof error));
  rule.replacement = "-";
  rules.body_rules.push_back(std::move(rule));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";
  std::string message = head + "ab";
  size_t head_len = head.size();
  EXPECT_EQ(vc::mitm::apply_body_rules(rules, true, "u", message, head_len, 1 << 16), 1);
  EXPECT_EQ(message, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n-a-b-");
  std::string small = head + "ab";
  head_len = head.size();
  EXPECT_EQ(vc::mitm::apply_body_rules(rules, true, "u", small, head_len, head.size() + 10), 0);
  EXPECT_EQ(small, head + "ab");
}

// ---- The configuration's rule dialect --------------------------------------

vc::mitm::RegexPtr regex(const char* pattern) {
  char error[256];
  vc::mitm::RegexPtr re(vc_regex_compile(pattern, 0, error, sizeof error));
  EXPECT_TRUE(re) << pattern << ": " << error;
  return re;
}

struct PatternRow {
  const char* name;
  const char* find;
  std::string replacement;
  std::string body;
  std::string after;
  bool text_only = false;
};

class BodyPatternTest : public ::testing::TestWithParam<PatternRow> {};

TEST_P(BodyPatternTest, Replaces) {
  const PatternRow& r = GetParam();
  vc::mitm::Rules rules;
  vc::mitm::BodyRule rule;
  rule.url = regex(".");
  rule.find = regex(r.find);
  rule.replacement = r.replacement;
  rule.text_only = r.text_only;
  rules.body_rules.push_back(std::move(rule));
  std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n\r\n";
  std::string message = head + r.body;
  size_t head_len = head.size();
  vc::mitm::apply_body_rules(rules, true, "u", message, head_len, 1 << 16);
  EXPECT_EQ(message.substr(head_len), r.after);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BodyPatternTest,
    ::testing::Values(PatternRow{"backslash_digit_is_a_group", "(a)", "\\1\\1", "a", "aa"},
                      PatternRow{"backslash_before_other_stays", "(a)", "\\$1", "a", "\\a"},
                      PatternRow{"one_digit_group_numbers", "(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)(l)", "$12",
                                 "abcdefghijkl", "a2"},
                      PatternRow{"empty_match_steps_a_byte", "x*", "-", "\xc3\xa9", "-\xc3-\xa9-"},
                      PatternRow{"expansion_capped_at_1023_bytes", "a", std::string(511, 'x') + "$0$0$0",
                                 "a", std::string(511, 'x') + "aaa"},
                      PatternRow{"expansion_over_the_cap_is_cut", "a", std::string(1030, 'x'), "ab",
                                 std::string(1023, 'x') + "b"},
                      PatternRow{"text_only_rule_skips_a_body_that_is_not_utf8", "a", "b", "a\xff", "a\xff", true},
                      PatternRow{"text_only_rule_rewrites_utf8", "a", "b", "a\xc3\xa9", "b\xc3\xa9", true},
                      PatternRow{"limit_keeps_what_was_replaced", "(a+)+$|b", "-", "b" + std::string(40, 'a') + "c",
                                 "-" + std::string(40, 'a') + "c"}),
    [](const auto& row) { return std::string(row.param.name); });

struct HeaderStep {
  int action;
  const char* name;
  const char* value;
};

struct HeaderRow {
  const char* name;
  std::vector<HeaderStep> steps;
  const char* head;
  const char* after;
  int changes;
};

class HeaderRuleTest : public ::testing::TestWithParam<HeaderRow> {};

TEST_P(HeaderRuleTest, Edits) {
  const HeaderRow& r = GetParam();
  vc::mitm::Rules rules;
  for (const HeaderStep& step : r.steps) {
    vc::mitm::HeaderRule rule;
    rule.url = regex(".");
    rule.action = step.action;
    rule.name = step.name;
    rule.value = step.value;
    if (step.action == vc::mitm::kHeaderReplacePattern) rule.value_pattern = regex(step.value);
    rules.header_rules.push_back(std::move(rule));
  }
  std::string message = std::string(r.head) + "body";
  size_t head_len = strlen(r.head);
  EXPECT_EQ(vc::mitm::apply_header_rules(rules, false, "u", message, head_len, 1 << 16), r.changes);
  EXPECT_EQ(message.substr(0, head_len), r.after);
  EXPECT_EQ(message.substr(head_len), "body");
}

using vc::mitm::kHeaderAdd;
using vc::mitm::kHeaderDelete;
using vc::mitm::kHeaderReplace;
using vc::mitm::kHeaderReplacePattern;

INSTANTIATE_TEST_SUITE_P(
    Rows, HeaderRuleTest,
    ::testing::Values(
        HeaderRow{"replace_sets_the_first_line_only", {{kHeaderReplace, "x-dup", "v"}},
                  "GET / HTTP/1.1\r\nX-Dup: 1\r\nX-Dup: 2\r\n\r\n", "GET / HTTP/1.1\r\nX-Dup: v\r\nX-Dup: 2\r\n\r\n", 1},
        HeaderRow{"replace_adds_a_missing_line_last", {{kHeaderReplace, "X-New", "v"}},
                  "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\nX-New: v\r\n\r\n", 1},
        // The interception server's rule form: every line named, none added.
        HeaderRow{"set_every_sets_each_line_keeping_its_spelling", {{vc::mitm::kHeaderSetEvery, "x-dup", "v"}},
                  "GET / HTTP/1.1\r\nX-Dup: 1\r\nHost: h\r\nx-DUP: 2\r\n\r\n",
                  "GET / HTTP/1.1\r\nX-Dup: v\r\nHost: h\r\nx-DUP: v\r\n\r\n", 1},
        HeaderRow{"set_every_adds_no_missing_line", {{vc::mitm::kHeaderSetEvery, "X-New", "v"}},
                  "GET / HTTP/1.1\r\nHost: h\r\n\r\n", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", 0},
        HeaderRow{"name_must_be_followed_by_a_colon", {{kHeaderDelete, "X", ""}},
                  "GET / HTTP/1.1\r\nX-A: 1\r\nX: 2\r\n\r\n", "GET / HTTP/1.1\r\nX-A: 1\r\n\r\n", 1},
        // The value is both the pattern and its replacement.
        HeaderRow{"pattern_replaces_the_first_match_of_the_first_line", {{kHeaderReplacePattern, "Accept", "\\w+"}},
                  "GET / HTTP/1.1\r\nAccept:  a b \r\nAccept: c\r\n\r\n",
                  "GET / HTTP/1.1\r\nAccept:  \\w+ b \r\nAccept: c\r\n\r\n", 1},
        // Each edit sees the lines as the edits before it left them.
        HeaderRow{"edits_in_sequence",
                  {{kHeaderReplace, "A", "longer value"}, {kHeaderDelete, "B", ""}, {kHeaderReplace, "C", ""},
                   {kHeaderAdd, "D", "4"}, {kHeaderReplace, "E", "five"}, {kHeaderReplace, "C", "3"},
                   {kHeaderDelete, "D", ""}},
                  "GET / HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: x\r\nB: 2\r\nE:\r\n\r\n",
                  "GET / HTTP/1.1\r\nA: longer value\r\nC: 3\r\nE:five\r\n\r\n", 7}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
