#include "network_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "recording_log.h"

namespace vindle::tunnel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::RecordingLog;

struct RouteCase {
  const char* name;
  std::vector<std::string> input;
  std::vector<IPv4Route> ipv4;
  std::vector<IPv6Route> ipv6;
};

class ParseTunRoutesTest : public ::testing::TestWithParam<RouteCase> {};

TEST_P(ParseTunRoutesTest, ParsesAsExpected) {
  const auto& c = GetParam();
  auto parsed = parseTunRoutes(c.input);
  EXPECT_EQ(parsed.ipv4, c.ipv4);
  EXPECT_EQ(parsed.ipv6, c.ipv6);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseTunRoutesTest,
    ::testing::Values(
        RouteCase{"HostBitsKept", {"10.1.2.3/8"}, {{"10.1.2.3", "255.0.0.0"}}, {}},
        RouteCase{"LoneSlashIsHostRoute", {"10.0.0.0/"}, {{"10.0.0.0", "255.255.255.255"}}, {}},
        RouteCase{"NoPrefixIsHostRoute", {"1.2.3.4"}, {{"1.2.3.4", "255.255.255.255"}}, {}},
        RouteCase{"PrefixTooLong", {"10.0.0.0/33"}, {}, {}},
        RouteCase{"PrefixNotANumber", {"10.0.0.0/x"}, {}, {}},
        RouteCase{"NegativePrefix", {"10.0.0.0/-1"}, {}, {}},
        RouteCase{"PlusSignedPrefix", {"10.0.0.0/+16"}, {{"10.0.0.0", "255.255.0.0"}}, {}},
        RouteCase{"ZeroPrefix", {"0.0.0.0/0"}, {{"0.0.0.0", "0.0.0.0"}}, {}},
        RouteCase{"OddPrefix", {"100.64.0.0/10"}, {{"100.64.0.0", "255.192.0.0"}}, {}},
        RouteCase{"LoopbackSkipped", {"127.0.0.1/32", "::1"}, {}, {}},
        RouteCase{"IPv6WithPrefix", {"2001:db8::/32"}, {}, {{"2001:db8::", 32}}},
        RouteCase{"IPv6WithoutPrefix", {"2001:db8::1"}, {}, {{"2001:db8::1", 128}}},
        RouteCase{"IPv6PrefixTooLong", {"2001:db8::/129"}, {}, {}},
        RouteCase{"LeadingSlashSkipped", {"/8", "/", "//"}, {}, {}},
        RouteCase{"TrimsSpacesAndTabs", {" \t8.8.8.8/32\t "}, {{"8.8.8.8", "255.255.255.255"}}, {}},
        RouteCase{"LineBreakNotTrimmed", {"8.8.8.8/32\n"}, {}, {}},
        RouteCase{"HostNameSkipped", {"example.com/24", ""}, {}, {}},
        RouteCase{"OrderKept",
                  {"2001:db8::/48", "9.9.9.9", "1.1.1.0/24"},
                  {{"9.9.9.9", "255.255.255.255"}, {"1.1.1.0", "255.255.255.0"}},
                  {{"2001:db8::", 48}}}),
    [](const auto& param) { return std::string(param.param.name); });

const std::vector<IPv4Route> kFixedIncluded = {
    {"0.0.0.0", "0.0.0.0"},    {"1.0.0.0", "255.0.0.0"},  {"2.0.0.0", "254.0.0.0"},  {"4.0.0.0", "252.0.0.0"},
    {"8.0.0.0", "248.0.0.0"},  {"16.0.0.0", "240.0.0.0"}, {"32.0.0.0", "224.0.0.0"}, {"64.0.0.0", "192.0.0.0"},
    {"128.0.0.0", "128.0.0.0"}, {"198.18.0.0", "255.254.0.0"}};

HostAddresses noAddresses(const std::string&) { return {}; }

