#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/host_settings.h"
#include "route/blockset.h"
#include "route/config.h"
#include "route/regex.h"
#include "route/router.h"
#include "testing/memory_layer.h"
#include "vindlecore/vindlecore.h"

namespace {

struct RuleCase {
  const char* name;
  int type;
  const char* value;
  const char* host;
  const char* addr;
  uint16_t port;
  bool expected;
};

vc_route_ctx_t kTcp{1, "10.1.2.3", 51000, 7890};

TEST(Router, RuleKinds) {
  const RuleCase kCases[] = {
      {"suffix_exact", VC_RULE_DOMAIN_SUFFIX, "b.c", "b.c", nullptr, 0, true},
      {"suffix_sub", VC_RULE_DOMAIN_SUFFIX, "b.c", "a.B.c", nullptr, 0, true},
      {"suffix_no_boundary", VC_RULE_DOMAIN_SUFFIX, "b.c", "ab.c", nullptr, 0, false},
      {"suffix_dot_sub", VC_RULE_DOMAIN_SUFFIX, ".b.c", "a.b.c", nullptr, 0, true},
      {"suffix_dot_self", VC_RULE_DOMAIN_SUFFIX, ".b.c", "b.c", nullptr, 0, false},
      {"suffix_empty", VC_RULE_DOMAIN_SUFFIX, "", "b.c", nullptr, 0, false},
      {"suffix_no_host", VC_RULE_DOMAIN_SUFFIX, "b.c", nullptr, "1.2.3.4", 0, false},
      {"cidr_zero", VC_RULE_IP_CIDR, "0.0.0.0/0", nullptr, "203.0.113.9", 0, true},
      {"cidr_33", VC_RULE_IP_CIDR, "10.0.0.0/33", nullptr, "10.0.0.0", 0, false},
      {"cidr_24_in", VC_RULE_IP_CIDR, "192.168.1.0/24", nullptr, "192.168.1.77", 0, true},
      {"cidr_24_out", VC_RULE_IP_CIDR, "192.168.1.0/24", nullptr, "192.168.2.1", 0, false},
      {"cidr_no_prefix", VC_RULE_IP_CIDR, "192.168.1.1", nullptr, "192.168.1.1", 0, true},
      {"cidr_v6_addr", VC_RULE_IP_CIDR, "0.0.0.0/0", nullptr, "::1", 0, false},
      {"cidr6_in", VC_RULE_IP_CIDR6, "2001:db8::/32", nullptr, "2001:db8:1::5", 0, true},
      {"cidr6_129", VC_RULE_IP_CIDR6, "2001:db8::/129", nullptr, "2001:db8::", 0, false},
      {"domain_equal", VC_RULE_DOMAIN, "Example.COM", "example.com", nullptr, 0, true},
      {"domain_sub", VC_RULE_DOMAIN, "example.com", "a.example.com", nullptr, 0, false},
      {"keyword", VC_RULE_DOMAIN_KEYWORD, "goog", "www.GOOGle.com", nullptr, 0, true},
      {"keyword_empty", VC_RULE_DOMAIN_KEYWORD, "", "www.google.com", nullptr, 0, false},
      {"wildcard", VC_RULE_DOMAIN_WILDCARD, "*.ex?mple.com", "a.b.example.com", nullptr, 0, true},
      {"wildcard_whole", VC_RULE_DOMAIN_WILDCARD, "*.example.com", "example.com", nullptr, 0, false},
      {"domain_set", VC_RULE_DOMAIN_SET, "x.org, .b.c;z.net", "a.b.c", nullptr, 0, true},
      {"domain_set_miss", VC_RULE_DOMAIN_SET, "x.org,b.c", "ab.c", nullptr, 0, false},
      {"port_single", VC_RULE_DEST_PORT, "80,443", nullptr, nullptr, 443, true},
      {"port_range_reversed", VC_RULE_DEST_PORT, "1000-900", nullptr, nullptr, 950, true},
      {"port_zero", VC_RULE_DEST_PORT, "0-100", nullptr, nullptr, 0, false},
      {"ip_suffix", VC_RULE_IP_SUFFIX, "0.0.0.1/8", nullptr, "198.51.100.1", 0, true},
      {"ip_suffix_miss", VC_RULE_IP_SUFFIX, "0.0.0.1/8", nullptr, "198.51.100.2", 0, false},
      {"network_tcp", VC_RULE_NETWORK, "TCP", nullptr, nullptr, 0, true},
      {"protocol_udp", VC_RULE_PROTOCOL, "udp", nullptr, nullptr, 0, false},
      {"src_cidr", VC_RULE_SRC_IP_CIDR, "10.0.0.0/8", nullptr, nullptr, 0, true},
      {"src_port", VC_RULE_SRC_PORT, "50000-52000", nullptr, nullptr, 0, true},
      {"in_port", VC_RULE_IN_PORT, "7890", nullptr, nullptr, 0, true},
      {"geoip_builtin_cn", VC_RULE_GEOIP, "cn", nullptr, "114.114.114.114", 0, true},
      {"geoip_builtin_private", VC_RULE_GEOIP, "CN", nullptr, "172.16.0.1", 0, false},
      {"geoip_domain_in_place", VC_RULE_GEOIP, "CN", "example.cn", "example.cn", 0, false},
      {"asn_without_db", VC_RULE_IP_ASN, "AS4134", nullptr, "114.114.114.114", 0, false},
      {"user_agent_never", VC_RULE_USER_AGENT, "*", "a", "1.2.3.4", 80, false},
      {"final", VC_RULE_FINAL, "", nullptr, nullptr, 0, true},
      {"unknown", VC_RULE_UNKNOWN, "x", "x", "x", 1, false},
  };
  vc_config_t cfg;
  vc_router_t* router = vc_router_new(&cfg);
  for (const auto& c : kCases) {
    EXPECT_EQ(vc::rule_matches(router, c.type, c.value, c.host, c.addr, c.port, &kTcp), c.expected) << c.name;
  }
  EXPECT_FALSE(vc::rule_matches(router, VC_RULE_NETWORK, "tcp", nullptr, nullptr, 0, nullptr));
  vc_router_free(router);
}

struct Built {
  vc::ConfigPtr cfg;
  vc_router_t* router;
  ~Built() { vc_router_free(router); }
};

Built build(const std::string& json) {
  vc::ConfigPtr cfg(vc_config_parse(json.c_str()));
  EXPECT_NE(cfg, nullptr);
  vc_router_t* r = vc_router_new(cfg.get());
  return Built{std::move(cfg), r};
}

std::string match(Built& b, const char* host, const char* addr, uint16_t port = 443) {
  const char* r = vc_router_match(b.router, host, addr, port, &kTcp);
  return r == nullptr ? "(null)" : r;
}

TEST(Router, LogicalExpressions) {
  struct {
    const char* expr;
    bool expected;
  } kCases[] = {
      {"NOT,()", false},
      {"AND,()", false},
      {"NOT,((NOT,((DOMAIN,a.com))))", true},
      {"NOT,((DOMAIN,a.com))", false},
      {"AND,((DOMAIN-SUFFIX,a.com),(DST-PORT,443))", true},
      {"AND,((DOMAIN-SUFFIX,a.com),(DST-PORT,80))", false},
      {"OR,((DOMAIN,x.com),(IP-CIDR,1.2.3.0/24,no-resolve))", true},
      {"or,((GEOSITE,cn),(USER-AGENT,*))", false},
      {"   ", false},
  };
  for (const auto& c : kCases) {
    std::string json = std::string(R"J({"route":{"rules":[{"type":"logical","value":")J") + c.expr +
                       R"J(","action":"hit"}]}})J";
    Built b = build(json);
    EXPECT_EQ(match(b, "a.com", "1.2.3.4") == "hit", c.expected) << c.expr;
  }
}

