#include "net/address_policy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <string>
#include <vector>

#include "net/http_client.h"

namespace vindle::net {
namespace {

bool publicText(const std::string& text) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  if (::inet_pton(AF_INET, text.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    return isPublicAddress(reinterpret_cast<sockaddr*>(&v4), sizeof v4);
  }
  EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), &v6.sin6_addr), 1) << text;
  v6.sin6_family = AF_INET6;
  return isPublicAddress(reinterpret_cast<sockaddr*>(&v6), sizeof v6);
}

TEST(AddressPolicy, OnlyTheOpenInternetIsPublic) {
  struct Case {
    const char* address;
    bool open;
  };
  const Case cases[] = {
      {"8.8.8.8", true},           {"1.1.1.1", true},          {"172.32.0.1", true},
      {"100.128.0.1", true},       {"198.51.100.7", true},     {"2001:4860:4860::8888", true},
      {"::ffff:8.8.8.8", true},    {"2002:808:808::1", true},  {"64:ff9b::808:808", true},
      {"127.0.0.1", false},        {"127.255.255.254", false}, {"0.0.0.0", false},
      {"0.1.2.3", false},          {"10.0.0.1", false},        {"172.16.0.1", false},
      {"172.31.255.255", false},   {"192.168.1.1", false},     {"169.254.169.254", false},
      {"100.64.0.1", false},       {"192.0.0.170", false},     {"224.0.0.251", false},
      {"255.255.255.255", false},  {"240.0.0.1", false},       {"::", false},
      {"::1", false},              {"::ffff:127.0.0.1", false}, {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},      {"64:ff9b::7f00:1", false}, {"2002:7f00:1::", false},
      {"2002:c0a8:101::1", false}, {"fe80::1", false},         {"fc00::1", false},
      {"fd12:3456::1", false},     {"fec0::1", false},         {"ff02::1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(publicText(c.address), c.open) << c.address;
    EXPECT_EQ(isPublicAddressText(c.address), c.open) << c.address;
  }
  for (const char* text : {"", "example.com", "8.8.8", "[2001:db8::1]", "8.8.8.8 "})
    EXPECT_FALSE(isPublicAddressText(text)) << "not an address: " << text;

  sockaddr_un local{};
  local.sun_family = AF_UNIX;
  EXPECT_FALSE(isPublicAddress(reinterpret_cast<sockaddr*>(&local), sizeof local));
  sockaddr_in shortV4{};
  shortV4.sin_family = AF_INET;
  EXPECT_FALSE(isPublicAddress(reinterpret_cast<sockaddr*>(&shortV4), 4));
  EXPECT_FALSE(isPublicAddress(nullptr, 0));
}

// Every spelling of this machine is refused after resolution, before any
// connection is tried.
TEST(AddressPolicy, RequestsToLocalSpellingsAreRefused) {
  struct Case {
    const char* url;
    bool v6;  // a host without IPv6 may not resolve it at all
  };
  const Case cases[] = {
      {"http://127.0.0.1:9/", false},        {"http://localhost:9/", false},    {"http://0.0.0.0:9/", false},
      {"http://127.1:9/", false},            {"http://2130706433:9/", false},   {"http://0x7f000001:9/", false},
      {"https://169.254.169.254/", false},   {"http://10.0.0.1:9/", false},     {"http://192.168.0.1:9/", false},
      {"http://[::1]:9/", true},             {"http://[::ffff:127.0.0.1]:9/", true},
      {"http://[fe80::1]:9/", true},         {"http://[fd00::1]:9/", true},
  };
  HttpClientOptions options;
  options.admitAddress = isPublicAddress;
  for (const auto& c : cases) {
    HttpRequest request;
    request.url = c.url;
    request.timeout = std::chrono::seconds(20);
    auto result = httpFetch(request, options);
    ASSERT_TRUE(result.error) << c.url;
    if (c.v6 && result.error->code == HttpErrorCode::cannotResolve) continue;
    EXPECT_EQ(result.error->code, HttpErrorCode::addressRefused) << c.url << ": " << result.error->logLine();
  }
}

}  // namespace
}  // namespace vindle::net
