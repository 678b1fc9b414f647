#include "common/text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <utility>

namespace vc {
namespace {

TEST(Authority, HostsAndPorts) {
  // A host, and what it becomes with port 443.
  const std::pair<const char*, const char*> rows[] = {
      {"example.com", "example.com:443"},          {"10.0.0.1", "10.0.0.1:443"},
      {"::1", "[::1]:443"},                        {"[2001:db8::1]", "[2001:db8::1]:443"},  // not doubled
      {"fe80::1%eth0", "[fe80::1%eth0]:443"},
  };
  for (const auto& [host, text] : rows) EXPECT_EQ(authority(host, 443), text) << host;
  EXPECT_EQ(authority("::1", 53), "[::1]:53");
  EXPECT_EQ(authority_host("example.com"), "example.com");
}

TEST(IpText, WritesWhatInetNtopWrites) {
  struct Row {
    const char* name;
    int family;
    const char* text;
  };
  const Row rows[] = {
      {"zeros", 4, "0.0.0.0"},          {"all ones", 4, "255.255.255.255"},     {"one digit", 4, "1.2.3.4"},
      {"two and three digits", 4, "10.99.100.250"}, {"zeros inside", 4, "100.0.10.0"},
      {"loopback v6", 6, "::1"},        {"v6 with groups", 6, "2001:db8:0:1::ab"}, {"mapped v4", 6, "::ffff:1.2.3.4"},
  };
  for (const Row& r : rows) {
    uint8_t a[16];
    ASSERT_EQ(inet_pton(r.family == 4 ? AF_INET : AF_INET6, r.text, a), 1) << r.name;
    char out[64] = "x";
    EXPECT_TRUE(ip_text(r.family, a, out, sizeof out)) << r.name;
    EXPECT_STREQ(out, r.text) << r.name;
    char expected[64];
    inet_ntop(r.family == 4 ? AF_INET : AF_INET6, a, expected, sizeof expected);
    EXPECT_STREQ(out, expected) << r.name;
  }
}

TEST(IpText, TooSmallOrUnknownLeavesNothing) {
  const uint8_t a[16] = {255, 255, 255, 255};
  struct Row {
    const char* name;
    int family;
    size_t size;
    bool fits;
  };
  const Row rows[] = {
      {"v4 exactly", 4, 16, true},  {"v4 one short", 4, 15, false}, {"v6 too small", 6, 2, false},
      {"unknown family", 5, 64, false}, {"v4 longer than the room", 4, 8, false},
  };
  for (const Row& r : rows) {
    char out[64];
    memset(out, 'x', sizeof out);
    EXPECT_EQ(ip_text(r.family, a, out, r.size), r.fits) << r.name;
    if (!r.fits) EXPECT_EQ(out[0], '\0') << r.name;
  }
  const uint8_t small[4] = {1, 2, 3, 4};
  char out[8];
  EXPECT_TRUE(ip_text(4, small, out, sizeof out));  // "1.2.3.4" and its end in 8 bytes
  EXPECT_STREQ(out, "1.2.3.4");
  char none[1] = {'x'};
  EXPECT_FALSE(ip_text(4, small, none, 0));
  EXPECT_EQ(none[0], 'x');  // a size of 0 writes nothing at all
}

}  // namespace
}  // namespace vc