TEST(Router, FirstMatchWinsAcrossIndexedAndScannedRules) {
  Built b = build(R"({"route":{"rules":[
      {"type":"domainKeyword","value":"video","action":"k"},
      {"type":"domainSuffix","value":"example.com","action":"s1"},
      {"type":"domain","value":"www.example.com","action":"d"},
      {"type":"domainSuffix","value":".com","action":"s2"},
      {"type":"domainSuffix","value":"noaction.org"},
      {"type":"ipCIDR","value":"10.0.0.0/8","action":"lan"},
      {"type":"final","action":"fin"}]}})");
  EXPECT_EQ(match(b, "video.example.com", nullptr), "k");
  EXPECT_EQ(match(b, "www.example.com", nullptr), "s1");
  EXPECT_EQ(match(b, "other.com", nullptr), "s2");
  EXPECT_EQ(match(b, "x.noaction.org", nullptr), "(null)");
  EXPECT_EQ(match(b, nullptr, "10.2.3.4"), "lan");
  EXPECT_EQ(match(b, "example.net", nullptr), "fin");
  Built empty = build("{}");
  EXPECT_EQ(match(empty, "a.b", "1.1.1.1"), "proxy");
  EXPECT_STREQ(vc_router_match(nullptr, "a", nullptr, 1, nullptr), "proxy");
}

