#include "rules/rule_list_format.h"

#include <gtest/gtest.h>

namespace vindle::rules {
namespace {

using M = RouteRule::MatchType;
using A = RouteRule::Action;

struct Expect {
  enum { rule, perApp, unsupported, nothing } kind;
  M type = M::domain;
  std::string value;
};

TEST(RuleListFormat, ReadsEachLineShape) {
  struct Case {
    const char* name;
    std::string line;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"YAML key line", "payload:", {Expect::nothing}},
      {"indented YAML item", "  - '+.example.com'", {Expect::rule, M::domainSuffix, "example.com"}},
      {"classical with policy", "DOMAIN-SUFFIX,example.com,Proxy", {Expect::rule, M::domainSuffix, "example.com"}},
      {"lower-case keyword, spaced value", "domain-suffix, example.com", {Expect::rule, M::domainSuffix, "example.com"}},
      {"empty value", "DOMAIN-SUFFIX,", {Expect::nothing}},
      {"unknown keyword", "FOO,bar", {Expect::unsupported}},
      {"per-app", "PROCESS-NAME,Telegram", {Expect::perApp}},
      {"process path", "PROCESS-PATH,/Applications/X.app", {Expect::unsupported}},
      {"CIDR with option", "IP-CIDR,198.51.100.0/24,no-resolve", {Expect::rule, M::ipCIDR, "198.51.100.0/24"}},
      {"CIDR6 keyword (no known prefix before its colon)", "IP-CIDR6,2001:db8:1::/48",
       {Expect::rule, M::ipCIDR6, "2001:db8:1::/48"}},
      {"bare IPv4 block", "10.0.0.0/8", {Expect::rule, M::ipCIDR, "10.0.0.0/8"}},
      {"bare IPv6 block", "2001:db8::/32", {Expect::rule, M::ipCIDR6, "2001:db8::/32"}},
      {"bare address reads as a domain", "192.0.2.1", {Expect::rule, M::domain, "192.0.2.1"}},
      {"plus-dot suffix", "+.example.com", {Expect::rule, M::domainSuffix, "example.com"}},
      {"star-dot suffix", "*.example.com", {Expect::rule, M::domainSuffix, "example.com"}},
      {"dot suffix", ".example.com", {Expect::rule, M::domainSuffix, "example.com"}},
      {"bare domain", "example.com", {Expect::rule, M::domain, "example.com"}},
      {"bare word", "example", {Expect::unsupported}},
      {"suffix mark alone", "+.", {Expect::nothing}},
      {"full prefix", "full:api.example.com", {Expect::rule, M::domain, "api.example.com"}},
      {"domain prefix with attribute", "domain:example.com @cn", {Expect::rule, M::domainSuffix, "example.com"}},
      {"keyword prefix", "keyword:tracker", {Expect::rule, M::domainKeyword, "tracker"}},
      {"regexp prefix", "regexp:^ads\\.", {Expect::unsupported}},
      {"include prefix", "include:other", {Expect::unsupported}},
      {"inline comment", "DOMAIN-SUFFIX,example.com # ads", {Expect::rule, M::domainSuffix, "example.com"}},
      {"hash inside a value cuts it", "USER-AGENT,Client#2", {Expect::rule, M::userAgent, "Client"}},
      {"logical rule", "AND,((DOMAIN,a.example),(DST-PORT,443)),DIRECT", {Expect::unsupported}},
      {"mixed quotes stay", "'example.com\"", {Expect::unsupported}},
      {"host keyword", "HOST-KEYWORD,ads", {Expect::rule, M::domainKeyword, "ads"}},
      {"quoted classical value", "DOMAIN,'a.example'", {Expect::rule, M::domain, "a.example"}},
      {"comment line", "# DOMAIN,a.example", {Expect::nothing}},
      {"double-slash comment", "// DOMAIN,a.example", {Expect::nothing}},
      {"lone dash", "-", {Expect::nothing}},
      {"Unicode domain", "пример.рф", {Expect::rule, M::domain, "пример.рф"}},
      {"no-break spaces trimmed", "\u00a0example.com\u3000", {Expect::rule, M::domain, "example.com"}},
  };
  for (const auto& c : cases) {
    auto result = parseRuleList(c.line, A::direct);
    switch (c.expect.kind) {
      case Expect::rule:
        ASSERT_EQ(result.rules.size(), 1u) << c.name;
        EXPECT_EQ(result.rules[0], (RouteRule{c.expect.type, c.expect.value, A::direct, std::nullopt})) << c.name;
        EXPECT_EQ(result.skippedTotal(), 0) << c.name;
        break;
      case Expect::perApp:
        EXPECT_TRUE(result.rules.empty()) << c.name;
        EXPECT_EQ(result.skippedProcessName, 1) << c.name;
        EXPECT_EQ(result.skippedUnsupported, 0) << c.name;
        break;
      case Expect::unsupported:
        EXPECT_TRUE(result.rules.empty()) << c.name;
        EXPECT_EQ(result.skippedProcessName, 0) << c.name;
        EXPECT_EQ(result.skippedUnsupported, 1) << c.name;
        break;
      case Expect::nothing:
        EXPECT_TRUE(result.rules.empty()) << c.name;
        EXPECT_EQ(result.skippedTotal(), 0) << c.name;
        break;
    }
  }
}

TEST(RuleListFormat, SplitsAtEveryLineBreakAndKeepsOrderAndDuplicates) {
  std::string text = "DOMAIN,a.example\r\nDOMAIN,b.example\vDOMAIN,c.example\fDOMAIN,d.example\u0085"
                     "DOMAIN,e.example\u2028DOMAIN,f.example\u2029DOMAIN,a.example\rDOMAIN,g.example";
  auto result = parseRuleList(text, A::proxy);
  std::vector<std::string> values;
  for (const auto& r : result.rules) values.push_back(*r.value);
  EXPECT_EQ(values, (std::vector<std::string>{"a.example", "b.example", "c.example", "d.example", "e.example",
                                              "f.example", "a.example", "g.example"}));
  EXPECT_EQ(parseRuleList("", A::proxy), RuleListParseResult{});
  EXPECT_EQ(parseRuleList("", A::proxy).warningSummary(), std::nullopt);
}

TEST(RuleListFormat, WarningSummaryTexts) {
  struct Case {
    std::int64_t perApp, unsupported;
    std::optional<std::string> text;
  };
  for (const auto& c : std::vector<Case>{
           {0, 0, std::nullopt},
           {3, 1,
            "3 per-app (PROCESS-NAME) rules skipped \u2014 not supported on this platform, 1 unsupported rule skipped"},
           {1, 0, "1 per-app (PROCESS-NAME) rule skipped \u2014 not supported on this platform"},
           {0, 2, "2 unsupported rules skipped"},
       }) {
    RuleListParseResult r;
    r.skippedProcessName = c.perApp;
    r.skippedUnsupported = c.unsupported;
    EXPECT_EQ(r.warningSummary(), c.text) << c.perApp << "/" << c.unsupported;
  }
  auto counted = parseRuleList("PROCESS-NAME,a\nPROCESS-NAME,b\nPROCESS-NAME,c\nSCRIPT,x\nDOMAIN,ok.example\n",
                               A::proxy);
  EXPECT_EQ(counted.warningSummary(),
            "3 per-app (PROCESS-NAME) rules skipped \u2014 not supported on this platform, 1 unsupported rule skipped");
}

TEST(RuleListFormat, DomainSets) {
  auto rules = parseDomainSet(".example.com\nexample.com\nx\n# comment\n; c\n// c\nexample.com # note\n\u00e9\n",
                              A::reject);
  ASSERT_EQ(rules.size(), 3u);
  EXPECT_EQ(rules[0], (RouteRule{M::domainSuffix, ".example.com", A::reject, std::nullopt}));
  EXPECT_EQ(rules[1], (RouteRule{M::domain, "example.com", A::reject, std::nullopt}));
  EXPECT_EQ(rules[2], (RouteRule{M::domain, "example.com # note", A::reject, std::nullopt}));
  // A classical line is a domain name here.
  EXPECT_EQ(parseDomainSet("DOMAIN,a.example", A::proxy)[0].value, "DOMAIN,a.example");
}

TEST(RuleListFormat, KeywordTable) {
  EXPECT_EQ(matchTypeForKeyword("IP6-CIDR"), M::ipCIDR6);
  EXPECT_EQ(matchTypeForKeyword("DEST-PORT"), M::destPort);
  EXPECT_EQ(matchTypeForKeyword("SRC-IP-CIDR"), M::srcIPCIDR);
  for (const char* other : {"RULE-SET", "DOMAIN-SET", "GEOSITE", "MATCH", "FINAL", "AND", "PROCESS-NAME"})
    EXPECT_EQ(matchTypeForKeyword(other), std::nullopt) << other;
}

TEST(RuleListFormat, InvalidUTF8NeverBreaksTheReader) {
  std::string text = "DOMAIN,a\xff.example\n\xc3\n\xe2\x80\nexample.com\n";
  auto result = parseRuleList(text, A::proxy);
  EXPECT_EQ(result.rules.back().value, "example.com");
  EXPECT_FALSE(parseDomainSet(text, A::proxy).empty());
}

}  // namespace
}  // namespace vindle::rules