TEST(BuildNetworkSettingsTest, IPv4ServerWithDefaults) {
  RecordingLog log;
  auto s = buildNetworkSettings(true, std::string("203.0.113.7"), {}, log, noAddresses);
  EXPECT_EQ(s.tunnelRemoteAddress, "198.18.0.2");
  ASSERT_TRUE(s.ipv4Settings);
  EXPECT_THAT(s.ipv4Settings->addresses, ElementsAre("198.18.0.1"));
  EXPECT_THAT(s.ipv4Settings->subnetMasks, ElementsAre("255.255.255.0"));
  EXPECT_EQ(s.ipv4Settings->includedRoutes, kFixedIncluded);
  EXPECT_THAT(s.ipv4Settings->excludedRoutes,
              ElementsAre(IPv4Route{"10.0.0.0", "255.0.0.0"}, IPv4Route{"172.16.0.0", "255.240.0.0"},
                          IPv4Route{"192.168.0.0", "255.255.0.0"}, IPv4Route{"203.0.113.7", "255.255.255.255"},
                          IPv4Route{"239.255.255.250", "255.255.255.255"}));
  ASSERT_TRUE(s.ipv6Settings);
  EXPECT_THAT(s.ipv6Settings->addresses, ElementsAre("fd00:1234:ffff::10"));
  EXPECT_THAT(s.ipv6Settings->networkPrefixLengths, ElementsAre(64));
  EXPECT_THAT(s.ipv6Settings->includedRoutes,
              ElementsAre(IPv6Route{"::ffff:0:c612:0:0", 111}, IPv6Route{"::ffff:198.18.0.0", 111}, IPv6Route{"::", 0}));
  EXPECT_THAT(s.ipv6Settings->excludedRoutes, IsEmpty());
  ASSERT_TRUE(s.dnsSettings);
  EXPECT_THAT(s.dnsSettings->servers, ElementsAre("198.18.0.2"));
  EXPECT_THAT(s.dnsSettings->matchDomains, ElementsAre(""));
  EXPECT_EQ(s.mtu, 16000);

  EXPECT_THAT(log.matching("Tunnel: excluding proxy server "),
              ElementsAre("Tunnel: excluding proxy server 203.0.113.7 from tunnel routes"));
  EXPECT_THAT(log.matching("Tunnel: tun routes"), ElementsAre("Tunnel: tun routes excluded v4=1 v6=0 included v4=0 v6=0"));
  EXPECT_THAT(log.matching("Tunnel: claiming"),
              ElementsAre("Tunnel: claiming ::/0 unconditionally for DNS containment (user IPv6 setting = true; it "
                          "gates AAAA in the engine, not routes)"));
}

TEST(BuildNetworkSettingsTest, IPv6LiteralServerExcludedAsHostRoute) {
  RecordingLog log;
  auto s = buildNetworkSettings(false, std::string("2001:db8::5"), {}, log, noAddresses);
  EXPECT_EQ(s.ipv4Settings->excludedRoutes.size(), 4u);  // private networks and the SSDP default
  EXPECT_THAT(s.ipv6Settings->excludedRoutes, ElementsAre(IPv6Route{"2001:db8::5", 128}));
  EXPECT_THAT(log.matching("Tunnel: excluding IPv6"),
              ElementsAre("Tunnel: excluding IPv6 proxy server(s) [\"2001:db8::5\"] from tunnel routes"));
  // The IPv6 preference only changes the log line.
  EXPECT_THAT(log.matching("Tunnel: claiming"),
              ElementsAre(::testing::HasSubstr("(user IPv6 setting = false;")));
  EXPECT_EQ(s.ipv6Settings->includedRoutes.size(), 3u);
}

TEST(BuildNetworkSettingsTest, ResolvedHostNameExcludesEveryAddress) {
  RecordingLog log;
  auto resolver = [](const std::string& host) {
    EXPECT_EQ(host, "proxy.example");
    return HostAddresses{{"192.0.2.1", "192.0.2.2"}, {"2001:db8::1"}};
  };
  auto s = buildNetworkSettings(true, std::string("proxy.example"), {.tunExcludedRoutes = std::vector<std::string>{}},
                                log, resolver);
  EXPECT_THAT(s.ipv4Settings->excludedRoutes,
              ElementsAre(IPv4Route{"10.0.0.0", "255.0.0.0"}, IPv4Route{"172.16.0.0", "255.240.0.0"},
                          IPv4Route{"192.168.0.0", "255.255.0.0"}, IPv4Route{"192.0.2.1", "255.255.255.255"},
                          IPv4Route{"192.0.2.2", "255.255.255.255"}));
  EXPECT_THAT(s.ipv6Settings->excludedRoutes, ElementsAre(IPv6Route{"2001:db8::1", 128}));
  EXPECT_THAT(log.matching("Tunnel: excluding proxy host"),
              ElementsAre("Tunnel: excluding proxy host proxy.example -> v4=[\"192.0.2.1\", \"192.0.2.2\"] "
                          "v6=[\"2001:db8::1\"]"));
  // An empty exclusion list with no included routes writes no counts line.
  EXPECT_THAT(log.matching("Tunnel: tun routes"), IsEmpty());
}

TEST(BuildNetworkSettingsTest, UnresolvableHostWarnsAtInfoAndExcludesNothing) {
  RecordingLog log;
  auto s = buildNetworkSettings(true, std::string("nowhere.invalid"), {}, log, noAddresses);
  EXPECT_EQ(s.ipv4Settings->excludedRoutes.size(), 4u);
  EXPECT_THAT(s.ipv6Settings->excludedRoutes, IsEmpty());
  bool found = false;
  for (const auto& [line, level] : log.lines()) {
    if (line == "Tunnel: WARNING could not resolve proxy host nowhere.invalid for route exclusion") {
      found = true;
      EXPECT_EQ(level, TunnelLogLevel::info);
    }
  }
  EXPECT_TRUE(found);
}