// Address blocks are looked up by prefix; the answer must be the one rule by
// rule testing gives: the first matching rule of any kind wins, blocks that
// do not read (or are too long for their family) never match, host bits past
// the length are ignored.
TEST(Router, PrefixIndexAnswersLikeScanningEveryRule) {
  uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffffff;
  };
  auto v4 = [&](int a) { return "10." + std::to_string(a) + "." + std::to_string(next() % 4) + "." + std::to_string(next() % 256); };
  auto v6 = [&](int a) { return "2001:db8:" + std::to_string(a) + "::" + std::to_string(next() % 16); };
  std::string doc = R"({"route":{"rules":[)";
  const char* odd[] = {"10.0.0.0/33", "10.1.0.0/x", "not-an-address/8", "10.2.0.0/-1", "2001:db8::/129",
                       "10.3.0.0/+8", "10.0.0.7/32"};
  for (int i = 0; i < 400; ++i) {
    std::string rule;
    int kind = static_cast<int>(next() % 10);
    if (kind < 4) {
      rule = R"({"type":"ipCIDR","value":")" + v4(static_cast<int>(next() % 4)) + "/" + std::to_string(8 + next() % 25) + "\"";
    } else if (kind < 7) {
      rule = R"({"type":"ipCIDR6","value":")" + v6(static_cast<int>(next() % 4)) + "/" + std::to_string(16 + next() % 113) + "\"";
    } else if (kind == 7) {
      rule = R"({"type":"destPort","value":")" + std::to_string(next() % 4 + 440) + "\"";
    } else if (kind == 8) {
      rule = R"({"type":"domainSuffix","value":"s)" + std::to_string(next() % 8) + ".example\"";
    } else {
      rule = R"({"type":"ipCIDR","value":")" + std::string(odd[next() % 7]) + "\"";
    }
    doc += rule + R"(,"action":"r)" + std::to_string(i) + R"("},)";
  }
  doc += R"({"type":"final","action":"fin"}]}})";
  vc::ConfigPtr cfg(vc_config_parse(doc.c_str()));
  ASSERT_NE(cfg, nullptr);
  vc_router_t* indexed = vc_router_new(cfg.get());
  vc_router_t* scanning = vc::router_new_scanning_addresses(cfg.get());
  int differing = 0, hits = 0;
  for (int q = 0; q < 3000; ++q) {
    std::string addr = q % 2 == 0 ? v4(static_cast<int>(next() % 5)) : v6(static_cast<int>(next() % 5));
    if (q % 7 == 0) addr = "::ffff:" + v4(static_cast<int>(next() % 4));
    std::string host = "h.s" + std::to_string(next() % 10) + ".example";
    const char* h = q % 3 == 0 ? host.c_str() : nullptr;
    auto port = static_cast<uint16_t>(440 + next() % 6);
    std::string a = vc_router_match(indexed, h, addr.c_str(), port, &kTcp);
    std::string b = vc_router_match(scanning, h, addr.c_str(), port, &kTcp);
    if (a != b) ++differing;
    if (a != "fin") ++hits;
    EXPECT_EQ(a, b) << addr << " " << (h ? h : "-") << " " << port;
    if (differing > 5) break;
  }
  EXPECT_GT(hits, 1000);  // the table exercises matches, not only misses
  EXPECT_LT(vc::router_index_memory(indexed), 400u * 1024);
  vc_router_free(indexed);
  vc_router_free(scanning);
}

