// The response reader of the pinned transport, fed whole and byte by byte.
#include <gtest/gtest.h>

#include <string>

#include "dns/pinned_http_response.h"
#include "dns/pinned_https_transport.h"

namespace vindle::dns {
namespace {

using State = ParsedResponse::State;

ParsedResponse parse(const std::string& text, bool closed) {
  return parseResponse({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, closed);
}

struct Row {
  const char* name;
  std::string bytes;
  bool closed;
  State state;
  std::string body = "";
  bool keepAlive = false;
  bool trailing = false;
};

TEST(PinnedHttpResponse, ParseTable) {
  const Row rows[] = {
      {"content length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", false, State::complete, "abc", true},
      {"two chunks and a trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n", false,
       State::complete, "abcde", true},
      {"trailer's blank line not yet here",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX-T: 1\r\n", false, State::incomplete},
      {"chunk size with an extension", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1a;x=y\r\n" +
                                           std::string(26, 'z') + "\r\n0\r\n\r\n",
       false, State::complete, std::string(26, 'z'), true},
      {"chunk not followed by CRLF",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcXY0\r\n\r\n", false, State::malformed},
      {"bytes beyond the body", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\naHTTP/1.1 200", false, State::complete,
       "a", true, true},
      {"HTTP/1.0 without Connection", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\na", false, State::complete, "a",
       false},
      {"HTTP/1.0 with Keep-Alive", "HTTP/1.0 200 OK\r\nconnection: Keep-Alive\r\nContent-Length: 1\r\n\r\na", false,
       State::complete, "a", true},
      {"Connection: close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n\r\n", false,
       State::complete, "", false},
      {"Content-Length larger than sent, closed", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true,
       State::malformed},
      {"Content-Length larger than sent, open", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", false,
       State::incomplete},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::malformed},
      {"HTTP/2 status line", "HTTP/2 200\r\n\r\n", false, State::malformed},
      {"status not a number", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::malformed},
      {"no length, open", "HTTP/1.1 200 OK\r\n\r\nabc", false, State::incomplete},
      {"no length, closed", "HTTP/1.1 200 OK\r\n\r\nabc", true, State::complete, "abc", false},
      {"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", false, State::complete, "", true},
      {"headers cut, closed", "HTTP/1.1 200 OK\r\nContent-Le", true, State::malformed},
      {"invalid UTF-8 in the head", "HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n", false, State::malformed},
      {"mixed-case names, no reason", "HTTP/1.1 200\r\ncontent-LENGTH: 2\r\nCONNECTION: close\r\n\r\nab", false,
       State::complete, "ab", false},
      {"two Content-Length lines", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\ncontent-length: 1\r\n\r\na", false,
       State::malformed},
      {"Content-Length with chunked",
       "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", false, State::malformed},
      {"last coding not chunked", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\n", true,
       State::malformed},
      {"bare LF lines", "HTTP/1.1 200 OK\nContent-Length: 1\n\na", false, State::malformed},
      {"folded field", "HTTP/1.1 200 OK\r\nX: a\r\n b\r\nContent-Length: 0\r\n\r\n", false, State::malformed},
  };
  for (const auto& row : rows) {
    auto r = parse(row.bytes, row.closed);
    EXPECT_EQ(r.state, row.state) << row.name;
    if (r.state != State::complete) continue;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), row.body) << row.name;
    EXPECT_EQ(r.keepAlive, row.keepAlive) << row.name;
    EXPECT_EQ(r.trailingBytes, row.trailing) << row.name;
  }
}

TEST(PinnedHttpResponse, EveryPrefixWaitsThenTheWholeCompletes) {
  const std::string whole =
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n";
  for (std::size_t n = 0; n < whole.size(); ++n) {
    EXPECT_EQ(parse(whole.substr(0, n), false).state, State::incomplete) << n;
  }
  EXPECT_EQ(parse(whole, false).state, State::complete);
}

TEST(PinnedHttpResponse, LaterHeaderWins) {
  auto r = parse("HTTP/1.1 200 OK\r\nX-A: 1\r\nX-A: 2\r\nContent-Length: 0\r\n\r\n", false);
  EXPECT_EQ(r.headers["X-A"], "2");
}

TEST(PinnedHttpsTransport, HostHeaderAndRequestBytes) {
  EXPECT_EQ(PinnedHTTPSTransport::hostHeader("doh.test", 443), "doh.test");
  EXPECT_EQ(PinnedHTTPSTransport::hostHeader("doh.test", 8443), "doh.test:8443");
  EXPECT_EQ(PinnedHTTPSTransport::hostHeader("2001:db8::1", 443), "[2001:db8::1]");
  PinnedRequest post{"POST", "/dns-query", {{"host", "evil"}, {"Content-Length", "9"}, {"Accept", "x"}}, {}};
  auto bytes = PinnedHTTPSTransport::requestBytes(post, "doh.test");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
            "POST /dns-query HTTP/1.1\r\nHost: doh.test\r\nAccept: x\r\nContent-Length: 0\r\n"
            "Connection: keep-alive\r\n\r\n");
}

}  // namespace
}  // namespace vindle::dns
