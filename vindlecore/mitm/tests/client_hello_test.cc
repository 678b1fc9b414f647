#include "mitm/client_hello.h"

#include "mitm/tests/client_hello_records.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <string>
#include <vector>

namespace vc::mitm {
namespace {

using test::Bytes;
using test::client_hello;
using test::sni;

// The first flight of a BoringSSL client for `name`.
Bytes boringssl_client_hello(const char* name) {
  bssl::UniquePtr<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  bssl::UniquePtr<SSL> ssl(SSL_new(ctx.get()));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl.get(), in, out);
  SSL_set_connect_state(ssl.get());
  SSL_set_tlsext_host_name(ssl.get(), name);
  SSL_do_handshake(ssl.get());
  const uint8_t* data = nullptr;
  size_t length = 0;
  BIO_mem_contents(out, &data, &length);
  return Bytes(data, data + length);
}

TEST(SniPeek, ABoringSslClientHelloFedOneByteAtATimeYieldsItsNameOnceComplete) {
  Bytes hello = boringssl_client_hello("mitm.test");
  ASSERT_GT(hello.size(), 100u);
  std::size_t found_at = 0;
  for (std::size_t n = 1; n <= hello.size(); ++n) {
    auto r = peek_server_name(std::span(hello).first(n));
    ASSERT_NE(r.state, PeekState::refused) << "at " << n;
    if (r.state == PeekState::found) {
      EXPECT_EQ(r.name, "mitm.test");
      found_at = n;
      break;
    }
  }
  ASSERT_GT(found_at, 0u);
  auto extracted = extract_server_name(std::span(hello).first(found_at - 1));
  EXPECT_FALSE(extracted.has_value());
}

TEST(SniPeek, APaddedHelloOverTwoKilobytesIsRead) {
  Bytes hello = client_hello({{21, Bytes(2900, 0)}, {0, sni({{0, "mitm.test"}})}});
  ASSERT_GT(hello.size(), 2900u);
  auto partial = peek_server_name(std::span(hello).first(2500));
  EXPECT_EQ(partial.state, PeekState::need_more);
  auto r = peek_server_name(hello);
  ASSERT_EQ(r.state, PeekState::found);
  EXPECT_EQ(r.name, "mitm.test");
}

TEST(SniPeek, Cases) {
  struct Row {
    const char* name;
    Bytes bytes;
    PeekState state;
    const char* server;
  };
  Bytes no_sni = client_hello({{21, Bytes(10, 0)}});
  Bytes claims_more = client_hello({{0, sni({{0, "a.test"}})}});
  claims_more[claims_more.size() - 7] = 0x40;  // the name's length points past the end
  std::string http = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
  std::vector<Row> rows = {
      {"NoServerNameInTheWholeRecord", no_sni, PeekState::refused, ""},
      {"OtherNameTypeSkipped", client_hello({{0, sni({{1, "x"}, {0, "B.Example"}})}}), PeekState::found, "B.Example"},
      {"NotAHostName", client_hello({{0, sni({{0, "a b.test"}})}}), PeekState::refused, ""},
      {"AddressLiteral", client_hello({{0, sni({{0, "127.0.0.1"}})}}), PeekState::refused, ""},
      {"LengthPastTheRecord", claims_more, PeekState::refused, ""},
      {"PlainHttp", Bytes(http.begin(), http.end()), PeekState::refused, ""},
      {"OverlongRecord", Bytes{22, 3, 1, 0x40, 0x01}, PeekState::refused, ""},
      {"HeaderOnly", Bytes{22, 3, 1, 0x01}, PeekState::need_more, ""},
  };
  for (const auto& row : rows) {
    auto r = peek_server_name(row.bytes);
    EXPECT_EQ(r.state, row.state) << row.name;
    EXPECT_EQ(r.name, row.server) << row.name;
  }
}

TEST(SniPeek, HostNames) {
  EXPECT_TRUE(is_valid_host_name("a-b.example.com."));
  EXPECT_TRUE(is_valid_host_name(std::string(63, 'a') + ".b"));
  EXPECT_FALSE(is_valid_host_name(std::string(64, 'a') + ".b"));
  EXPECT_FALSE(is_valid_host_name("-a.b"));
  EXPECT_FALSE(is_valid_host_name("a..b"));
  EXPECT_FALSE(is_valid_host_name(""));
  std::string long_name;
  while (long_name.size() < 254) long_name += "abcdefg.";
  EXPECT_FALSE(is_valid_host_name(long_name.substr(0, 254)));
}

}  // namespace
}  // namespace vindle::interception