// Keywords go through one automaton, plain port lists through a table and
// "*.<name>" wildcards through a table of names; the answer must be the one
// rule by rule testing gives, for keywords that overlap, nest and differ in
// case, every port form (lists, ranges, leading zeros, words, port 0), other
// wildcard forms and a host longer than the lookup buffer.
TEST(Router, KeywordPortAndWildcardIndexesAnswerLikeScanningEveryRule) {
  uint32_t seed = 777;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) & 0xffffff;
  };
  auto word = [&](size_t longest) {
    const char letters[] = "abAB.-";
    std::string w;
    for (size_t n = 1 + next() % longest; n > 0; --n) w.push_back(letters[next() % 6]);
    return w;
  };
  const char* ports[] = {"443", "443,8443", "440-445", "0443", " 441 ;442", "x", "0", "99999", "444 450-460", ""};
  std::string doc = R"({"route":{"rules":[)";
  for (int i = 0; i < 300; ++i) {
    std::string rule;
    const char* wild[] = {"*.", "*", "?", "*.*", ""};
    switch (next() % 5) {
      case 3: rule = R"({"type":"domainWildcard","value":")" + std::string(wild[next() % 5]) + word(3) + "\""; break;
      case 0: case 1: rule = R"({"type":"domainKeyword","value":")" + word(4) + "\""; break;
      case 2: rule = R"({"type":"destPort","value":")" + std::string(ports[next() % 10]) + "\""; break;
      default: rule = R"({"type":"domain","value":")" + word(3) + "\""; break;
    }
    doc += rule + R"(,"action":"r)" + std::to_string(i) + R"("},)";
  }
  doc += R"({"type":"domainKeyword","value":"","action":"empty"},{"type":"final","action":"fin"}]}})";
  vc::ConfigPtr cfg(vc_config_parse(doc.c_str()));
  ASSERT_NE(cfg, nullptr);
  vc_router_t* indexed = vc_router_new(cfg.get());
  vc_router_t* scanning = vc::router_new_scanning_addresses(cfg.get());
  int differing = 0, hits = 0;
  for (int q = 0; q < 4000; ++q) {
    std::string host = q % 97 == 0 ? std::string(300, 'a') + ".b" : word(12);
    const char* h = q % 5 == 0 ? nullptr : host.c_str();
    auto port = static_cast<uint16_t>(q % 9 == 0 ? 0 : 438 + next() % 25);
    std::string a = vc_router_match(indexed, h, "203.0.113.1", port, &kTcp);
    std::string b = vc_router_match(scanning, h, "203.0.113.1", port, &kTcp);
    if (a != b) ++differing;
    if (a != "fin") ++hits;
    EXPECT_EQ(a, b) << (h ? h : "-") << " " << port;
    if (differing > 5) break;
  }
  EXPECT_GT(hits, 2000);
  vc_router_free(indexed);
  vc_router_free(scanning);
}

// One spelling of the destination reaches every rule: a trailing dot, an
// IPv4-mapped IPv6 literal, brackets or a name that is an address literal do
// not walk around a rule; skip-proxy's "*.local" catches names under local.
TEST(Router, CanonicalTargetSpellings) {
  Built b = build(R"J({"route":{"rules":[
      {"type":"domainSuffix","value":"*.local","action":"direct"},
      {"type":"domainSuffix","value":"example.test","action":"reject"},
      {"type":"domain","value":"exact.test","action":"exact"},
      {"type":"domainKeyword","value":"kw.test","action":"kw"},
      {"type":"ipCIDR","value":"10.77.0.9/32","action":"reject"},
      {"type":"ipCIDR6","value":"2001:db8::/32","action":"v6"},
      {"type":"logical","value":"AND,((DOMAIN-SUFFIX,logic.test),(DST-PORT,443))","action":"logic"},
      {"type":"final","action":"proxy"}]}})J");
  struct {
    const char* name;
    const char* host;
    const char* addr;
    const char* want;
  } const kCases[] = {
      {"local_name", "printer.local", nullptr, "direct"},
      {"local_deep", "a.printer.LOCAL", nullptr, "direct"},
      {"local_bare_label", "local", nullptr, "proxy"},
      {"local_lookalike", "notlocal", nullptr, "proxy"},
      {"local_trailing_dot", "printer.local.", nullptr, "direct"},
      {"suffix_trailing_dot", "sub.example.test.", nullptr, "reject"},
      {"suffix_self_trailing_dot", "example.test.", nullptr, "reject"},
      {"domain_trailing_dot", "exact.test.", nullptr, "exact"},
      {"keyword_trailing_dot", "x.kw.test.", nullptr, "kw"},
      {"logical_trailing_dot", "a.logic.test.", nullptr, "logic"},
      {"two_trailing_dots", "sub.example.test..", nullptr, "proxy"},
      {"lone_dot", ".", nullptr, "proxy"},
      {"mapped_addr", nullptr, "::ffff:10.77.0.9", "reject"},
      {"mapped_bracketed", nullptr, "[::ffff:10.77.0.9]", "reject"},
      {"mapped_as_host_text", "::ffff:10.77.0.9", "::ffff:10.77.0.9", "reject"},
      {"bracketed_name_literal", "[::ffff:10.77.0.9]", nullptr, "reject"},
      {"v4_name_literal", "10.77.0.9", nullptr, "reject"},
      {"mapped_other", nullptr, "::ffff:10.77.0.10", "proxy"},
      {"v6_upper", nullptr, "[2001:DB8::1]", "v6"},
      {"plain_v4", nullptr, "10.77.0.9", "reject"},
  };
  for (const auto& c : kCases) EXPECT_EQ(match(b, c.host, c.addr), c.want) << c.name;
}

