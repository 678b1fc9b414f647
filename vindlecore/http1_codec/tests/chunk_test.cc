#include "http1_codec/chunk.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vc::http1::ChunkScanner;
using Result = ChunkScanner::Result;

// Each body whole and one byte at a time: the same result, the same data,
// and the body ends exactly where it should (what follows is not taken).
TEST(Http1Chunk, StrictFramingWholeAndByteByByte) {
  struct Case {
    const char* name;
    std::string body;
    Result result;
    std::string data;
  };
  const Case cases[] = {
      {"two chunks", "3\r\nabc\r\nA;ext=1\r\n0123456789\r\n0\r\n\r\n", Result::kDone, "abc0123456789"},
      {"trailers", "1\r\nx\r\n0\r\nX-T: 1\r\n\r\n", Result::kDone, "x"},
      {"size with spaces before the extension", "1 ;e\r\nx\r\n0\r\n\r\n", Result::kDone, "x"},
      {"not yet ended", "3\r\nabc\r\n0\r\n", Result::kMore, "abc"},
      {"bare LF size line", "3\nabc\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"data without CR LF", "3\r\nabcX\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"bare LF trailer", "0\r\nX: 1\n\r\n", Result::kMalformed, ""},
      {"sign", "+3\r\nabc\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"sixteen digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"empty size", "\r\n", Result::kMalformed, ""},
      // A size line holds 1024 bytes with its CR, a trailer line 8192.
      {"size line at its cap", "1;" + std::string(1021, 'e') + "\r\nx\r\n0\r\n\r\n", Result::kDone, "x"},
      {"size line over its cap", "1;" + std::string(1022, 'e') + "\r\nx\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"trailer line at its cap", "0\r\nX: " + std::string(8188, 'a') + "\r\n\r\n", Result::kDone, ""},
      {"trailer line over its cap", "0\r\nX: " + std::string(8189, 'a') + "\r\n\r\n", Result::kMalformed, ""},
      {"bare CR in an extension", "1;a\rb\r\nx\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"bare CR after the size", "1\r\r\nx\r\n0\r\n\r\n", Result::kMalformed, ""},
      {"NUL in an extension", std::string("1;a\0b\r\nx\r\n0\r\n\r\n", 15), Result::kMalformed, ""},
      {"bare CR in a trailer", "0\r\nX: a\rb\r\n\r\n", Result::kMalformed, ""},
      {"folded trailer", "0\r\nX: a\r\n b\r\n\r\n", Result::kMalformed, ""},
      {"trailer without a colon", "0\r\nX-T\r\n\r\n", Result::kMalformed, ""},
      {"trailer name not a token", "0\r\nX T: 1\r\n\r\n", Result::kMalformed, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string next = "GET / HTTP/1.1\r\n";
    std::string wire = c.body + next;
    ChunkScanner whole;
    std::string data;
    size_t used = 0;
    Result r = whole.scan(reinterpret_cast<const uint8_t*>(wire.data()), wire.size(), used, &data);
    if (c.result == Result::kMore) {
      // What follows is read as more of the body.
      EXPECT_NE(r, Result::kDone);
      continue;
    }
    EXPECT_EQ(r, c.result);
    if (r == Result::kDone) {
      EXPECT_EQ(used, c.body.size());
      EXPECT_EQ(data, c.data);
    }
    ChunkScanner bytes;
    std::string piecewise;
    Result last = Result::kMore;
    size_t total = 0;
    for (size_t i = 0; i < wire.size() && last == Result::kMore; ++i) {
      last = bytes.scan(reinterpret_cast<const uint8_t*>(wire.data()) + i, 1, used, &piecewise);
      total += used;
    }
    EXPECT_EQ(last, c.result);
    if (last == Result::kDone) {
      EXPECT_EQ(total, c.body.size());
      EXPECT_EQ(piecewise, c.data);
    }
  }
}

TEST(Http1Chunk, CallersCap) {
  ChunkScanner capped(16);
  std::string body = "11\r\n";
  size_t used = 0;
  EXPECT_EQ(capped.scan(reinterpret_cast<const uint8_t*>(body.data()), body.size(), used), Result::kMalformed);
  EXPECT_EQ(capped.scan(reinterpret_cast<const uint8_t*>(body.data()), body.size(), used), Result::kMalformed)
      << "a malformed body stays malformed";
}

}  // namespace
