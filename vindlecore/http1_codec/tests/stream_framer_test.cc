#include "http1_codec/stream_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vc::http1::StreamFramer;

// What a framer hands out for `input` fed in pieces of `step` bytes: each
// head as "[head]", body bytes as they are, "|" at each message end, and
// "!reason" when refused. `methods` are told to a response side first.
std::string transcript(bool response, const std::string& input, size_t step,
                       const std::vector<std::string>& methods = {}, size_t max_head = 4096) {
  StreamFramer framer(response, max_head);
  for (const auto& m : methods) framer.answer_to(m);
  std::string out;
  for (size_t at = 0; at < input.size(); at += step) {
    std::string_view in = std::string_view(input).substr(at, step);
    do {
      StreamFramer::Span span = framer.next(in);
      switch (span.kind) {
        case StreamFramer::Kind::kMore: break;
        case StreamFramer::Kind::kHead: out += "[" + std::string(span.bytes) + "]"; break;
        case StreamFramer::Kind::kBody: out += span.bytes; break;
        case StreamFramer::Kind::kRefused: return out + "!" + span.reason;
      }
      if (span.message_end) out += "|";
    } while (!in.empty());
  }
  return out;
}

struct Case {
  const char* name;
  bool response;
  std::string input;
  std::string expected;
  std::vector<std::string> methods;
  // Fed a byte at a time, when it differs: bytes of a chunk line go on
  // before the line is known to be bad (the origin never sees it whole).
  std::string split_expected = "";
};

// Each stream whole and in one-byte pieces: the same messages, the same
// boundaries, the same refusal, wherever the pieces are cut.
TEST(StreamFramer, FramesEachMessageOrRefusesTheStream) {
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string hidden = "GET /admin HTTP/1.1\r\nHost: a\r\n\r\n";
  const Case cases[] = {
      {"pipelined length, chunked and bodiless requests", false,
       "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcPOST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nxyz\r\n0\r\nT: 1\r\n\r\n" + get,
       "[POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n]abc|[POST /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n]"
       "3\r\nxyz\r\n0\r\nT: 1\r\n\r\n|[" + get + "]|"},
      {"a request inside a body stays body", false,
       "POST / HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
       "[POST / HTTP/1.1\r\nContent-Length: " + std::to_string(hidden.size()) + "\r\n\r\n]" + hidden + "|"},
      {"CL with TE hides a request", false,
       "POST / HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" + hidden,
       "!Transfer-Encoding with Content-Length"},
      {"two Content-Length lines", false, "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 40\r\n\r\nx",
       "!more than one Content-Length"},
      {"last coding not chunked", false, "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n\r\n",
       "!last transfer coding is not chunked"},
      {"folded line", false, "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", "!obs-fold header line"},
      {"bare LF", false, "GET / HTTP/1.1\nHost: a\n\n", "!bare LF line end"},
      {"bare LF after a good message", false, get + "GET / HTTP/1.1\r\nHost: a\nX: b\r\n\r\n",
       "[" + get + "]|!bare LF line end"},
      {"head over the limit", false, "GET / HTTP/1.1\r\nX: " + std::string(5000, 'a'), "!head over the size limit"},
      {"malformed chunk size hides a request", false,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3x\r\nabc\r\n0\r\n\r\n" + hidden,
       "[POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n]!malformed chunked body", {},
       "[POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n]3x\r!malformed chunked body"},
      {"malformed request line", false, "GET /\r\nHost: a\r\n\r\n", "!malformed request line"},
      {"two Host lines", false, "GET / HTTP/1.1\r\nHost: a\r\nhost: b\r\n\r\n", "!more than one Host"},
      {"bare CR in a chunk extension hides a request", false,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3;x\rabc\r\nabc\r\n0\r\n\r\n" + hidden,
       "[POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n]!malformed chunked body", {},
       "[POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n]3;x\rabc\r!malformed chunked body"},
      {"a response may repeat Host", true, "HTTP/1.1 204 No Content\r\nHost: a\r\nHost: b\r\n\r\n",
       "[HTTP/1.1 204 No Content\r\nHost: a\r\nHost: b\r\n\r\n]|", {"GET"}},
      {"stray empty lines between requests are dropped", false, "\r\n" + get + "\r\n\r\n" + get,
       "[" + get + "]|[" + get + "]|"},
      {"a bare LF before a request is still refused", false, "\n" + get, "!bare LF line end"},
      {"HEAD answer has no body", true, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nHTTP/1.1 204 No Content\r\n\r\n",
       "[HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n]|[HTTP/1.1 204 No Content\r\n\r\n]|", {"HEAD", "GET"}},
      {"interim answer before the final one", true,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       "[HTTP/1.1 100 Continue\r\n\r\n]|[HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n]ok|", {"POST"}},
      {"switched protocols pass unframed", true, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n\x81\x02hi",
       "[HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n]|\x81\x02hi", {"GET"}},
      {"until close", true, "HTTP/1.0 200 OK\r\n\r\nHTTP/1.1 200 OK\r\n\r\n",
       "[HTTP/1.0 200 OK\r\n\r\n]HTTP/1.1 200 OK\r\n\r\n", {"GET"}},
      {"304 with a length has no body", true, "HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n",
       "[HTTP/1.1 304 Not Modified\r\nContent-Length: 9\r\n\r\n]|", {"GET"}},
      {"response CL with TE", true, "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       "!Transfer-Encoding with Content-Length", {"GET"}},
      {"malformed status line", true, "HTTP/1.1 2000 OK\r\n\r\n", "!malformed status line", {"GET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(transcript(c.response, c.input, c.input.size(), c.methods), c.expected);
    EXPECT_EQ(transcript(c.response, c.input, 1, c.methods), c.split_expected.empty() ? c.expected : c.split_expected);
  }
}

// A request side switched to raw passes on what it held as a head.
TEST(StreamFramer, SwitchedSidePassesWhatItHeld) {
  StreamFramer framer(false);
  std::string_view in = "GET /ws HTTP/1.1\r\nUpgrade: websocket\r\n\r\n\x81\x05";
  EXPECT_EQ(framer.next(in).kind, StreamFramer::Kind::kHead);
  EXPECT_EQ(framer.next(in).kind, StreamFramer::Kind::kMore);  // two bytes held as the start of a head
  framer.switch_to_raw();
  std::string_view rest = "hello";
  StreamFramer::Span held = framer.next(rest);
  EXPECT_EQ(held.kind, StreamFramer::Kind::kBody);
  EXPECT_EQ(held.bytes, "\x81\x05");
  EXPECT_EQ(framer.next(rest).bytes, "hello");
  EXPECT_TRUE(rest.empty());
}

// The response side remembers only so many unanswered requests.
TEST(StreamFramer, WaitingRequestsAreCapped) {
  StreamFramer framer(true);
  for (size_t i = 0; i < StreamFramer::kMaxWaiting; ++i) ASSERT_TRUE(framer.answer_to("GET"));
  EXPECT_FALSE(framer.answer_to("GET"));
}

}  // namespace
