#include "common/text.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vc
