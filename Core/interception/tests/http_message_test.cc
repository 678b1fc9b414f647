#include "interception/http_message.h"

#include <gtest/gtest.h>

namespace vindle::interception {
namespace {

std::span<const std::uint8_t> span_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(HttpMessage, ReadsARequestHeadKeepingEveryHeaderLine) {
  auto p = parse_request(span_of(
      "GET /a?b=c HTTP/1.1\r\nHost: example.com\r\nX-Time:  12:30: ok \r\nAccept:text/html\r\n"
      "Accept: */*\r\nEmpty:\r\naccept: again\r\n\r\nBODY"));
  ASSERT_EQ(p.status, ParseStatus::ok) << p.reason;
  EXPECT_EQ(p.message.method, "GET");
  EXPECT_EQ(p.message.url, "/a?b=c");
  EXPECT_EQ(p.message.version, "HTTP/1.1");
  HeaderList expected = {{"Host", "example.com"}, {"X-Time", "12:30: ok"}, {"Accept", "text/html"},
                         {"Accept", "*/*"},       {"Empty", ""},          {"accept", "again"}};
  EXPECT_EQ(p.message.headers, expected);
  EXPECT_EQ(text(p.message.body), "BODY");
  EXPECT_EQ(p.framing.kind, BodyKind::none);
}

struct Case {
  const char* name;
  const char* bytes;
  ParseStatus status;
};

class RequestForms : public ::testing::TestWithParam<Case> {};

TEST_P(RequestForms, AreReadOrRefused) {
  auto p = parse_request(span_of(GetParam().bytes));
  EXPECT_EQ(p.status, GetParam().status) << p.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestForms,
    ::testing::Values(
        Case{"NoBlankLineYet", "GET / HTTP/1.1\r\nHost: a\r\n", ParseStatus::incomplete},
        Case{"TwoSpacesInRequestLine", "GET  / HTTP/1.1\r\n\r\n", ParseStatus::refused},
        Case{"TwoWords", "GET /\r\n\r\n", ParseStatus::refused},
        Case{"FourWords", "GET / HTTP/1.1 x\r\n\r\n", ParseStatus::refused},
        Case{"TransferEncodingWithLength",
             "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", ParseStatus::refused},
        Case{"TwoEqualLengths", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n",
             ParseStatus::refused},
        Case{"LengthWithSign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", ParseStatus::refused},
        Case{"LengthList", "POST / HTTP/1.1\r\nContent-Length: 5, 5\r\n\r\n", ParseStatus::refused},
        Case{"LastCodingNotChunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
             ParseStatus::refused},
        Case{"ObsFold", "GET / HTTP/1.1\r\nX-A: one\r\n two\r\n\r\n", ParseStatus::refused},
        Case{"SpaceBeforeColon", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", ParseStatus::refused},
        Case{"BareLF", "GET / HTTP/1.1\nHost: a\r\n\r\n", ParseStatus::refused},
        Case{"BareLFBeforeBlankLine", "GET / HTTP/1.1\r\nHost: a\n", ParseStatus::refused},
        Case{"LineWithoutColon", "GET / HTTP/1.1\r\nnocolon\r\n\r\n", ParseStatus::refused},
        Case{"NotUtf8", "GET /\xff HTTP/1.1\r\n\r\n", ParseStatus::refused},
        Case{"ChunkedLast", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", ParseStatus::ok},
        Case{"ColonWithoutSpace", "GET / HTTP/1.1\r\nHost:a\r\n\r\n", ParseStatus::ok}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(HttpMessage, RefusesAHeadOverTheCap) {
  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(kMaxHeadBytes, 'a');
  EXPECT_EQ(parse_request(span_of(big)).status, ParseStatus::refused);
}

TEST(HttpMessage, ReadsStatusLines) {
  struct Row {
    const char* line;
    bool ok;
    int code;
    const char* message;
  };
  for (const Row& row : {Row{"HTTP/1.1 200", true, 200, ""}, Row{"HTTP/1.1 404 Not Found", true, 404, "Not Found"},
                         Row{"HTTP/1.1 200 A  B", true, 200, "A  B"}, Row{"HTTP/1.1 +200 OK", false, 0, ""},
                         Row{"HTTP/1.1 2OO OK", false, 0, ""}, Row{"HTTP/1.1  200 OK", false, 0, ""},
                         Row{"HTTP/1.1 2000 OK", false, 0, ""}, Row{"HTTP/1.1", false, 0, ""}}) {
    std::string bytes = std::string(row.line) + "\r\n\r\n";
    auto p = parse_response(span_of(bytes));
    EXPECT_EQ(p.status == ParseStatus::ok, row.ok) << row.line;
    if (!row.ok) continue;
    EXPECT_EQ(p.message.status_code, row.code) << row.line;
    EXPECT_EQ(p.message.status_message, row.message) << row.line;
  }
}

TEST(HttpMessage, FramesBodies) {
  auto length = parse_response(span_of("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n"));
  EXPECT_EQ(length.framing.kind, BodyKind::length);
  EXPECT_EQ(length.framing.length, 12u);
  EXPECT_EQ(parse_response(span_of("HTTP/1.1 200 OK\r\n\r\n")).framing.kind, BodyKind::until_close);
  EXPECT_EQ(parse_response(span_of("HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n")).framing.kind,
            BodyKind::none);
  EXPECT_EQ(parse_response(span_of("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n"), "HEAD").framing.kind,
            BodyKind::none);
  EXPECT_EQ(parse_request(span_of("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")).framing.kind,
            BodyKind::chunked);
}

TEST(HttpMessage, WritesWhatItReadsBackToTheSameHead) {
  std::string head = "POST /x HTTP/1.1\r\nHost: a\r\nhost: b\r\nContent-Length: 2\r\n\r\nhi";
  auto p = parse_request(span_of(head));
  ASSERT_EQ(p.status, ParseStatus::ok);
  EXPECT_EQ(text(serialize(p.message)), head);
  auto again = parse_request(serialize(p.message));
  EXPECT_EQ(again.message, p.message);
}

TEST(HttpMessage, SetsTheContentLengthOfANewBody) {
  struct Row {
    const char* name;
    HeaderList headers;
    std::uint64_t length;
    bool add_when_missing;
    HeaderList expected;
  };
  const Row rows[] = {
      {"every line set, spelling kept", {{"content-length", "1"}, {"X", "y"}, {"Content-Length", "1"}}, 5, false,
       {{"content-length", "5"}, {"X", "y"}, {"Content-Length", "5"}}},
      {"none added for a rewrite", {{"X", "y"}}, 5, false, {{"X", "y"}}},
      {"one added for a script's body", {{"X", "y"}}, 5, true, {{"X", "y"}, {"Content-Length", "5"}}},
      {"none added for an empty body", {{"X", "y"}}, 0, true, {{"X", "y"}}},
      {"set to zero when there was one", {{"Content-Length", "4"}}, 0, true, {{"Content-Length", "0"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HeaderList headers = row.headers;
    set_content_length(headers, row.length, row.add_when_missing);
    EXPECT_EQ(headers, row.expected);
  }
}

TEST(HttpMessage, MasksCredentialsAndCookies) {
  HeaderList headers = {{"authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"Set-Cookie", "c=d"},
                        {"Proxy-Authorization", "Basic x"}, {"Accept", "*/*"}};
  std::string t = masked_header_text(headers);
  for (const char* secret : {"secret", "a=b", "c=d", "Basic"}) EXPECT_EQ(t.find(secret), std::string::npos) << secret;
  EXPECT_NE(t.find("Accept: */*"), std::string::npos);
  EXPECT_NE(t.find("authorization: \u2022\u2022\u2022\u2022 (13 bytes)"), std::string::npos) << t;
}

}  // namespace
}  // namespace vindle::interception
