#include "http1_codec/head.h"

#include <gtest/gtest.h>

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
}

}  // namespace
