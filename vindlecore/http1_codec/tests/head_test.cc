#include "http1_codec/head.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using vc::http1::BodyKind;
using vc::http1::HeadStatus;

// Every head whole and cut at every byte: a prefix is never refused unless
// the whole is, and never taken for a whole head.
TEST(Http1Head, StrictHeadsWholeAndInPieces) {
  struct Case {
    const char* name;
    std::string bytes;
    bool response;
    HeadStatus status;
    BodyKind kind;
    uint64_t length;
  };
  const Case cases[] = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false, HeadStatus::kOk, BodyKind::kNone, 0},
      {"length", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", false, HeadStatus::kOk, BodyKind::kLength, 5},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", false, HeadStatus::kOk,
       BodyKind::kChunked, 0},
      {"response until close", "HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", true, HeadStatus::kOk, BodyKind::kUntilClose, 0},
      {"two Content-Length lines", "POST / HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", false,
       HeadStatus::kRefused, BodyKind::kNone, 0},
      {"two lengths in mixed case", "HTTP/1.1 200 OK\r\ncontent-length: 5\r\nCONTENT-LENGTH: 5\r\n\r\n", true,
       HeadStatus::kRefused, BodyKind::kNone, 0},
      {"mixed case chunked", "HTTP/1.1 200 OK\r\ntransfer-ENCODING: Chunked\r\n\r\n", true, HeadStatus::kOk,
       BodyKind::kChunked, 0},
      {"two lengths in one line", "POST / HTTP/1.1\r\nContent-Length: 5, 6\r\n\r\n", false, HeadStatus::kRefused,
       BodyKind::kNone, 0},
      {"CL and TE", "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n", false,
       HeadStatus::kRefused, BodyKind::kNone, 0},
      {"last coding not chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", false,
       HeadStatus::kRefused, BodyKind::kNone, 0},
      {"signed length", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n", false, HeadStatus::kRefused, BodyKind::kNone,
       0},
      {"bare LF head", "GET / HTTP/1.1\nHost: a\n\n", false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"one bare LF line", "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n", false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"bare CR", "GET / HTTP/1.1\r\nHost: a\rX: b\r\n\r\n", false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"NUL", std::string("GET / HTTP/1.1\r\nHost: a\0b\r\n\r\n", 29), false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"folded line", "GET / HTTP/1.1\r\nHost: a\r\n b\r\n\r\n", false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"space before colon", "GET / HTTP/1.1\r\nContent-Length : 5\r\n\r\n", false, HeadStatus::kRefused,
       BodyKind::kNone, 0},
      {"no colon", "GET / HTTP/1.1\r\nHost\r\n\r\n", false, HeadStatus::kRefused, BodyKind::kNone, 0},
      {"not yet complete", "GET / HTTP/1.1\r\nHost: a\r\n", false, HeadStatus::kIncomplete, BodyKind::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = vc::http1::read_message_head(c.bytes, c.response);
    EXPECT_EQ(m.head.status, c.status) << m.head.reason;
    if (c.status == HeadStatus::kOk) {
      EXPECT_EQ(m.framing.kind, c.kind);
      EXPECT_EQ(m.framing.length, c.length);
      EXPECT_EQ(c.bytes.substr(m.head.size), c.kind == BodyKind::kLength ? "hello" : "");
    }
    for (size_t cut = 0; cut < c.bytes.size(); ++cut) {
      auto part = vc::http1::read_message_head(std::string_view(c.bytes).substr(0, cut), c.response);
      if (part.head.status == HeadStatus::kRefused) {
        EXPECT_EQ(c.status, HeadStatus::kRefused) << "cut at " << cut;
      } else if (part.head.status == HeadStatus::kOk) {
        EXPECT_EQ(part.head.size, m.head.size) << "cut at " << cut;
      }
    }
  }
}

