// Byte tables of the engine's pure codecs: SOCKS5 messages and reply
// readers, the HTTP CONNECT request and answer reader, and the Shadowsocks
// target header.

#include <gtest/gtest.h>

#include "http_connect.h"
#include "shadowsocks_stream.h"
#include "socks5_codec.h"
#include "support/hex.h"

namespace vc::alt {
namespace {

std::string hex(const Bytes& b) { return vindle::hexEncode(b.data(), b.size(), vindle::HexCase::lower, ' '); }

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

struct AddressCase {
  const char* name;
  std::string host;
  std::uint16_t port;
  const char* wire;  // empty: refused
};

TEST(Socks5AddressTest, Table) {
  const AddressCase cases[] = {
      {"DottedQuad", "10.0.0.1", 443, "01 0a 00 00 01 01 bb"},
      {"Name", "abc", 80, "03 03 61 62 63 00 50"},
      {"TrailingDot", "1.2.3.4.", 1, "01 01 02 03 04 00 01"},
      {"EmptyPiece", "1..2.3.4", 1, "01 01 02 03 04 00 01"},
      {"ThreePiecesIsAName", "1.2.3", 1, "03 05 31 2e 32 2e 33 00 01"},
      {"OutOfRangeIsAName", "256.1.1.1", 1, "03 09 32 35 36 2e 31 2e 31 2e 31 00 01"},
      {"Ipv6LiteralIsAnAddress", "::1", 53, "04 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 01 00 35"},
      {"EmptyName", "", 1, ""},
      {"NameOver255Bytes", std::string(256, 'a'), 1, ""},
  };
  for (const auto& c : cases) {
    auto wire = encode_socks5_address(c.host, c.port);
    if (*c.wire == '\0') {
      EXPECT_FALSE(wire) << c.name;
    } else {
      ASSERT_TRUE(wire) << c.name;
      EXPECT_EQ(hex(*wire), c.wire) << c.name;
    }
  }
  auto longest = encode_socks5_address(std::string(255, 'a'), 1);
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->size(), 1u + 1 + 255 + 2);
}

TEST(Socks5MessagesTest, GreetingAndAuth) {
  EXPECT_EQ(hex(socks5_greeting(false)), "05 01 00");
  EXPECT_EQ(hex(socks5_greeting(true)), "05 02 00 02");
  EXPECT_EQ(hex(socks5_auth_request("", "")), "01 00 00");
  Bytes long_user = socks5_auth_request(std::string(300, 'u'), "p");
  EXPECT_EQ(long_user[1], 0xff);
  EXPECT_EQ(long_user.size(), 1u + 1 + 255 + 1 + 1);
}

struct ReplyCase {
  const char* name;
  ReplyRead (*reader)(std::span<const std::uint8_t>);
  std::string in;
  ReplyRead::Status status;
  std::size_t consumed;
};

TEST(Socks5RepliesTest, Table) {
  const ReplyCase cases[] = {
      {"MethodShort", read_socks5_method, std::string("\x05", 1), ReplyRead::need_more, 0},
      {"MethodNone", read_socks5_method, std::string("\x05\x00", 2), ReplyRead::ok, 2},
      {"MethodLeavesTheRest", read_socks5_method, std::string("\x05\x02\x01\x00", 4), ReplyRead::ok, 2},
      {"MethodWrongVersion", read_socks5_method, std::string("\x04\x00", 2), ReplyRead::invalid, 2},
      {"AuthPasses", read_socks5_auth_status, std::string("\x01\x00", 2), ReplyRead::ok, 2},
      {"AuthVersionNotExamined", read_socks5_auth_status, std::string("\x00\x00", 2), ReplyRead::ok, 2},
      {"AuthFails", read_socks5_auth_status, std::string("\x01\x01", 2), ReplyRead::refused, 2},
      {"ConnectIpv4", read_socks5_connect_reply, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50", 10),
       ReplyRead::ok, 10},
      {"ConnectWithPayload", read_socks5_connect_reply, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x50hi", 12),
       ReplyRead::ok, 10},
      {"ConnectName", read_socks5_connect_reply, std::string("\x05\x00\x00\x03\x01x\x00\x50", 8), ReplyRead::ok, 8},
      {"ConnectSplit", read_socks5_connect_reply, std::string("\x05\x00\x00\x04\x00", 5), ReplyRead::need_more, 0},
      {"ConnectRefused", read_socks5_connect_reply, std::string("\x05\x05\x00\x01", 4), ReplyRead::refused, 0},
      {"ConnectUnknownType", read_socks5_connect_reply, std::string("\x05\x00\x00\x09", 4), ReplyRead::invalid, 0},
      {"ConnectWrongVersion", read_socks5_connect_reply, std::string("\x04\x00\x00\x01", 4), ReplyRead::invalid, 0},
  };
  for (const auto& c : cases) {
    ReplyRead r = c.reader(bytes(c.in));
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == ReplyRead::ok) {
      EXPECT_EQ(r.consumed, c.consumed) << c.name;
    }
  }
}

