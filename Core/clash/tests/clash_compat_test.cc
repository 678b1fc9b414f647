#include <gtest/gtest.h>

#include <string>

#include "clash/clash_compat.h"
#include "clash/clash_dns.h"
#include "clash/clash_rule.h"
#include "clash/subscription_user_info.h"
#include "clash/yaml_reader.h"

namespace vindle {
namespace {

using yaml::Node;
using yaml::NodePtr;

// The value of "v" in a one-line YAML mapping: "v: 0x1bb", "v: '443'".
NodePtr value(const std::string& yamlValue) {
  yaml::ReadResult r = yaml::read("v: " + yamlValue + "\n");
  EXPECT_EQ(r.status, yaml::ReadResult::Status::document) << yamlValue << ": " << r.error;
  return r.root ? r.root->pairs().at(0).second : nullptr;
}

using Int = std::optional<std::int64_t>;

TEST(ClashCompat, IntegerCoercions) {
  struct Row {
    const char* yaml;
    Int integer, duration, byteSize, bandwidth;
  } rows[] = {
      {"0x1bb", 443, 443, 443, 443},
      {"010", 8, 8, 8, 8},
      {"1_000", 1000, 1000, 1000, 1000},
      {"'443'", 443, 443, 443, 443},
      {"'0x1bb'", {}, {}, 27, {}},  // "b" leaves 0x1b, a C hex float
      {"' +7 '", 7, 7, 7, 7},
      {"7.0", {}, {}, {}, {}},
      {"9223372036854775808", {}, {}, {}, {}},
      {"1500ms", {}, 2, {}, {}},
      {"10ms", {}, 0, {}, {}},
      {"1.5h", {}, 5400, {}, {}},
      {"5m", {}, 300, 5242880, 5},
      {"5min", {}, {}, {}, {}},
      {"abcms", {}, {}, {}, {}},
      {"1.5gb", {}, {}, 1610612736, {}},
      {"512k", {}, {}, 524288, {}},
      {"10b", {}, {}, 10, {}},
      {"1e300gb", {}, {}, {}, {}},
      {"inf s", {}, {}, {}, {}},
      {"nan ms", {}, {}, {}, {}},
      {"100 Mbps", {}, {}, {}, 100},
      {"50M", {}, 3000, 52428800, 50},
      {"20 mb/s", {}, {}, {}, 20},
      {"'30'", 30, 30, 30, 30},
      {"10 mbps up", {}, {}, {}, 10},
      {"1 Gbps", {}, {}, {}, 1},
      {"1.5 mbps", {}, {}, {}, {}},
      {"fast", {}, {}, {}, {}},
      {"~", {}, {}, {}, {}},
  };
  for (const Row& row : rows) {
    NodePtr node = value(row.yaml);
    EXPECT_EQ(ClashCompat::integer(node), row.integer) << row.yaml;
    EXPECT_EQ(ClashCompat::duration(node), row.duration) << row.yaml;
    EXPECT_EQ(ClashCompat::byteSize(node), row.byteSize) << row.yaml;
    EXPECT_EQ(ClashCompat::bandwidth(node), row.bandwidth) << row.yaml;
  }
}

TEST(ClashCompat, TextBoolAndListCoercions) {
  EXPECT_EQ(ClashCompat::string(value("''")), std::nullopt);
  EXPECT_EQ(ClashCompat::string(value("' '")), " ");
  EXPECT_EQ(ClashCompat::string(value("null")), std::nullopt);  // plain null is absent
  EXPECT_EQ(ClashCompat::string(value("'null'")), "null");
  EXPECT_EQ(ClashCompat::singleString(value("[a]")), "a");
  EXPECT_EQ(ClashCompat::singleString(value("[a, b]")), std::nullopt);
  EXPECT_EQ(ClashCompat::singleString(value("[]")), std::nullopt);
  EXPECT_EQ(ClashCompat::singleInt(value("['443']")), 443);
  EXPECT_EQ(ClashCompat::boolean(value("' Yes '")), true);
  EXPECT_EQ(ClashCompat::boolean(value("N")), false);
  EXPECT_EQ(ClashCompat::boolean(value("2")), std::nullopt);
  EXPECT_EQ(ClashCompat::boolean(value("[yes]")), std::nullopt);
  using List = std::optional<std::vector<std::string>>;
  EXPECT_EQ(ClashCompat::stringList(value("'a, b,,c'")), (List{{"a", "b", "c"}}));
  EXPECT_EQ(ClashCompat::stringList(value("'  a  '")), (List{{"  a  "}}));
  EXPECT_EQ(ClashCompat::stringList(value("' , '")), std::nullopt);
  EXPECT_EQ(ClashCompat::stringList(value("[a, '', {k: v}]")), (List{{"a", ""}}));
  EXPECT_EQ(ClashCompat::stringList(value("''")), std::nullopt);
}

TEST(ClashCompat, KeyNormalisation) {
  auto norm = [](const std::string& flowMapping) { return ClashCompat::normalizedMapping(value(flowMapping)); };
  EXPECT_EQ(ClashCompat::text(norm("{servername: a}").get("sni")), "a");
  EXPECT_EQ(ClashCompat::text(norm("{SERVERNAME: a}").get("sni")), "a");
  EXPECT_TRUE(norm("{SNI: a}").contains("SNI"));
  EXPECT_FALSE(norm("{SNI: a}").contains("sni"));
  EXPECT_TRUE(norm("{alter-id: 1}").contains("alterId"));
  // The canonical spelling is one of its own aliases once lower-cased.
  EXPECT_EQ(ClashCompat::integer(norm("{alterId: 2}").get("alterId")), 2);
  EXPECT_EQ(ClashCompat::integer(norm("{alterId: 2, alter-id: 3}").get("alterId")), 2);
  EXPECT_TRUE(norm("{psk: 1}").contains("password"));
  EXPECT_TRUE(norm("{fast-open: 1}").contains("tfo"));
  EXPECT_TRUE(norm("{obfs-host: 1}").contains("obfs-param"));
  // The canonical key wins over an alias; among aliases the later one.
  EXPECT_EQ(ClashCompat::text(norm("{sni: a, servername: b}").get("sni")), "a");
  EXPECT_EQ(ClashCompat::text(norm("{servername: b, sni: a}").get("sni")), "a");
  EXPECT_EQ(ClashCompat::text(norm("{servername: b, peer: c}").get("sni")), "c");
  // Repeated keys: the later wins.
  EXPECT_EQ(ClashCompat::text(ClashCompat::dictionary(value("{a: 1, a: 2}")).get("a")), "2");

  ClashDict ws = norm("{ws-path: /p}");
  EXPECT_TRUE(ws.contains("ws-path"));
  EXPECT_EQ(ClashCompat::text(ClashCompat::dictionary(ws.get("ws-opts")).get("path")), "/p");
  ClashDict kept = norm("{ws-path: /p, ws-opts: {path: /q}}");
  EXPECT_EQ(ClashCompat::text(ClashCompat::dictionary(kept.get("ws-opts")).get("path")), "/q");
  ClashDict both = norm("{ws-path: /p, ws-headers: {Host: h}}");
  const NodePtr& opts = both.get("ws-opts");
  ASSERT_EQ(opts->pairs().size(), 2u);
  EXPECT_EQ(opts->pairs()[0].first->text, "headers");
  EXPECT_EQ(opts->pairs()[1].first->text, "path");
  ClashDict scalarOpts = norm("{ws-path: /p, ws-opts: x}");
  EXPECT_EQ(scalarOpts.get("ws-opts")->pairs().size(), 1u);
  ClashDict rebuilt = norm("{ws-path: /p, ws-opts: {z: 1, a: 2, [k]: 3}}");
  ASSERT_EQ(rebuilt.get("ws-opts")->pairs().size(), 3u);
  EXPECT_EQ(rebuilt.get("ws-opts")->pairs()[0].first->text, "a");
  EXPECT_EQ(rebuilt.get("ws-opts")->pairs()[1].first->text, "path");
  // Merge keys are applied in the normalisation.
  yaml::ReadResult merged = yaml::read("b: &b {type: ss, port: 1}\nm: {<<: *b, port: 2}\n");
  ClashDict m = ClashCompat::normalizedMapping(merged.root->pairs()[1].second);
  EXPECT_EQ(ClashCompat::text(m.get("type")), "ss");
  EXPECT_EQ(ClashCompat::integer(m.get("port")), 2);
}

TEST(ClashCompat, PluginOptionString) {
  EXPECT_EQ(ClashCompat::pluginOptionString(ClashCompat::dictionary(value("{mode: websocket, tls: true, mux: 0, host: h}"))),
            "host=h;mode=websocket;tls");
  EXPECT_EQ(ClashCompat::pluginOptionString({}), "");
}

TEST(ClashNameserver, Grammar) {
  using T = ClashNameserver::Transport;
  struct Row {
    const char* entry;
    std::optional<T> transport;
    const char* host;
    Int port;
    std::optional<std::string> path;
    std::int64_t effectivePort;
  } rows[] = {
      {"8.8.8.8", T::udp, "8.8.8.8", {}, {}, 53},
      {"8.8.8.8:5353", T::udp, "8.8.8.8", 5353, {}, 5353},
      {"UDP://8.8.8.8", T::udp, "8.8.8.8", {}, {}, 53},
      {"tls://1.1.1.1:853", T::tls, "1.1.1.1", 853, {}, 853},
      {"tls://1.1.1.1", T::tls, "1.1.1.1", {}, {}, 853},
      {"https://1.1.1.1/dns-query", T::https, "1.1.1.1", {}, "/dns-query", 443},
      {"https://1.1.1.1", T::https, "1.1.1.1", {}, "/dns-query", 443},
      {"https://1.1.1.1:8443/q?x=1", T::https, "1.1.1.1", 8443, "/q?x=1", 8443},
      {"quic://1.1.1.1", T::quic, "1.1.1.1", {}, {}, 853},
      {"dhcp://en0", T::dhcp, "en0", {}, {}, 53},
      {"dhcp://en0/x", T::dhcp, "en0", {}, "/x", 53},
      {"SYSTEM", T::system, "system", {}, {}, 53},
      {"system#a", T::system, "system", {}, {}, 53},
      {"system://x", T::system, "x", {}, {}, 53},
      {"[2001:db8::1]:53", T::udp, "2001:db8::1", 53, {}, 53},
      {"[2001:db8::1]", T::udp, "2001:db8::1", {}, {}, 53},
      {"[2001:db8::1]:abc", T::udp, "2001:db8::1", {}, {}, 53},
      {"2001:db8::1", T::udp, "2001:db8::1", {}, {}, 53},
      {"tls://2001:db8::1", T::tls, "2001:db8::1", {}, {}, 853},
      {"1.1.1.1:abc", T::udp, "1.1.1.1:abc", {}, {}, 53},
      {"1.1.1.1:", T::udp, "1.1.1.1:", {}, {}, 53},
      {"tls://1.1.1.1/x", T::tls, "1.1.1.1/x", {}, {}, 853},
      {"tcp://1.1.1.1:-1", T::tcp, "1.1.1.1", -1, {}, -1},
      {"tcp://1.1.1.1:70000", T::tcp, "1.1.1.1", 70000, {}, 70000},
      {"system #x", T::udp, "system ", {}, {}, 53},
      {"system://", {}, "", {}, {}, 0},
      {"ftp://1.1.1.1", {}, "", {}, {}, 0},
      {"://1.1.1.1", {}, "", {}, {}, 0},
      {"udp://", {}, "", {}, {}, 0},
      {"   ", {}, "", {}, {}, 0},
  };
  for (const Row& row : rows) {
    auto ns = ClashNameserver::parse(row.entry);
    ASSERT_EQ(ns.has_value(), row.transport.has_value()) << row.entry;
    if (!ns) continue;
    EXPECT_EQ(ns->transport, *row.transport) << row.entry;
    EXPECT_EQ(ns->host, row.host) << row.entry;
    EXPECT_EQ(ns->port, row.port) << row.entry;
    EXPECT_EQ(ns->path, row.path) << row.entry;
    EXPECT_EQ(ns->effectivePort(), row.effectivePort) << row.entry;
  }
  auto withOptions = ClashNameserver::parse(" https://1.1.1.1/dns-query#h3=true&&a ");
  ASSERT_TRUE(withOptions);
  EXPECT_EQ(withOptions->options, (std::vector<std::string>{"h3=true", "a"}));
  EXPECT_EQ(withOptions->source, "https://1.1.1.1/dns-query#h3=true&&a");
  EXPECT_EQ(ClashDNS::parseEnhancedMode("FAKE_IP"), ClashDNS::EnhancedMode::fakeIP);
  EXPECT_EQ(ClashDNS::parseEnhancedMode("Redir_Host"), ClashDNS::EnhancedMode::redirHost);
  EXPECT_EQ(ClashDNS::parseEnhancedMode("fake ip"), std::nullopt);
}

TEST(ClashRule, Lines) {
  struct Row {
    const char* line;
    const char* written;  // nullptr: no rule
    const char* warning;  // nullptr: none
  } rows[] = {
      {"MATCH", "MATCH,DIRECT", nullptr},
      {"match , Proxy", "match,Proxy", nullptr},
      {"MATCH,", "MATCH,", nullptr},
      {"   ", nullptr, nullptr},
      {"  # comment", nullptr, nullptr},
      {"DOMAIN,example.org", nullptr, "finding:ruleWithoutPolicy:::"},
      {"DOMAIN,example.org,", "DOMAIN,example.org,", nullptr},
      {"IP-CIDR,10.0.0.0/8,DIRECT, NO-RESOLVE ,src,foo", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src", nullptr},
      {"IP-CIDR,10.0.0.0/8,DIRECT,src,no-resolve", "IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src", nullptr},
      {"OR,((DOMAIN,a))", nullptr, "finding:ruleLogicalMalformed:::"},
      {"NOT,((DOMAIN,a)),REJECT", "NOT,((DOMAIN,a)),REJECT", nullptr},
      {"and,((DOMAIN,a),(NETWORK,udp)),Proxy", "AND,((DOMAIN,a),(NETWORK,udp)),Proxy", nullptr},
      {"SUB-RULE,(NETWORK,tcp),sub1", "SUB-RULE,(NETWORK,tcp),sub1", nullptr},
      {"LOGICAL,x,Proxy", "LOGICAL,x,Proxy", nullptr},
      {"dst-port,443,Proxy", "dst-port,443,Proxy", nullptr},
      {"FOO-BAR,x,DIRECT", nullptr, "finding:ruleTypeUnsupported::FOO-BAR:"},
      {"foo-bar,x,DIRECT", nullptr, "finding:ruleTypeUnsupported::foo-bar:"},
  };
  for (const Row& row : rows) {
    std::vector<ConfigDiagnostic> diagnostics;
    auto rule = ClashRule::parse(row.line, 3, diagnostics);
    EXPECT_EQ(rule.has_value(), row.written != nullptr) << row.line;
    if (rule && row.written) {
      EXPECT_EQ(rule->line(), row.written) << row.line;
    }
    ASSERT_EQ(diagnostics.size(), row.warning ? 1u : 0u) << row.line;
    if (row.warning) {
      EXPECT_EQ(diagnostics[0].stored(), row.warning);
      EXPECT_EQ(diagnostics[0].path, "rules[3]");
      EXPECT_EQ(diagnostics[0].line, std::nullopt);
    }
  }
  std::vector<ConfigDiagnostic> none;
  EXPECT_EQ(ClashRule::parse("DST-PORT,443,P", 0, none)->type, RuleType::destPort);
  EXPECT_EQ(ClashRule::parse("SRC-IP-CIDR,1.2.3.4/32,P", 0, none)->type, RuleType::srcIP);
  EXPECT_EQ(ClashRule::parse("RULESET,x,P", 0, none)->type, RuleType::ruleSet);
  EXPECT_EQ(rulePolicyFromClash("reject-tiny-gif"), RulePolicy(RulePolicy::Kind::rejectTinyGif));
  EXPECT_EQ(rulePolicyFromClash("REJECT-NO-DROP"), RulePolicy::custom("REJECT-NO-DROP"));
  EXPECT_EQ(rulePolicyFromClash("Proxy"), RulePolicy(RulePolicy::Kind::proxy));
  EXPECT_EQ(rulePolicyFromClash("HK Group"), RulePolicy::custom("HK Group"));
  RoutingRule routed = ClashRule::parse("DOMAIN,a,DIRECT,src,no-resolve", 0, none)->routingRule();
  EXPECT_TRUE(routed.noResolve);
}

TEST(SubscriptionUserInfo, HeaderValues) {
  struct Row {
    const char* header;
    bool record;
    Int upload, download, total;
    std::optional<double> expire;
  } rows[] = {
      {"upload=30; download=20; total=100; expire=1700000000", true, 30, 20, 100, 1700000000.0},
      {"Upload = 1;DOWNLOAD=2", true, 1, 2, {}, {}},
      {"upload=abc", true, {}, {}, {}, {}},
      {"foo=1; bar=2", false, {}, {}, {}, {}},
      {"", false, {}, {}, {}, {}},
      {";;;", false, {}, {}, {}, {}},
      {"upload=", false, {}, {}, {}, {}},
      {"upload=5; upload=x", true, {}, {}, {}, {}},
      {"expire=1700000000; expire=x", true, {}, {}, {}, 1700000000.0},
      {"expire=0", true, {}, {}, {}, {}},
      {"expire=-5", true, {}, {}, {}, {}},
      {"expire=1.7e9", true, {}, {}, {}, 1.7e9},
      {"total=1.5e9", true, {}, {}, {}, {}},
      {"upload=+7", true, 7, {}, {}, {}},
      {"upload=-7", true, -7, {}, {}, {}},
      {"upload=9223372036854775808", true, {}, {}, {}, {}},
      {"=a=5", false, {}, {}, {}, {}},
      {"=upload=5", true, 5, {}, {}, {}},
  };
  for (const Row& row : rows) {
    auto info = SubscriptionUserInfo::parse(row.header);
    ASSERT_EQ(info.has_value(), row.record) << row.header;
    if (!info) continue;
    EXPECT_EQ(info->upload, row.upload) << row.header;
    EXPECT_EQ(info->download, row.download) << row.header;
    EXPECT_EQ(info->total, row.total) << row.header;
    EXPECT_EQ(info->expire.has_value(), row.expire.has_value()) << row.header;
    if (info->expire && row.expire) {
      EXPECT_EQ(*info->expire, Date::fromUnixSeconds(*row.expire)) << row.header;
    }
  }
  SubscriptionUserInfo a{30, 20, 100, {}};
  EXPECT_EQ(a.used(), 50);
  EXPECT_EQ(a.remaining(), 50);
  EXPECT_EQ((SubscriptionUserInfo{80, 40, 100, {}}).remaining(), 0);
  EXPECT_EQ((SubscriptionUserInfo{1, 2, {}, {}}).remaining(), std::nullopt);
  // Sums past the 64-bit range are absent, not wrapped.
  EXPECT_EQ((SubscriptionUserInfo{INT64_MAX, 1, 10, {}}).used(), std::nullopt);
  EXPECT_EQ((SubscriptionUserInfo{INT64_MAX, 1, 10, {}}).remaining(), std::nullopt);
  EXPECT_EQ((SubscriptionUserInfo{-5, 0, INT64_MAX, {}}).remaining(), std::nullopt);
}

}  // namespace
}  // namespace vindle