TEST(Http1Head, RequestsHoldOneHost) {
  struct Case {
    const char* name;
    std::string bytes;
    HeadStatus status;
  } cases[] = {
      {"one Host", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadStatus::kOk},
      {"no Host (HTTP/1.0 style)", "GET / HTTP/1.0\r\n\r\n", HeadStatus::kOk},
      {"two Host lines", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", HeadStatus::kRefused},
      {"the same Host twice", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadStatus::kRefused},
      {"in another case", "GET / HTTP/1.1\r\nHost: a\r\nHOST: b\r\n\r\n", HeadStatus::kRefused},
      {"framing is still checked", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       HeadStatus::kRefused},
  };
  for (const auto& c : cases) {
    auto m = vc::http1::read_request_head(c.bytes);
    EXPECT_EQ(m.head.status, c.status) << c.name << ": " << m.head.reason;
  }
  EXPECT_EQ(vc::http1::read_message_head("HTTP/1.1 200 OK\r\nHost: a\r\nHost: b\r\n\r\n", true).head.status,
            HeadStatus::kOk)
      << "responses are not held to it";
}

TEST(Http1Head, FieldsAndLimit) {
  auto head = vc::http1::read_head("GET /x HTTP/1.1\r\nHost:  a.test \r\nX-Empty:\r\n\r\n");
  ASSERT_EQ(head.status, HeadStatus::kOk);
  EXPECT_EQ(head.start_line, "GET /x HTTP/1.1");
  ASSERT_EQ(head.fields.size(), 2u);
  EXPECT_EQ(head.fields[0].name, "Host");
  EXPECT_EQ(head.fields[0].value, "a.test");
  EXPECT_EQ(head.fields[1].value, "");
  std::string big = "GET / HTTP/1.1\r\nX: " + std::string(100, 'a');
  EXPECT_EQ(vc::http1::read_head(big, 64).status, HeadStatus::kRefused);
  EXPECT_EQ(vc::http1::read_head(big.substr(0, 63), 64).status, HeadStatus::kIncomplete);
  // A whole head that ends past the limit is refused too, not cut short.
  EXPECT_EQ(vc::http1::read_head(big + "\r\n\r\n", 64).status, HeadStatus::kRefused);
  EXPECT_EQ(vc::http1::read_head(big + "\r\n\r\n", big.size() + 4).status, HeadStatus::kOk);
}

// Each start line split into its parts, joined by '|' for the table.
std::string start_line_parts(std::string_view line, bool response) {
  auto text = [](auto v) { return std::string(v); };
  if (response) {
    vc::http1::StatusLine s;
    if (!vc::http1::parse_status_line(line, s)) return "refused";
    return std::to_string(s.major) + "|" + std::to_string(s.minor) + "|" + std::to_string(s.code) + "|" +
           text(s.reason);
  }
  vc::http1::RequestLine r;
  if (!vc::http1::parse_request_line(line, r)) return "refused";
  return text(r.method) + "|" + text(r.target) + "|" + std::to_string(r.major) + "|" + std::to_string(r.minor);
}

TEST(Http1Head, StartLines) {
  struct Case {
    const char* name;
    std::string_view line;
    bool response;
    const char* parts;
  };
  const Case cases[] = {
      {"1.1 with reason", "HTTP/1.1 101 Switching Protocols", true, "1|1|101|Switching Protocols"},
      {"1.0", "HTTP/1.0 200 Connection established", true, "1|0|200|Connection established"},
      {"other version", "HTTP/2.0 200 OK", true, "2|0|200|OK"},
      {"no reason", "HTTP/1.1 204", true, "1|1|204|"},
      {"empty reason", "HTTP/1.1 204 ", true, "1|1|204|"},
      {"four digits", "HTTP/1.1 1010 x", true, "refused"},
      {"two digits", "HTTP/1.1 20 x", true, "refused"},
      {"leading zero", "HTTP/1.1 099 x", true, "refused"},
      {"version without minor", "HTTP/2 200 OK", true, "refused"},
      {"no version digit", "HTTP/1.x 200 OK", true, "refused"},
      {"two spaces", "HTTP/1.1  200 OK", true, "refused"},
      {"lower case", "http/1.1 200 OK", true, "refused"},
      {"not HTTP", "SSH-2.0-OpenSSH_9.2", true, "refused"},
      {"empty status line", "", true, "refused"},
      {"GET", "GET /x?y HTTP/1.1", false, "GET|/x?y|1|1"},
      {"CONNECT", "CONNECT [2001:db8::1]:443 HTTP/1.0", false, "CONNECT|[2001:db8::1]:443|1|0"},
      {"no target", "GET  HTTP/1.1", false, "refused"},
      {"space in target", "GET /a b HTTP/1.1", false, "refused"},
      {"control byte in target", "GET /a\x01 HTTP/1.1", false, "refused"},
      {"method not a token", "G(T / HTTP/1.1", false, "refused"},
      {"request version without minor", "GET / HTTP/2", false, "refused"},
      {"no version", "GET /", false, "refused"},
      {"words after the version", "GET / HTTP/1.1 x", false, "refused"},
      {"empty request line", "", false, "refused"},
  };
  for (const auto& c : cases) EXPECT_EQ(start_line_parts(c.line, c.response), c.parts) << c.name;
}

// Field names match in any case; token lists are split on commas.
TEST(Http1Head, FieldLookupIgnoresCase) {
  auto head = vc::http1::read_head(
      "HTTP/1.1 101 Switching Protocols\r\nuPGRADE: WebSocket\r\nconnection: keep-alive, Upgrade\r\n"
      "X-Up: upgraded\r\n\r\n");
  ASSERT_EQ(head.status, HeadStatus::kOk);
  const auto* upgrade = vc::http1::find_field(head.fields, "Upgrade");
  ASSERT_NE(upgrade, nullptr);
  EXPECT_EQ(upgrade->value, "WebSocket");
  EXPECT_EQ(vc::http1::find_field(head.fields, "Upgrad"), nullptr);
  EXPECT_TRUE(vc::http1::has_token(head.fields, "CONNECTION", "upgrade"));
  EXPECT_TRUE(vc::http1::has_token(head.fields, "Connection", "Keep-Alive"));
  EXPECT_FALSE(vc::http1::has_token(head.fields, "Connection", "close"));
  EXPECT_FALSE(vc::http1::has_token(head.fields, "X-Up", "upgrade"));
}

// What may be written into a head: names are tokens, values hold no byte
// that ends a line or the head.
TEST(Http1Head, TokensAndCleanValues) {
  using namespace std::string_literals;
  struct Row {
    std::string text;
    bool token, clean;
  } rows[] = {
      {"Content-Type", true, true},
      {"x!#$%&'*+-.^_`|~9", true, true},
      {"", false, true},
      {"two words", false, true},
      {"a:b", false, true},
      {"caf\xc3\xa9", false, true},
      {"value\r", false, false},
      {"line\nbreak", false, false},
      {"nul\0inside"s, false, false},
      {"tab\tis fine", false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(vc::http1::is_token(r.text), r.token);
    EXPECT_EQ(vc::http1::is_clean_value(r.text), r.clean);
  }
}

}  // namespace

namespace {

// What the framing lines say, for callers with a policy of their own: the
// first length's value, whether any two differ, where chunked stands.
TEST(Http1Head, FramingFieldsAsRead) {
  struct Row {
    const char* name;
    const char* fields;
    int lengths;
    bool number;
    uint64_t length;
    bool differ;
    int codings;
    bool chunked_last;
  } rows[] = {
      {"none", "Host: a\r\n", 0, false, 0, false, 0, false},
      {"one length", "content-LENGTH: 42\r\n", 1, true, 42, false, 0, false},
      {"the same twice", "Content-Length: 5\r\nContent-Length: 5\r\n", 2, true, 5, false, 0, false},
      {"two that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", 2, true, 5, true, 0, false},
      {"signed", "Content-Length: +5\r\n", 1, false, 0, false, 0, false},
      {"negative", "Content-Length: -1\r\n", 1, false, 0, false, 0, false},
      {"empty", "Content-Length:\r\n", 1, false, 0, false, 0, false},
      {"nineteen digits", "Content-Length: 1234567890123456789\r\n", 1, false, 0, false, 0, false},
      {"chunked last of two lines", "Transfer-Encoding: gzip\r\ntransfer-encoding: CHUNKED\r\n", 0, false, 0, false, 2,
       true},
      {"chunked first", "Transfer-Encoding: chunked, gzip\r\n", 0, false, 0, false, 1, false},
      {"both", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", 1, true, 3, false, 1, true},
      {"a longer name", "X-Content-Length: 5\r\n", 0, false, 0, false, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string bytes = std::string("POST / HTTP/1.1\r\n") + r.fields + "\r\n";
    auto head = vc::http1::read_head(bytes);
    ASSERT_EQ(head.status, HeadStatus::kOk) << head.reason;
    auto f = vc::http1::framing_fields(head.fields);
    EXPECT_EQ(f.length_lines, r.lengths);
    EXPECT_EQ(f.length_is_number, r.number);
    EXPECT_EQ(f.length, r.length);
    EXPECT_EQ(f.lengths_differ, r.differ);
    EXPECT_EQ(f.coding_lines, r.codings);
    EXPECT_EQ(f.chunked_last, r.chunked_last);
  }
  EXPECT_TRUE(vc::http1::is_framing_field("content-length"));
  EXPECT_TRUE(vc::http1::is_framing_field("TRANSFER-ENCODING"));
  EXPECT_FALSE(vc::http1::is_framing_field("Content-Lengths"));
  EXPECT_FALSE(vc::http1::is_framing_field("Content-Type"));
}

// A response's body after its status and the request it answers.
TEST(Http1Head, ResponseFraming) {
  const vc::http1::Framing length{BodyKind::kLength, 10};
  struct Row {
    int status;
    bool answers_head;
    BodyKind kind;
  } rows[] = {
      {200, false, BodyKind::kLength}, {200, true, BodyKind::kNone}, {100, false, BodyKind::kNone},
      {204, false, BodyKind::kNone},   {304, false, BodyKind::kNone}, {404, false, BodyKind::kLength},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.status);
    EXPECT_EQ(vc::http1::response_framing(length, r.status, r.answers_head).kind, r.kind);
  }
}

// A rebuilt body's length goes into the one Content-Length line; a head
// without one, or one the reader refuses, stays as it was.
TEST(Http1Head, SetContentLength) {
  struct Row {
    const char* name;
    std::string head;
    bool set;
    std::string after;
  } rows[] = {
      {"replaced", "HTTP/1.1 200 OK\r\ncontent-length:  7 \r\nX: y\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\ncontent-length:  1234 \r\nX: y\r\n\r\n"},
      {"none", "HTTP/1.1 200 OK\r\nX: y\r\n\r\n", false, "HTTP/1.1 200 OK\r\nX: y\r\n\r\n"},
      {"refused head", "HTTP/1.1 200 OK\nContent-Length: 7\n\n", false, "HTTP/1.1 200 OK\nContent-Length: 7\n\n"},
  };
  for (Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(vc::http1::set_content_length(r.head, 1234), r.set);
    EXPECT_EQ(r.head, r.after);
  }
}

// Recorded header blocks, with or without their start line.
TEST(Http1Head, DeclaredLength) {
  struct Row {
    const char* name;
    const char* block;
    std::optional<uint64_t> length;
  } rows[] = {
      {"response head", "HTTP/1.1 200 OK\r\nContent-Length: 4379\r\n", 4379},
      {"fields only, no last line end", "content-length:12\r\nx: y", 12},
      {"request with a port in its target", "GET http://h:80/ HTTP/1.1\r\nContent-Length: 3\r\n\r\n", 3},
      {"zero", "Content-Length: 0\r\n", 0},
      {"not a number", "Content-Length: lots\r\n", std::nullopt},
      {"another name", "X-Content-Length: 5\r\n", std::nullopt},
      {"two that differ", "Content-Length: 5\r\nContent-Length: 6\r\n", std::nullopt},
      {"bare LF", "Content-Length: 5\nX: y\r\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(vc::http1::declared_length(r.block), r.length);
  }
}

}  // namespace
