#include "rules/routing_profile.h"

#include <gtest/gtest.h>

#include "rules/routing_rules.h"
#include "support/base64.h"
#include "support/json.h"

namespace vindle::rules {
namespace {

std::string payloadOf(const std::string& json, bool urlSafe) {
  if (urlSafe) return base64Encode(json, Base64Alphabet::url, false);
  return base64Encode(json);
}

TEST(RoutingProfileLinks, Grammar) {
  // A document whose standard base64 holds "+" and "/" and needs padding.
  std::string json;
  for (int pad = 0; pad < 12; ++pad) {
    json = "{" + std::string(static_cast<std::size_t>(pad), ' ') +
           R"("Name":"Home ~>? ~??","DirectSites":["domain:example.com"],"globalProxy":"no"})";
    std::string b = payloadOf(json, false);
    if (b.find('+') != std::string::npos && b.find('/') != std::string::npos && b.back() == '=') break;
  }
  const std::string standard = payloadOf(json, false);
  ASSERT_NE(standard.find('/'), std::string::npos);
  const std::string safe = payloadOf(json, true);
  ASSERT_NE(standard, safe);
  auto expected = RoutingProfileLink::parse("vindle://routing/add/" + standard);
  ASSERT_TRUE(expected);
  EXPECT_EQ(expected->kind, RoutingProfileLink::Kind::add);
  EXPECT_EQ(expected->profile->name, "Home ~>? ~??");
  EXPECT_FALSE(expected->profile->globalProxy);

  struct Case {
    const char* name;
    std::string link;
    std::optional<RoutingProfileLink::Kind> kind;
  };
  for (const auto& c : std::vector<Case>{
           {"URL-safe, unpadded", "vindle://routing/add/" + safe, RoutingProfileLink::Kind::add},
           {"capitals", "VINDLEPROXY://Routing/ADD/" + standard, RoutingProfileLink::Kind::add},
           {"onadd", "happ://routing/onadd/" + standard, RoutingProfileLink::Kind::addAndActivate},
           {"query after the payload", "vindle://routing/add/" + safe + "?from=x#frag", RoutingProfileLink::Kind::add},
           {"off with more", "vindle://routing/off/x?y", RoutingProfileLink::Kind::disable},
           {"off", " vazededazevo://routing/off\n", RoutingProfileLink::Kind::disable},
           {"two parts", "vindle://routing/add", std::nullopt},
           {"other action", "vindle://routing/remove/" + standard, std::nullopt},
           {"other scheme", "https://routing/add/" + standard, std::nullopt},
           {"not routing", "vindle://server/add/" + standard, std::nullopt},
           {"array payload", "vindle://routing/add/" + payloadOf("[1]", true), std::nullopt},
           {"broken payload", "vindle://routing/add/" + payloadOf("{\"a\":", true), std::nullopt},
       }) {
    auto link = RoutingProfileLink::parse(c.link);
    EXPECT_EQ(link.has_value(), c.kind.has_value()) << c.name;
    if (link && c.kind) {
      EXPECT_EQ(link->kind, *c.kind) << c.name;
    }
    if (link && link->profile) {
      EXPECT_EQ(link->profile, expected->profile) << c.name;
    }
  }

  auto scanned = RoutingProfileLink::scan("vindle://routing/off\r\nvindle://routing/add/" + safe + "\n");
  ASSERT_TRUE(scanned);
  EXPECT_EQ(scanned->kind, RoutingProfileLink::Kind::add);
  EXPECT_FALSE(RoutingProfileLink::scan("see vindle://routing/off"));
}

TEST(RoutingProfileDocument, Readers) {
  auto empty = RoutingProfile::decode("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->identity(), "Imported Routing");
  EXPECT_TRUE(empty->globalProxy);
  EXPECT_TRUE(empty->routingRules().empty());

  auto p = RoutingProfile::decode(R"({"globalproxy":"maybe","fakedns":2,"name":"   ","remoteDNSIP":" 1.1.1.1 ",
                                      "remotednsdomain":5,"directsites":"a.example","DIRECTIP":["", 7, "1.2.3.4"]})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->globalProxy);
  EXPECT_TRUE(p->fakeDNS);
  EXPECT_EQ(p->identity(), "Imported Routing");
  EXPECT_EQ(p->remoteDNSIP, "1.1.1.1");
  EXPECT_EQ(p->remoteDNSDomain, std::nullopt);
  EXPECT_TRUE(p->directSites.empty());
  EXPECT_EQ(p->directIP, std::vector<std::string>{"1.2.3.4"});