TEST(HttpConnectTest, Request) {
  auto plain = http_connect_request("example.com", 443, std::nullopt, std::nullopt);
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()),
            "CONNECT example.com:443 HTTP/1.1\r\nHost: example.com:443\r\nProxy-Connection: Keep-Alive\r\n\r\n");
  auto auth = http_connect_request("::1", 80, std::string("user"), std::string(""));
  ASSERT_TRUE(auth);
  EXPECT_EQ(std::string(auth->begin(), auth->end()),
            "CONNECT [::1]:80 HTTP/1.1\r\nHost: [::1]:80\r\nProxy-Authorization: Basic dXNlcjo=\r\n"
            "Proxy-Connection: Keep-Alive\r\n\r\n");
  EXPECT_FALSE(http_connect_request("a\r\nX-Injected: 1", 80, std::nullopt, std::nullopt));
  EXPECT_FALSE(http_connect_request("", 80, std::nullopt, std::nullopt));
}

TEST(HttpConnectTest, Answers) {
  struct Case {
    const char* name;
    std::string in;
    ReplyRead::Status status;
    std::size_t consumed;
  } cases[] = {
      {"Established", "HTTP/1.1 200 Connection established\r\n\r\n", ReplyRead::ok, 39},
      {"Http10OkWithData", "HTTP/1.0 200 OK\r\n\r\ndata", ReplyRead::ok, 19},
      {"AnyTwoHundred", "HTTP/1.1 201 Created\r\nA: b\r\n\r\n", ReplyRead::ok, 30},
      {"NoReasonPhrase", "HTTP/1.1 200\r\n\r\n", ReplyRead::ok, 16},
      {"HeaderNotDone", "HTTP/1.1 200 OK\r\n", ReplyRead::need_more, 0},
      {"AuthRequired", "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n", ReplyRead::refused, 0},
      {"NotHttp", "200 Connection established\r\n\r\n", ReplyRead::invalid, 0},
      {"BadCode", "HTTP/1.1 2x0 OK\r\n\r\n", ReplyRead::invalid, 0},
      {"TooLong", "HTTP/1.1 200 OK\r\n" + std::string(kHttpReplyCap, 'a'), ReplyRead::invalid, 0},
      {"BareLineFeedInTheHead", "HTTP/1.1 200 OK\r\nA: b\n\r\n", ReplyRead::invalid, 0},
      {"HeaderWithoutAColon", "HTTP/1.1 200 OK\r\nnot a header\r\n\r\n", ReplyRead::invalid, 0},
      {"NotHttp1", "HTTP/2.0 200 OK\r\n\r\n", ReplyRead::invalid, 0},
  };
  for (const auto& c : cases) {
    ReplyRead r = read_http_connect_reply(bytes(c.in));
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == ReplyRead::ok) {
      EXPECT_EQ(r.consumed, c.consumed) << c.name;
    }
  }
}

TEST(ShadowsocksTargetTest, Forms) {
  auto v4 = shadowsocks_target("1.2.3.4", 80);
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->type, ss::Address::ipv4);
  auto name = shadowsocks_target("example.com", 443);
  ASSERT_TRUE(name);
  EXPECT_EQ(name->host, "example.com");
  EXPECT_FALSE(shadowsocks_target(std::string(256, 'n'), 1));
  for (const char* method : {"AES-128-GCM", "aes-256-gcm", "chacha20-ietf-poly1305"}) {
    EXPECT_NE(ShadowsocksStream::create(method, "pw", *name, nullptr), nullptr) << method;
  }
}

}  // namespace
}  // namespace vc::alt
