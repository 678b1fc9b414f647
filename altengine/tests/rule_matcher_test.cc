// The rule matcher's decisions as one table of named cases, and the steps
// (ports, CIDR, IPv4 text) on their own.

#include "rule_matcher.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

namespace vc::alt {
namespace {

using MT = MatchType;
using RA = RouteAction;

struct Flow {
  std::string ip;
  std::uint16_t port;
  std::optional<std::string> domain;
};

struct Case {
  const char* name;
  std::vector<RouteRule> regional;
  std::vector<RouteRule> rules;
  Flow flow;
  RA expected;
  const char* line;  // the decision line, or empty
};

RouteRule rule(MT type, std::optional<std::string> value, RA action) { return RouteRule{type, std::move(value), action, {}}; }

// Services of a small world: one blocked domain, one cached domain, GeoIP
// answers for one address.
MatchServices world() {
  MatchServices s;
  s.is_blocked = [](const std::string& d) { return d == "ads.example"; };
  s.resolved = [](const std::string& d) {
    return d == "fake.example" ? std::vector<std::string>{"10.9.8.7"} : std::vector<std::string>{};
  };
  s.country_code = [](const std::string& ip) -> std::optional<std::string> {
    if (ip == "203.0.113.5") return "US";
    return std::nullopt;
  };
  s.asn_organization = [](const std::string& ip) -> std::optional<std::string> {
    if (ip == "203.0.113.5") return "Example Org";
    return std::nullopt;
  };
  return s;
}

TEST(RuleMatcher, EdgeCases) {
  const Case cases[] = {
      {"AdBlockBeatsEveryRule", {rule(MT::final, {}, RA::direct)}, {rule(MT::final, {}, RA::direct)},
       {"198.18.0.1", 443, "ads.example"}, RA::reject, "Ad-block: rejected ads.example"},
      {"NoDomainSkipsAdBlockAndDomainRules", {}, {rule(MT::domain, "ads.example", RA::direct)},
       {"198.18.0.1", 443, std::nullopt}, RA::proxy, "No rule matched → proxy (default) for 198.18.0.1:443"},
      {"RegionalFinalHidesRules", {rule(MT::final, {}, RA::direct)}, {rule(MT::domain, "a.com", RA::reject)},
       {"1.1.1.1", 80, "a.com"}, RA::direct, "Regional rule [final: ] → direct for a.com:80"},
      {"SuffixMatchesItself", {}, {rule(MT::domainSuffix, "b.c", RA::direct)}, {"1.1.1.1", 80, "b.c"}, RA::direct,
       "Matched rule [domainSuffix: b.c] → direct for b.c:80"},
      {"SuffixMatchesSubdomain", {}, {rule(MT::domainSuffix, "b.c", RA::direct)}, {"1.1.1.1", 80, "a.b.c"},
       RA::direct, ""},
      {"SuffixNotInsideALabel", {}, {rule(MT::domainSuffix, "b.c", RA::direct)}, {"1.1.1.1", 80, "ab.c"}, RA::proxy,
       ""},
      {"SuffixIgnoresCase", {}, {rule(MT::domainSuffix, "b.c", RA::direct)}, {"1.1.1.1", 80, "B.C"}, RA::direct, ""},
      {"KeywordIgnoresCase", {}, {rule(MT::domainKeyword, "TUBE", RA::reject)}, {"1.1.1.1", 80, "www.youtube.com"},
       RA::reject, ""},
      {"WildcardStarSpansDots", {}, {rule(MT::domainWildcard, "*.b.c", RA::direct)}, {"1.1.1.1", 80, "x.y.b.c"},
       RA::direct, ""},
      {"WildcardStarNeedsTheDot", {}, {rule(MT::domainWildcard, "*.b.c", RA::direct)}, {"1.1.1.1", 80, "b.c"},
       RA::proxy, ""},
      {"WildcardQuestionIsOneCharacter", {}, {rule(MT::domainWildcard, "a?c.d", RA::direct)},
       {"1.1.1.1", 80, "abc.d"}, RA::direct, ""},
      {"WildcardQuestionNotTwo", {}, {rule(MT::domainWildcard, "a?c.d", RA::direct)}, {"1.1.1.1", 80, "abbc.d"},
       RA::proxy, ""},
      {"WildcardDotIsLiteral", {}, {rule(MT::domainWildcard, "a.c", RA::direct)}, {"1.1.1.1", 80, "abc"},
       RA::proxy, ""},
      {"CidrContains", {}, {rule(MT::ipCIDR, "10.0.0.0/8", RA::direct)}, {"10.1.2.3", 80, std::nullopt}, RA::direct,
       ""},
      {"CidrPrefixTooLong", {}, {rule(MT::ipCIDR, "10.0.0.0/33", RA::direct)}, {"10.1.2.3", 80, std::nullopt},
       RA::proxy, ""},
      {"CidrWithoutPrefix", {}, {rule(MT::ipCIDR, "10.0.0.0", RA::direct)}, {"10.1.2.3", 80, std::nullopt},
       RA::proxy, ""},
      {"CidrZeroMatchesAll", {}, {rule(MT::ipCIDR, "0.0.0.0/0", RA::direct)}, {"203.0.113.9", 80, std::nullopt},
       RA::direct, ""},
      {"CidrThroughResolvedAddress", {}, {rule(MT::ipCIDR, "10.0.0.0/8", RA::direct)},
       {"198.18.0.7", 80, "fake.example"}, RA::direct, ""},
      {"Cidr6NeverMatches", {}, {rule(MT::ipCIDR6, "::/0", RA::direct)}, {"10.1.2.3", 80, std::nullopt}, RA::proxy,
       ""},
      {"PortListAndRange", {}, {rule(MT::destPort, "80, 443, 8000-8100", RA::direct)}, {"1.1.1.1", 8080, "x"},
       RA::direct, ""},
      {"PortOutsideRange", {}, {rule(MT::destPort, "80, 443, 8000-8100", RA::direct)}, {"1.1.1.1", 8101, "x"},
       RA::proxy, ""},
      {"PortRangeBackwards", {}, {rule(MT::destPort, "8100-8000", RA::direct)}, {"1.1.1.1", 8050, "x"}, RA::proxy,
       ""},
      {"GeoipCaseCounts", {}, {rule(MT::geoip, "us", RA::direct)}, {"203.0.113.5", 80, std::nullopt}, RA::proxy, ""},
      {"GeoipExact", {}, {rule(MT::geoip, "US", RA::direct)}, {"203.0.113.5", 80, std::nullopt}, RA::direct, ""},
      {"GeoipWithoutAnswer", {}, {rule(MT::geoip, "US", RA::direct)}, {"192.0.2.1", 80, std::nullopt}, RA::proxy,
       ""},
      {"AsnOrganization", {}, {rule(MT::ipASN, "Example Org", RA::rejectDrop)}, {"203.0.113.5", 80, std::nullopt},
       RA::rejectDrop, ""},
      {"RegexAnywhereCaseless", {}, {rule(MT::domainRegex, "GOOGLE\\.", RA::direct)},
       {"1.1.1.1", 80, "www.google.com"}, RA::direct, ""},
      {"RegexThatDoesNotCompile", {}, {rule(MT::domainRegex, "([a-", RA::direct)}, {"1.1.1.1", 80, "a"}, RA::proxy,
       ""},
      {"CatastrophicRegexIsNoMatch", {}, {rule(MT::domainRegex, "(a+)+$", RA::direct)},
       {"1.1.1.1", 80, std::string(4000, 'a') + "!"}, RA::proxy, ""},
      {"MissingValueNeverMatches", {}, {rule(MT::domain, std::nullopt, RA::direct)}, {"1.1.1.1", 80, "a"},
       RA::proxy, ""},
      {"UnsupportedKind", {}, {rule(MT::processName, "curl", RA::direct)}, {"1.1.1.1", 80, "a"}, RA::proxy, ""},
      {"EmptyListsGiveProxy", {}, {}, {"1.1.1.1", 80, "a.com"}, RA::proxy,
       "No rule matched → proxy (default) for a.com:80"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    Sinks sinks;
    sinks.log = [&](LogLevel, std::string_view, const std::string& text) { lines.push_back(text); };
    RuleMatcher matcher(c.rules, world(), sinks, c.regional);
    EXPECT_EQ(matcher.match(c.flow.ip, c.flow.port, c.flow.domain), c.expected) << c.name;
    ASSERT_EQ(lines.size(), 1u) << c.name;
    if (c.line[0] != '\0') {
      EXPECT_EQ(lines[0], c.line) << c.name;
    }
  }
}

TEST(RuleMatcher, Steps) {
  EXPECT_EQ(RuleMatcher::parse_ipv4("10..0.0.1"), 0x0a000001u) << "empty pieces are dropped";
  EXPECT_FALSE(RuleMatcher::parse_ipv4("1.2.3.256"));
  EXPECT_FALSE(RuleMatcher::parse_ipv4("1.2.3"));
  EXPECT_TRUE(RuleMatcher::ipv4_in_cidr("192.168.1.1", "192.168.1.1/32", false));
  EXPECT_FALSE(RuleMatcher::ipv4_in_cidr("192.168.1.2", "192.168.1.1/32", false));
  EXPECT_FALSE(RuleMatcher::ipv4_in_cidr("192.168.1.1", "192.168.1.1/32", true));
  EXPECT_TRUE(RuleMatcher::port_matches(" 22 ,\t443", 443));
  EXPECT_FALSE(RuleMatcher::port_matches("1-2-3", 2));
  EXPECT_FALSE(RuleMatcher::port_matches("65536", 0));
}

TEST(RuleMatcher, RegionalRulesAndAdBlockCanBeReplaced) {
  RuleMatcher matcher({rule(MT::final, {}, RA::direct)}, MatchServices{}, Sinks{});
  EXPECT_EQ(matcher.match("1.1.1.1", 80, "ads.example"), RA::direct);
  matcher.set_ad_block([](const std::string&) { return true; });
  EXPECT_EQ(matcher.match("1.1.1.1", 80, "ads.example"), RA::reject);
  matcher.set_regional_rules({rule(MT::domainWildcard, "*.cn", RA::rejectTinyGif)});
  EXPECT_EQ(matcher.match("1.1.1.1", 80, std::nullopt), RA::direct);
  matcher.set_ad_block(nullptr);
  EXPECT_EQ(matcher.match("1.1.1.1", 80, "a.cn"), RA::rejectTinyGif);
}

}  // namespace
}  // namespace vc::alt