TEST(Router, BlockedDomainsRejectBeforeRules) {
  Built b = build(R"({"blockDomains":["ads.b.c"],"route":{"rules":[{"type":"final","action":"direct"}]}})");
  EXPECT_EQ(match(b, "x.ads.b.c", nullptr), "reject");
  EXPECT_EQ(match(b, "ads.b.c", nullptr), "reject");
  EXPECT_EQ(match(b, "b.c", nullptr), "direct");
}

TEST(Router, GroupsMapRejectAndDirectNames) {
  Built withGroups = build(R"({"policyGroups":[{"name":"G","members":["DIRECT"]}],
      "route":{"rules":[{"type":"domain","value":"a","action":"REJECT-DROP"},{"type":"domain","value":"b","action":"G"}]}})");
  EXPECT_EQ(match(withGroups, "a", nullptr), "reject");
  EXPECT_EQ(match(withGroups, "b", nullptr), "direct");
  Built without = build(R"({"route":{"rules":[{"type":"domain","value":"a","action":"REJECT-DROP"}]}})");
  EXPECT_EQ(match(without, "a", nullptr), "REJECT-DROP");
}

TEST(Router, CatastrophicPatternGivesNoMatchQuickly) {
  Built b = build(R"({"route":{"rules":[{"type":"domainRegex","value":"(a+)+$","action":"re"},
      {"type":"domainRegex","value":"(unclosed","action":"bad"},{"type":"final","action":"fin"}]}})");
  std::string subject(40, 'a');
  subject += "!";
  {
    vc::testing::CapturedLog log;
    EXPECT_EQ(match(b, subject.c_str(), nullptr), "fin");
    EXPECT_TRUE(log.contains("[ROUTER] pattern hit its backtracking limit")) << "the pattern stopped at its limit";
  }
  EXPECT_EQ(match(b, "aaa", nullptr), "re");
  vc_regex_t* re = vc_regex_compile("(a+)+$", 0, nullptr, 0);
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(vc_regex_match(re, subject.c_str(), subject.size(), 0, nullptr), 0);
  EXPECT_EQ(vc_regex_match(re, subject.c_str(), subject.size(), 0, nullptr), 0);
  EXPECT_EQ(vc_regex_limit_hits(re), 2u) << "each pattern counts its own";
  vc_regex_free(re);
}

TEST(Router, HttpRuleLists) {
  vc::ConfigPtr cfg(vc_config_parse(R"({"route":{"rules":[{"type":"urlRegex","value":"^https?://ads\\.","action":"reject"},
      {"type":"urlRegex","value":"(","action":"x"},{"type":"userAgent","value":"Curl*","action":"direct"}]}})"));
  vc::HttpRules rules(cfg.get());
  EXPECT_TRUE(rules.any());
  EXPECT_STREQ(rules.match("http://ADS.example/x", nullptr), "reject");
  EXPECT_STREQ(rules.match("http://example/x", "curl/8.0"), "direct");
  EXPECT_EQ(rules.match("http://example/x", "Wget"), nullptr);
  EXPECT_FALSE(vc::HttpRules(nullptr).any());
  EXPECT_FALSE(vc::HttpRules().any());
}

TEST(Blockset, GrowsAndMatchesLabels) {
  vc_blockset_t* set = vc_blockset_new(0);
  for (int i = 0; i < 1000; ++i) vc_blockset_add(set, ("host" + std::to_string(i) + ".example").c_str());
  vc_blockset_add(set, ".HOST1.example");
  EXPECT_EQ(vc_blockset_count(set), 1000u);
  EXPECT_TRUE(vc_blockset_contains(set, "a.b.host999.example"));
  EXPECT_FALSE(vc_blockset_contains(set, "host1000.example"));
  EXPECT_FALSE(vc_blockset_contains(set, ""));
  EXPECT_FALSE(vc_blockset_contains(set, std::string(300, 'a').c_str()));
  vc_blockset_free(set);
}

