// The peer's AllowedIPs as the device applies them to addresses and packets.
#include "vpn/wg_allowed_ips.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <string.h>

#include <vector>

namespace vc::vpn {
namespace {

InnerAddr address(const char* text) {
  InnerAddr a;
  a.v6 = strchr(text, ':') != nullptr;
  EXPECT_EQ(inet_pton(a.v6 ? AF_INET6 : AF_INET, text, a.bytes), 1) << text;
  return a;
}

TEST(AllowedIps, AddressTable) {
  struct Case {
    const char* list;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {"", "203.0.113.9", true},
      {"  ", "2001:db8::1", true},
      {"0.0.0.0/0", "203.0.113.9", true},
      {"0.0.0.0/0", "2001:db8::1", false},
      {"0.0.0.0/0, ::/0", "2001:db8::1", true},
      {"10.0.0.0/8", "10.255.0.1", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"10.1.2.3", "10.1.2.3", true},
      {"10.1.2.3", "10.1.2.4", false},
      {"192.168.0.0/23", "192.168.1.200", true},
      {"192.168.0.0/23", "192.168.2.1", false},
      {"fd00::/8,10.0.0.1/32", "fd12::5", true},
      {"fd00::/8,10.0.0.1/32", "fe80::1", false},
      {"2001:db8::/33", "2001:db8:7fff::1", true},
      {"2001:db8::/33", "2001:db8:8000::1", false},
      // Entries that do not read are left out; one that reads still counts.
      {"nonsense, 10.0.0.0/8", "10.0.0.1", true},
      {"10.0.0.0/33, 172.16.0.0/12", "10.0.0.1", false},
      // A list of which nothing reads allows nothing.
      {"nonsense", "10.0.0.1", false},
      {"10.0.0.0/x", "10.0.0.1", false},
  };
  for (const auto& c : cases) {
    AllowedIps allowed = AllowedIps::parse(c.list);
    EXPECT_EQ(allowed.allows(address(c.address)), c.allowed) << "\"" << c.list << "\" " << c.address;
  }
  EXPECT_EQ(AllowedIps::parse("nonsense, 10.0.0.0/8, ::/129").unreadable(), 2u);
  EXPECT_EQ(AllowedIps::parse("nonsense, 10.0.0.0/8, ::/129").entries(), 1u);
}

TEST(AllowedIps, PacketsBySourceAndDestination) {
  std::vector<uint8_t> v4(20, 0);
  v4[0] = 0x45;
  inet_pton(AF_INET, "10.0.0.2", v4.data() + 12);    // source: the client
  inet_pton(AF_INET, "192.0.2.7", v4.data() + 16);   // destination
  std::vector<uint8_t> v6(40, 0);
  v6[0] = 0x60;
  inet_pton(AF_INET6, "fd00::2", v6.data() + 8);
  inet_pton(AF_INET6, "2001:db8::7", v6.data() + 24);

  AllowedIps allowed = AllowedIps::parse("192.0.2.0/24, 2001:db8::/32");
  EXPECT_TRUE(allowed.allows_packet(v4.data(), v4.size(), true));
  EXPECT_FALSE(allowed.allows_packet(v4.data(), v4.size(), false));
  EXPECT_TRUE(allowed.allows_packet(v6.data(), v6.size(), true));
  EXPECT_FALSE(allowed.allows_packet(v6.data(), v6.size(), false));
  // Too short to carry the address, or not IP at all.
  EXPECT_FALSE(allowed.allows_packet(v4.data(), 19, true));
  EXPECT_FALSE(allowed.allows_packet(v6.data(), 39, true));
  uint8_t other[40] = {0x50};
  EXPECT_FALSE(allowed.allows_packet(other, sizeof other, true));
  // Without a list every packet passes, as before.
  EXPECT_TRUE(AllowedIps::parse("").allows_packet(other, sizeof other, true));
}

}  // namespace
}  // namespace vc::vpn