TEST(BuildNetworkSettingsTest, HideVpnIconAddsTinyRoutesLast) {
  RecordingLog log;
  TunRouteOptions routes{.tunExcludedRoutes = std::vector<std::string>{"198.51.100.0/24", "2001:db8:1::/48"},
                         .tunIncludedRoutes = {"100.64.0.0/10", "fd12::/16"},
                         .hideVpnIcon = true};
  auto s = buildNetworkSettings(true, std::nullopt, routes, log, noAddresses);
  EXPECT_EQ(s.ipv4Settings->excludedRoutes.back(), (IPv4Route{"0.0.0.0", "255.255.255.254"}));
  EXPECT_EQ(s.ipv4Settings->excludedRoutes[3], (IPv4Route{"198.51.100.0", "255.255.255.0"}));
  EXPECT_THAT(s.ipv6Settings->excludedRoutes,
              ElementsAre(IPv6Route{"2001:db8:1::", 48}, IPv6Route{"::ffff:0:0:0:0", 31}));
  EXPECT_EQ(s.ipv4Settings->includedRoutes.size(), 11u);
  EXPECT_EQ(s.ipv4Settings->includedRoutes.back(), (IPv4Route{"100.64.0.0", "255.192.0.0"}));
  EXPECT_EQ(s.ipv6Settings->includedRoutes.back(), (IPv6Route{"fd12::", 16}));
  EXPECT_THAT(log.matching("Tunnel: hide-vpn-icon on"), ::testing::SizeIs(1));
  EXPECT_THAT(log.matching("Tunnel: tun routes"), ElementsAre("Tunnel: tun routes excluded v4=1 v6=1 included v4=1 v6=1"));
}

TEST(BuildNetworkSettingsTest, EmptyHostIsNoExclusion) {
  RecordingLog log;
  auto s = buildNetworkSettings(true, std::string(""), {}, log, [](const std::string&) -> HostAddresses {
    ADD_FAILURE() << "no resolution for an empty host";
    return {};
  });
  EXPECT_EQ(s.ipv4Settings->excludedRoutes.size(), 4u);
}

TEST(NetworkSettingsLogLinesTest, SummaryOfBuiltSettings) {
  RecordingLog log;
  auto s = buildNetworkSettings(true, std::string("203.0.113.7"), {}, log, noAddresses);
  EXPECT_THAT(networkSettingsLogLines(s),
              ElementsAre("IPv4: 198.18.0.1 mask=255.255.255.0", "IPv4 included routes: 10, excluded routes: 5",
                          "IPv6: fd00:1234:ffff::10", "DNS servers: 198.18.0.2", "DNS matchDomains: ", "MTU: 16000"));
  EXPECT_THAT(networkSettingsLogLines(TunnelNetworkSettings{}),
              ElementsAre("IPv4:  mask=", "IPv4 included routes: 0, excluded routes: 0", "IPv6: ", "DNS servers: ",
                          "DNS matchDomains: none", "MTU: 0"));
}

TEST(ResolveHostAddressesTest, LiteralsAndFailures) {
  auto v4 = resolveHostAddresses("127.0.0.1");
  EXPECT_THAT(v4.ipv4, ElementsAre("127.0.0.1"));  // one text although getaddrinfo may answer several times
  auto none = resolveHostAddresses("name.invalid");
  EXPECT_THAT(none.ipv4, IsEmpty());
  EXPECT_THAT(none.ipv6, IsEmpty());
}

TEST(IsIPv6LiteralTest, Table) {
  EXPECT_TRUE(isIPv6Literal("::"));
  EXPECT_TRUE(isIPv6Literal("2001:db8::1"));
  EXPECT_TRUE(isIPv6Literal("::ffff:198.18.0.0"));
  EXPECT_FALSE(isIPv6Literal("[2001:db8::1]"));
  EXPECT_FALSE(isIPv6Literal("198.18.0.1"));
  EXPECT_FALSE(isIPv6Literal("example.com"));
  EXPECT_FALSE(isIPv6Literal(""));
}

TEST(FormatTest, ListsAndMasks) {
  EXPECT_EQ(formatLogList({}), "[]");
  EXPECT_EQ(formatLogList({"a", "b"}), "[\"a\", \"b\"]");
  EXPECT_EQ(maskForPrefix(0), "0.0.0.0");
  EXPECT_EQ(maskForPrefix(31), "255.255.255.254");
  EXPECT_EQ(maskForPrefix(33), std::nullopt);
  EXPECT_EQ((IPv4Route{"10.0.0.0", "255.240.0.0"}.prefixLength()), 12);
}

}  // namespace
}  // namespace vindle::tunnel
