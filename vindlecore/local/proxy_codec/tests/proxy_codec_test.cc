#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>

#include <gtest/gtest.h>

#include "proxy_codec/address_scope.h"
#include "proxy_codec/http_request.h"
#include "proxy_codec/socks5.h"

namespace {

using namespace std::string_literals;
using vc::localproxy::AddressScope;
using vc::localproxy::HeadProblem;
using vc::localproxy::Parse;

using vc::localproxy::BodyTracker;
using vc::localproxy::RequestHead;

TEST(LocalProxyHttp, RequestHeads) {
  struct {
    const char* head;
    bool ok;
    const char* host;
    uint16_t port;
    const char* path;
  } kCases[] = {
      {"CONNECT example.com HTTP/1.1\r\n", true, "example.com", 443, ""},
      {"connect [2001:db8::1]:8443 HTTP/1.1\r\n", true, "2001:db8::1", 8443, ""},
      {"CONNECT example.com:99999 HTTP/1.1\r\n", true, "example.com", 443, ""},
      {"GET http://h/x HTTP/1.1\r\nHost: h\r\n", true, "h", 80, "/x"},
      {"GET HTTPS://h:8080 HTTP/1.1\r\n", true, "h", 8080, "/"},
      {"GET http://[::1]:81/a?b HTTP/1.1\r\n", true, "::1", 81, "/a?b"},
      {"GET http:///x HTTP/1.1\r\n", false, "", 0, ""},
      {"NOSPACE\r\n", false, "", 0, ""},
      {"AVERYLONGMETHODNAME http://h/ HTTP/1.1\r\n", false, "", 0, ""},
  };
  for (const auto& c : kCases) {
    RequestHead r;
    bool ok = vc::localproxy::parse_request_head(c.head, r);
    EXPECT_EQ(ok, c.ok) << c.head;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(r.host, c.host) << c.head;
    EXPECT_EQ(r.port, c.port) << c.head;
    if (!r.connect) {
      EXPECT_EQ(r.path, c.path) << c.head;
    }
  }
}

TEST(LocalProxyHttp, PlainRequestIsRewrittenWithoutProxyHeaders) {
  std::string head =
      "GET http://h/x HTTP/1.0\r\nHost: h\r\nProxy-Authorization: Basic c2VjcmV0\r\nProxy-Connection: keep-alive\r\n"
      "Connection: keep-alive\r\nAccept: */*\r\n";
  RequestHead r;
  ASSERT_TRUE(vc::localproxy::parse_request_head(head, r));
  EXPECT_EQ(vc::localproxy::rewrite_plain_request(head, r),
            "GET /x HTTP/1.1\r\nHost: h\r\nAccept: */*\r\nConnection: close\r\n\r\n");
}

TEST(LocalProxyHttp, BodyTrackerFindsTheEndOfARequest) {
  BodyTracker none;
  none.reset(-1, false);
  const uint8_t next[] = "GET / HTTP/1.1\r\n";
  EXPECT_EQ(none.consume(next, sizeof next - 1), 0u);
  EXPECT_TRUE(none.done());

  BodyTracker length;
  length.reset(5, false);
  const uint8_t body[] = "helloGET";
  EXPECT_EQ(length.consume(body, 3), 3u);
  EXPECT_EQ(length.consume(body + 3, 5), 2u);
  EXPECT_TRUE(length.done());

  std::string chunked = "4;x=y\r\nwiki\r\n5\r\npedia\r\n0\r\nTrailer: t\r\n\r\nGET /next";
  BodyTracker tracker;
  tracker.reset(-1, true);
  size_t used = 0;
  for (char c : chunked) {  // one byte at a time
    if (tracker.done()) break;
    used += tracker.consume(reinterpret_cast<const uint8_t*>(&c), 1);
  }
  EXPECT_TRUE(tracker.done());
  EXPECT_EQ(chunked.substr(used), "GET /next");

  BodyTracker bad;
  bad.reset(-1, true);
  const uint8_t junk[] = "zz\r\n";
  bad.consume(junk, 4);
  EXPECT_TRUE(bad.failed());

  // Bodies two readers could end in different places.
  const std::string refused[] = {
      "1;a\rb\r\nx\r\n0\r\n\r\n",     // a bare CR in an extension
      "1\r\nx\r\n0\r\nT: a\rb\r\n\r\n",  // a bare CR in a trailer
      "1\r\nx\r\n0\r\nT: a\r\n b\r\n\r\n",  // a folded trailer
      "1\r\nx\r\n0\r\nT\r\n\r\n",       // a trailer without a colon
      "1\nx\r\n0\r\n\r\n",              // a bare LF size line
  };
  for (const auto& wire : refused) {
    BodyTracker t;
    t.reset(-1, true);
    t.consume(reinterpret_cast<const uint8_t*>(wire.data()), wire.size());
    EXPECT_TRUE(t.failed()) << wire;
  }
}

TEST(LocalProxyHttp, PlainHeadsThatCannotBeForwarded) {
  struct {
    const char* name;
    std::string head;
    HeadProblem problem;
  } kCases[] = {
      {"clean", "GET http://h/ HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n", HeadProblem::kNone},
      {"NUL in a header", "GET http://h/ HTTP/1.1\r\nX-A: a\0b\r\n"s, HeadProblem::kNulByte},
      {"bare CR", "GET http://h/ HTTP/1.1\r\nX-A: a\rb\r\n", HeadProblem::kBareCr},
      {"length and chunked", "GET http://h/ HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n",
       HeadProblem::kLengthAndChunked},
      {"length and other coding", "GET http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\nContent-Length: 5\r\n",
       HeadProblem::kLengthAndChunked},
      {"two lengths", "GET http://h/ HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n",
       HeadProblem::kConflictingLength},
      {"length not a number", "GET http://h/ HTTP/1.1\r\nContent-Length: -1\r\n", HeadProblem::kConflictingLength},
      {"folded line", "GET http://h/ HTTP/1.1\r\nX-A: a\r\n b\r\n", HeadProblem::kMalformedField},
      {"folded with a tab", "GET http://h/ HTTP/1.1\r\nHost: h\r\n\tContent-Length: 40\r\n", HeadProblem::kMalformedField},
      {"line without a colon", "GET http://h/ HTTP/1.1\r\nX-A\r\n", HeadProblem::kMalformedField},
      {"bare LF line end", "GET http://h/ HTTP/1.1\r\nX-A: a\nX-B: b\r\n", HeadProblem::kMalformedField},
      {"two Host lines", "GET http://h/ HTTP/1.1\r\nHost: h\r\nHost: other\r\n", HeadProblem::kDuplicateHost},
      {"one Host in any case", "GET http://h/ HTTP/1.1\r\nhOsT: h\r\n", HeadProblem::kNone},
      {"the same length twice", "GET http://h/ HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5\r\n",
       HeadProblem::kNone},
      {"signed length", "GET http://h/ HTTP/1.1\r\nContent-Length: +5\r\n", HeadProblem::kConflictingLength},
      {"other coding alone", "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip\r\n", HeadProblem::kUnknownCoding},
      {"chunked before another coding", "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: chunked, gzip\r\n",
       HeadProblem::kUnknownCoding},
      {"chunked last", "POST http://h/ HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n", HeadProblem::kNone},
  };
  for (const auto& c : kCases) {
    vc::localproxy::RequestHead r;
    ASSERT_TRUE(vc::localproxy::parse_request_head(c.head, r)) << c.name;
    EXPECT_EQ(r.problem, c.problem) << c.name;
  }
  vc::localproxy::RequestHead r;
  EXPECT_FALSE(vc::localproxy::parse_request_head("GET http://h\nX:y/ HTTP/1.1\r\n", r)) << "LF inside the URL";
}

TEST(LocalProxyHttp, HostComesFromTheAbsoluteUrl) {
  struct {
    const char* name;
    std::string head;
    std::string sent;
  } kCases[] = {
      {"no Host", "GET http://h.test:8080/x HTTP/1.1\r\nAccept: */*\r\n",
       "GET /x HTTP/1.1\r\nHost: h.test:8080\r\nAccept: */*\r\nConnection: close\r\n\r\n"},
      {"other Host replaced", "GET http://h.test/x HTTP/1.1\r\nHost: evil.test\r\n",
       "GET /x HTTP/1.1\r\nHost: h.test\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& c : kCases) {
    vc::localproxy::RequestHead r;
    ASSERT_TRUE(vc::localproxy::parse_request_head(c.head, r)) << c.name;
    EXPECT_EQ(vc::localproxy::rewrite_plain_request(c.head, r), c.sent) << c.name;
  }
}

TEST(LocalProxySocks5, Greetings) {
  struct {
    const char* name;
    std::string bytes;
    bool credentials_required;
    Parse status;
    uint8_t method;
  } kCases[] = {
      {"no auth", "\x05\x01\x00"s, false, Parse::kComplete, 0x00},
      {"only user/pass, no credentials set", "\x05\x01\x02"s, false, Parse::kComplete, 0x00},
      {"only user/pass, credentials set", "\x05\x01\x02"s, true, Parse::kComplete, 0x02},
      {"both, credentials set", "\x05\x02\x00\x02"s, true, Parse::kComplete, 0x02},
      {"both, no credentials", "\x05\x02\x00\x02"s, false, Parse::kComplete, 0x00},
      {"no auth only, credentials set", "\x05\x01\x00"s, true, Parse::kComplete, 0xff},
      {"no methods", "\x05\x00"s, false, Parse::kComplete, 0x00},
      {"no methods, credentials set", "\x05\x00"s, true, Parse::kComplete, 0xff},
      {"short", "\x05\x02\x00"s, false, Parse::kNeedMore, 0},
  };
  for (const auto& c : kCases) {
    vc::localproxy::Socks5Greeting g;
    ASSERT_EQ(vc::localproxy::parse_socks5_greeting(c.bytes, g), c.status) << c.name;
    if (c.status != Parse::kComplete) continue;
    EXPECT_EQ(g.consumed, c.bytes.size()) << c.name;
    EXPECT_EQ(vc::localproxy::socks5_select_method(g, c.credentials_required), c.method) << c.name;
  }
}

TEST(LocalProxySocks5, Requests) {
  struct {
    const char* name;
    std::string bytes;
    Parse status;
    std::string host;
    uint16_t port;
  } kCases[] = {
      {"IPv4", "\x05\x01\x00\x01\x0a\x00\x00\x01\x01\xbb"s, Parse::kComplete, "10.0.0.1", 443},
      {"domain", "\x05\x01\x00\x03\x04host\x00\x50"s, Parse::kComplete, "host", 80},
      {"IPv6", "\x05\x01\x00\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01\x00\x16"s, Parse::kComplete,
       "2001:db8::1", 22},
      {"port 0", "\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x00"s, Parse::kInvalid, "", 0},
      {"unknown type", "\x05\x01\x00\x02\x0a\x00\x00\x01\x00\x50"s, Parse::kInvalid, "", 0},
      {"short IPv4", "\x05\x01\x00\x01\x0a\x00"s, Parse::kNeedMore, "", 0},
      {"short name", "\x05\x01\x00\x03\x04ho"s, Parse::kNeedMore, "", 0},
      {"empty domain", "\x05\x01\x00\x03\x00\x00\x50"s, Parse::kInvalid, "", 0},
      {"NUL in domain", "\x05\x01\x00\x03\x03h\0t\x00\x50"s, Parse::kInvalid, "", 0},
  };
  for (const auto& c : kCases) {
    vc::localproxy::Socks5Request r;
    ASSERT_EQ(vc::localproxy::parse_socks5_request(c.bytes, r), c.status) << c.name;
    if (c.status != Parse::kComplete) continue;
    EXPECT_EQ(r.host, c.host) << c.name;
    EXPECT_EQ(r.port, c.port) << c.name;
    EXPECT_EQ(r.consumed, c.bytes.size()) << c.name;
  }
  const uint8_t v6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(vc::localproxy::ipv6_full_text(v6), "2001:db8:0:0:0:0:0:1");
}

TEST(LocalProxySocks5, UsernamePasswordAuthentication) {
  vc::localproxy::Socks5Credentials cred;
  EXPECT_EQ(vc::localproxy::parse_socks5_credentials("\x01\x04user\x04pa"s, cred), Parse::kNeedMore);
  ASSERT_EQ(vc::localproxy::parse_socks5_credentials("\x01\x04user\x04pass\x05"s, cred), Parse::kComplete);
  EXPECT_EQ(cred.username, "user");
  EXPECT_EQ(cred.password, "pass");
  EXPECT_EQ(cred.consumed, 11u);
  EXPECT_EQ(vc::localproxy::parse_socks5_credentials("\x05\x04user\x04pass"s, cred), Parse::kInvalid);
  EXPECT_TRUE(vc::localproxy::credentials_match("user", "pass", "user", "pass"));
  EXPECT_FALSE(vc::localproxy::credentials_match("user", "pas", "user", "pass"));
  EXPECT_FALSE(vc::localproxy::credentials_match("user", "passs", "user", "pass"));
  EXPECT_FALSE(vc::localproxy::credentials_match("", "", "user", "pass"));

  // "user:pass" and "user:nope"
  EXPECT_TRUE(vc::localproxy::http_proxy_authorized("GET http://h/ HTTP/1.1\r\nproxy-authorization: Basic dXNlcjpwYXNz\r\n",
                                                    "user", "pass"));
  EXPECT_FALSE(vc::localproxy::http_proxy_authorized("GET http://h/ HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpub3Bl\r\n",
                                                     "user", "pass"));
  EXPECT_FALSE(vc::localproxy::http_proxy_authorized("GET http://h/ HTTP/1.1\r\nHost: h\r\n", "user", "pass"));
}

// Both readers of header lines walk the same lines: every line after the
// request line, the last one with or without its line end, never the
// request line itself.
TEST(LocalProxyHttp, HeaderLinesBothReadersSee) {
  struct Case {
    const char* name;
    std::string_view head;
    bool given;
    bool authorized;  // as "user:pass"
  };
  const Case cases[] = {
      {"no header lines", "GET http://h/ HTTP/1.1\r\n", false, false},
      {"only the request line, no line end", "GET http://h/ HTTP/1.1", false, false},
      {"on the request line is not a header", "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nHost: h\r\n", false, false},
      {"second of two matches", "GET / HTTP/1.1\r\nProxy-Authorization: Basic dXNlcjpub3Bl\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n", true, true},
      {"last line without its line end", "GET / HTTP/1.1\r\nHost: h\r\nproxy-authorization: basic dXNlcjpwYXNz", true, true},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: h\nPROXY-AUTHORIZATION:Basic   dXNlcjpwYXNz \t\n", true, true},
      {"after an empty line", "GET / HTTP/1.1\r\n\r\nProxy-Authorization: Basic dXNlcjpwYXNz\r\n", true, true},
      {"blank before the colon is another name", "GET / HTTP/1.1\r\nProxy-Authorization : Basic dXNlcjpwYXNz\r\n", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vc::localproxy::http_proxy_credentials_given(c.head), c.given) << c.name;
    EXPECT_EQ(vc::localproxy::http_proxy_authorized(c.head, "user", "pass"), c.authorized) << c.name;
  }
  // The plain-request reader sees the same lines: a Content-Length on the
  // last line without its line end, none when there are no header lines.
  vc::localproxy::RequestHead req;
  ASSERT_TRUE(vc::localproxy::parse_request_head("POST http://h/ HTTP/1.1\r\nAccept: */*\r\nContent-Length: 12", req));
  EXPECT_EQ(req.content_length, 12);
  vc::localproxy::RequestHead bare;
  ASSERT_TRUE(vc::localproxy::parse_request_head("POST http://h/ HTTP/1.1\r\n", bare));
  EXPECT_EQ(bare.content_length, -1);
}

TEST(LocalProxyAddressScope, Classification) {
  struct {
    const char* address;
    AddressScope scope;
  } kCases[] = {
      {"0.0.0.0", AddressScope::kUnspecified},    {"127.0.0.1", AddressScope::kLoopback},
      {"127.9.9.9", AddressScope::kLoopback},     {"10.1.2.3", AddressScope::kPrivate},
      {"172.16.0.1", AddressScope::kPrivate},     {"172.31.255.1", AddressScope::kPrivate},
      {"172.32.0.1", AddressScope::kGlobal},      {"192.168.1.5", AddressScope::kPrivate},
      {"169.254.3.3", AddressScope::kLinkLocal},  {"8.8.8.8", AddressScope::kGlobal},
      {"::", AddressScope::kUnspecified},         {"::1", AddressScope::kLoopback},
      {"fe80::1", AddressScope::kLinkLocal},      {"fd12:3456::1", AddressScope::kPrivate},
      {"2001:db8::1", AddressScope::kGlobal},     {"::ffff:192.168.0.1", AddressScope::kPrivate},
      {"::ffff:127.0.0.1", AddressScope::kLoopback}, {"::ffff:1.1.1.1", AddressScope::kGlobal},
      {"::ffff:0.0.0.0", AddressScope::kUnspecified},
  };
  for (const auto& c : kCases) {
    sockaddr_storage ss{};
    if (std::string(c.address).find(':') == std::string::npos) {
      auto& a = reinterpret_cast<sockaddr_in&>(ss);
      a.sin_family = AF_INET;
      ASSERT_EQ(inet_pton(AF_INET, c.address, &a.sin_addr), 1);
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(ss);
      a.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &a.sin6_addr), 1);
    }
    EXPECT_EQ(vc::localproxy::address_scope(ss), c.scope) << c.address;
  }
}

}  // namespace