  // Of two keys differing in case the later one wins.
  EXPECT_EQ(RoutingProfile::decode(R"({"name":"first","NAME":"second"})")->name, "second");
  EXPECT_EQ(RoutingProfile::decode(R"({"NAME":"first","name":"second"})")->name, "second");
  EXPECT_EQ(RoutingProfile::decode(R"({"name":")" + std::string(70, 'n') + "\"}")->name, std::string(64, 'n'));
  EXPECT_EQ(RoutingProfile::decode(R"({"name":")" + std::string(70, 'n') + "\"}")->name->size(), 64u);
  EXPECT_FALSE(RoutingProfile::decode("\"text\""));
}

TEST(RoutingProfileDocument, OneBudgetForHostsAndLists) {
  Json hosts = Json::object();
  for (int i = 0; i < 4999; ++i) hosts["h" + std::to_string(10000 + i) + ".example"] = "10.0.0.1";
  Json doc = {{"dnsHosts", hosts}, {"directSites", {"a.example", "b.example", "c.example"}}};
  auto p = RoutingProfile::decode(writeJSON(doc));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->dnsHosts.size(), 4999u);
  EXPECT_EQ(p->directSites, std::vector<std::string>{"a.example"});

  // Over the budget, the host map keeps host names in sorted order.
  hosts["a-first.example"] = "10.0.0.2";
  hosts["z-last.example"] = "10.0.0.3";
  doc = {{"dnsHosts", hosts}, {"directSites", {"a.example"}}};
  p = RoutingProfile::decode(writeJSON(doc));
  EXPECT_EQ(p->dnsHosts.size(), 5000u);
  EXPECT_TRUE(p->dnsHosts.count("a-first.example"));
  EXPECT_FALSE(p->dnsHosts.count("z-last.example"));
  EXPECT_TRUE(p->directSites.empty());
}

TEST(RoutingProfileDocument, EntriesBecomeRules) {
  const RulePolicy direct = RulePolicy::Kind::direct;
  struct Case {
    const char* entry;
    bool site;
    std::optional<RoutingRule> expected;
  };
  for (const auto& c : std::vector<Case>{
           {"domain:example.com", true, makeRoutingRule(RuleType::domainSuffix, "example.com", direct, false)},
           {"Full:a.example", true, makeRoutingRule(RuleType::domain, "a.example", direct, false)},
           {"geoip:cn", true, makeRoutingRule(RuleType::domainKeyword, "geoip:cn", direct, false)},
           {"geosite:google", true, makeRoutingRule(RuleType::geosite, "google", direct, false)},
           {"regex:^a", true, makeRoutingRule(RuleType::domainRegex, "^a", direct, false)},
           {"bare.example", true, makeRoutingRule(RuleType::domainKeyword, "bare.example", direct, false)},
           {"ext:file.dat:tag", true, std::nullopt},
           {"domain:", true, std::nullopt},
           {"1.2.3.4", false, makeRoutingRule(RuleType::ipCIDR, "1.2.3.4/32", direct, true)},
           {"2001:db8::1", false, makeRoutingRule(RuleType::ipCIDR6, "2001:db8::1/128", direct, true)},
           {"10.0.0.0/8", false, makeRoutingRule(RuleType::ipCIDR, "10.0.0.0/8", direct, true)},
           {"geoip:private", false, makeRoutingRule(RuleType::geoip, "private", direct, true)},
           {"domain:10.1.1.1", false, makeRoutingRule(RuleType::ipCIDR, "10.1.1.1/32", direct, true)},
           {"ext:x", false, std::nullopt},
       }) {
    auto got = c.site ? routingSiteRule(c.entry, direct) : routingAddressRule(c.entry, direct);
    EXPECT_EQ(got, c.expected) << c.entry;
  }
  auto p = RoutingProfile::decode(
      R"({"proxySites":["p.example"],"directIP":["1.1.1.1"],"blockSites":["domain:ads.example"],"directSites":["d"]})");
  auto rules = p->routingRules();
  ASSERT_EQ(rules.size(), 4u);
  EXPECT_EQ(rules[0].policy, RulePolicy(RulePolicy::Kind::reject));
  EXPECT_EQ(rules[1].value, "d");
  EXPECT_EQ(rules[2].value, "1.1.1.1/32");
  EXPECT_EQ(rules[3].policy, RulePolicy(RulePolicy::Kind::proxy));
}

}  // namespace
}  // namespace vindle::rules
