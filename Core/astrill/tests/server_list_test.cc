// The account's XML server list: element maps, decoding and unmasking.

#include <gtest/gtest.h>

#include "astrill/server_list.h"

namespace vindle::astrill {
namespace {

struct ListCase {
  const char* name;
  const char* xml;
  std::optional<std::vector<ElementMap>> expected;
};

class ServerListRead : public ::testing::TestWithParam<ListCase> {};

TEST_P(ServerListRead, Maps) { EXPECT_EQ(parseServerList(GetParam().xml), GetParam().expected); }

const ListCase kListCases[] = {
    {"two_servers_in_order",
     "<list><server><sid>1</sid><name>A</name><ip>1.2.3.4</ip><ports>1</ports></server>"
     "<server><sid>2</sid><name>B</name><ip>5.6.7.8</ip><ports>2</ports></server></list>",
     std::vector<ElementMap>{{{"sid", "1"}, {"name", "A"}, {"ip", "1.2.3.4"}, {"ports", "1"}},
                             {{"sid", "2"}, {"name", "B"}, {"ip", "5.6.7.8"}, {"ports", "2"}}}},
    {"capital_server_is_not_an_entry", "<list><Server><sid>1</sid><ip>1.2.3.4</ip></Server></list>",
     std::vector<ElementMap>{}},
    {"attributes_ignored", "<list><server sid=\"9\"><ip>1.2.3.4</ip></server></list>",
     std::vector<ElementMap>{{{"ip", "1.2.3.4"}}}},
    {"child_name_lowered_text_trimmed_empty_kept",
     "<l><server><Name>\n  Tokyo 1 \r\n</Name><psk></psk></server></l>",
     std::vector<ElementMap>{{{"name", "Tokyo 1"}, {"psk", ""}}}},
    {"text_outside_servers_ignored", "<l>junk<server><a>1</a></server>more<b>2</b></l>",
     std::vector<ElementMap>{{{"a", "1"}}}},
    {"later_child_wins", "<l><server><a>1</a><a>2</a></server></l>", std::vector<ElementMap>{{{"a", "2"}}}},
    {"nested_element_ends_outer", "<l><server><a>x<b>inner</b>tail</a></server></l>",
     std::vector<ElementMap>{{{"b", "inner"}}}},
    {"cdata_not_collected", "<l><server><a>x<![CDATA[hidden]]>y</a></server></l>",
     std::vector<ElementMap>{{{"a", "xy"}}}},
    {"entity_reference_read", "<l><server><a>1&amp;2</a></server></l>", std::vector<ElementMap>{{{"a", "1&2"}}}},
    {"not_well_formed", "<l><server><a>1</server></l>", std::nullopt},
    {"billion_laughs_refused",
     "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\">"
     "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]><l><server><x>&c;</x></server></l>",
     std::nullopt},
    {"external_entity_refused",
     "<?xml version=\"1.0\"?><!DOCTYPE l [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><l><server><x>&e;</x></server></l>",
     std::nullopt},
    {"doctype_without_entities_refused", "<!DOCTYPE l><l/>", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Table, ServerListRead, ::testing::ValuesIn(kListCases),
                         [](const auto& row) { return std::string(row.param.name); });

ProvisioningServer decoded(ElementMap map, std::uint64_t key = 0) {
  if (!map.contains("ip")) map["ip"] = "10.0.0.1";
  auto s = ProvisioningServer::decode(map, key);
  EXPECT_TRUE(s.has_value());
  return s.value_or(ProvisioningServer{});
}

TEST(ProvisioningServerDecode, IdentifiersAndName) {
  auto both = decoded({{"sid", "42"}, {"id", "7"}});
  EXPECT_EQ(both.sid, 42);
  EXPECT_EQ(both.id, 7);
  EXPECT_EQ(both.name, "Server 42");
  auto idOnly = decoded({{"id", "7"}});
  EXPECT_EQ(idOnly.sid, 7);
  EXPECT_EQ(idOnly.id, 7);
  EXPECT_EQ(decoded({{"sid", "x42"}, {"id", "7"}}).sid, 7);
  EXPECT_FALSE(ProvisioningServer::decode({{"ip", "1.2.3.4"}}, 0));
  EXPECT_FALSE(ProvisioningServer::decode({{"sid", "1"}}, 0));
  EXPECT_FALSE(ProvisioningServer::decode({{"sid", "1"}, {"ip", ""}}, 0));
}

TEST(ProvisioningServerDecode, ProtoPortsFlags) {
  using P = ProvisioningServer::Proto;
  EXPECT_EQ(decoded({{"sid", "1"}, {"proto", "WG"}}).proto, P::wireGuard);
  EXPECT_EQ(decoded({{"sid", "1"}, {"proto", "OpenWeb"}}).proto, P::openWeb);
  auto ike = decoded({{"sid", "1"}, {"proto", "IKEv2"}});
  EXPECT_EQ(ike.proto, P::other);
  EXPECT_EQ(ike.protoText, "IKEv2");
  EXPECT_EQ(decoded({{"sid", "1"}}).protoText, "");

  EXPECT_EQ(decoded({{"sid", "1"}, {"ports", "51820,443 8080"}}).ports, (std::vector<std::int64_t>{51820, 443, 8080}));
  EXPECT_EQ(decoded({{"sid", "1"}, {"ports", "51820,,443  8080,"}}).ports,
            (std::vector<std::int64_t>{51820, 443, 8080}));
  EXPECT_EQ(decoded({{"sid", "1"}, {"ports", "abc,0,-5"}}).ports, (std::vector<std::int64_t>{0, -5}));
  EXPECT_TRUE(decoded({{"sid", "1"}, {"ports", ""}}).ports.empty());

  EXPECT_EQ(decoded({{"sid", "1"}, {"flags", " 12 "}}).flags, 12);
  EXPECT_EQ(decoded({{"sid", "1"}, {"flags", "0x10"}}).flags, std::nullopt);
  EXPECT_EQ(decoded({{"sid", "1"}, {"auth_data", ""}}).authData, std::nullopt);
}

TEST(ProvisioningServerDecode, AddressUnmasking) {
  // Bad addresses leave the server itself usable.
  for (const char* bad : {"1.2.3", "1.2.3.4.5", "1..3.4", "1.2.3.256", "a.b.c.d"}) {
    auto s = decoded({{"sid", "1"}, {"ip", bad}});
    EXPECT_EQ(s.ip, std::nullopt) << bad;
    EXPECT_EQ(s.encodedIP, bad);
  }
  EXPECT_EQ(unmaskAddress("10.0.0.1", 0, 0), "10.0.0.1");
  // sid 1 spreads to 01 01 01 01; the key's low word 0x0A000000 clears the 10.
  EXPECT_EQ(unmaskAddress("11.1.1.0", 1, 0x0A000000u), "0.0.0.1");
  // Only the low 32 bits of the key unmask addresses.
  EXPECT_EQ(unmaskAddress("10.0.0.1", 0, 0xFFFFFFFF00000000ull), "10.0.0.1");
}

TEST(ProvisioningServerDecode, PresharedKeyUnmasking) {
  EXPECT_EQ(unmaskPSK("00ff", 0, 0), "00ff");
  EXPECT_EQ(unmaskPSK("0", 0, 0), std::nullopt);
  EXPECT_EQ(unmaskPSK("0g", 0, 0), std::nullopt);
  EXPECT_EQ(unmaskPSK("0011a", 0, 0), "0011");
  // The high word XOR (sid << 8), little-endian over each group of four.
  EXPECT_EQ(unmaskPSK("00000000", 1, 0x0000000100000000ull), "01010000");
  std::string hex66(66, 'a');
  auto psk = unmaskPSK(hex66, 3, 0x1234567800000000ull);
  ASSERT_TRUE(psk);
  EXPECT_EQ(psk->size(), 64u);
  EXPECT_EQ(decoded({{"sid", "1"}, {"psk", "zz"}}).psk, std::nullopt);
}

TEST(HexBytes, Pairs) {
  EXPECT_EQ(hexBytes("00fFa"), std::string("\x00\xff", 2));
  EXPECT_EQ(hexBytes("0x"), std::nullopt);
  EXPECT_EQ(hexBytes(""), "");
}

}  // namespace
}  // namespace vindle::astrill
