#include "common/text.h"

#include <gtest/gtest.h>

namespace vc {
namespace {

TEST(Authority, HostsAndPorts) {
  struct Row {
    const char* name;
    const char* host;
    uint16_t port;
    const char* text;
  };
  const Row rows[] = {
      {"a name", "example.com", 443, "example.com:443"},
      {"IPv4", "10.0.0.1", 8080, "10.0.0.1:8080"},
      {"IPv6 gets brackets", "::1", 53, "[::1]:53"},
      {"brackets are not doubled", "[2001:db8::1]", 80, "[2001:db8::1]:80"},
      {"a zone stays inside", "fe80::1%eth0", 1, "[fe80::1%eth0]:1"},
  };
  for (const auto& r : rows) EXPECT_EQ(authority(r.host, r.port), r.text) << r.name;
  EXPECT_EQ(authority_host("::1"), "[::1]");
  EXPECT_EQ(authority_host("example.com"), "example.com");
}

}  // namespace
}  // namespace vc