TEST(Regex, CapturesAndOffsets) {
  char err[128];
  vc_regex_t* re = vc_regex_compile("(b+)(c)?", 1, err, sizeof err);
  ASSERT_NE(re, nullptr);
  int32_t caps[20];
  EXPECT_EQ(vc_regex_match(re, "aBBd", 4, 0, caps), 2);
  EXPECT_EQ(caps[2], 1);
  EXPECT_EQ(caps[3], 3);
  EXPECT_EQ(caps[4], -1);
  EXPECT_EQ(vc_regex_match(re, "abb", 3, 9, nullptr), 0);
  vc_regex_free(re);
  EXPECT_EQ(vc_regex_compile("(", 0, err, sizeof err), nullptr);
  EXPECT_NE(strstr(err, "(at offset"), nullptr);
}

}  // namespace

#include <cstdlib>
#include <unistd.h>

#include <sys/socket.h>

#include "common/engine_record.h"
#include "testing/mmdb_writer.h"

namespace {

TEST(RouterGeoIp, CountryAndAsnFromDatabases) {
  using W = vc::testing::MmdbWriter;
  char tmpl[] = "/tmp/vc-geo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  W country;
  country.add("203.0.113.0", 24, W::map({{"country", W::map({{"iso_code", W::str("JP")}})}}));
  country.add("198.51.100.0", 25, W::map({{"country", W::map({{"iso_code", W::str("DE")}})}}));
  ASSERT_TRUE(country.write(dir + "/Country.mmdb", "GeoLite2-Country"));
  W asn;
  asn.add("203.0.113.0", 24, W::map({{"autonomous_system_number", W::u32(64500)}}));
  ASSERT_TRUE(asn.write(dir + "/ASN.mmdb", "GeoLite2-ASN"));

  vc::ConfigPtr cfg(vc_config_parse(R"({"route":{"rules":[
      {"type":"ipASN","value":"as64500","action":"asn"},
      {"type":"geoip","value":"de, fr","action":"eu"},
      {"type":"geoip","value":"CN","action":"cn"},
      {"type":"final","action":"other"}]}})"));
  // The folder the host handed the services, not the environment (other threads may read it).
  vc::HostDirectories folders;
  folders.set_geoip(dir.c_str());
  vc_router_t* r = vc::router_new(cfg.get(), folders.geoip());
  EXPECT_STREQ(vc_router_match(r, nullptr, "203.0.113.7", 443, nullptr), "asn");
  EXPECT_STREQ(vc_router_match(r, nullptr, "198.51.100.3", 443, nullptr), "eu");
  EXPECT_STREQ(vc_router_match(r, nullptr, "198.51.100.200", 443, nullptr), "other");
  // With a database the built-in prefixes no longer apply.
  EXPECT_STREQ(vc_router_match(r, nullptr, "114.114.114.114", 443, nullptr), "other");
  vc_router_free(r);
  std::system(("rm -rf " + dir).c_str());
}

// The GeoIP folder the host hands a services object is where the routers of
// the engines made in it look; engines of other services do not see it.
TEST(RouterGeoIp, AnEnginesRouterReadsTheFolderOfItsServices) {
  using W = vc::testing::MmdbWriter;
  char tmpl[] = "/tmp/vc-geo-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  W country;
  country.add("203.0.113.0", 24, W::map({{"country", W::map({{"iso_code", W::str("JP")}})}}));
  ASSERT_TRUE(country.write(dir + "/Country.mmdb", "GeoLite2-Country"));
  vc_services_t* with_folder = vc_services_new();
  vc_services_t* without = vc_services_new();
  vc_services_set_geoip_dir(with_folder, dir.c_str());
  const char* config = R"({"outbound":{"type":"direct"},"route":{"rules":[
      {"type":"geoip","value":"JP","action":"jp"},{"type":"final","action":"other"}]}})";
  struct Case {
    const char* name;
    vc_services_t* services;
    const char* route;
  };
  for (const Case& c : {Case{"services with the folder", with_folder, "jp"}, Case{"other services", without, "other"}}) {
    SCOPED_TRACE(c.name);
    int tun[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun), 0);
    vc_engine_t* engine = vc_engine_new_in(c.services);
    ASSERT_EQ(vc_engine_start(engine, tun[0], config), 0);
    EXPECT_STREQ(vc_router_match(engine->router.load(), nullptr, "203.0.113.7", 443, nullptr), c.route);
    vc_engine_free(engine);
    ::close(tun[0]);
    ::close(tun[1]);
  }
  vc_services_free(with_folder);
  vc_services_free(without);
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
