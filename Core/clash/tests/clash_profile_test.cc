#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "testing/child_process.h"

namespace vindle {
namespace {

using Severity = ConfigDiagnostic::Severity;
using FindingKind = ConfigDiagnostic::Kind;

std::string fixture(const std::string& name) {
  return vindle::testing::readFile(std::string(CLASH_FIXTURES) + "/" + name);
}

ClashConfig parseOk(const std::string& text) {
  ClashParseResult r = ClashConfigParser::parse(text);
  EXPECT_TRUE(r.config) << (r.error ? r.error->detail : "");
  return r.config.value_or(ClashConfig{});
}

std::string emitText(const ClashConfig& config) {
  yaml::WriteResult w = ClashConfigEmitter::yaml(config);
  EXPECT_TRUE(w.text) << w.error;
  return w.text.value_or("");
}

std::string roundTrip(const std::string& text) { return emitText(parseOk(text)); }

TEST(ClashProfile, FullFixtureCountsAndDiagnosticsInReadingOrder) {
  ClashConfig c = parseOk(fixture("full.yaml"));
  EXPECT_EQ(c.proxies.size(), 8u);
  EXPECT_EQ(c.proxyGroups.size(), 5u);
  EXPECT_EQ(c.proxyProviders.size(), 2u);
  EXPECT_EQ(c.ruleProviders.size(), 3u);
  EXPECT_EQ(c.rules.size(), 5u);
  EXPECT_EQ(c.subRules.at("sub1").size(), 1u);
  EXPECT_EQ(c.mode, ClashConfig::Mode::rule);
  EXPECT_EQ(c.logLevel, ClashConfig::LogLevel::warning);
  EXPECT_EQ(c.routingMark, 6666);
  EXPECT_EQ(c.unifiedDelay, false);

  std::vector<ConfigDiagnostic> expected = {
      {.severity = Severity::info, .kind = FindingKind::routingMarkIgnored, .path = "routing-mark"},
      {.severity = Severity::info, .kind = FindingKind::unifiedDelayNotApplied, .path = "unified-delay"},
      {.severity = Severity::warning,
       .kind = FindingKind::proxyTypeUnsupported,
       .name = "strange",
       .value = "foo",
       .path = "proxies[7].type",
       .line = 70},
      {.severity = Severity::warning,
       .kind = FindingKind::proxyInvalidPort,
       .name = "no-port",
       .path = "proxies[8]",
       .line = 74},
      {.severity = Severity::warning, .kind = FindingKind::proxyNotAMapping, .path = "proxies[9]", .line = 79},
      {.severity = Severity::warning,
       .kind = FindingKind::groupTypeUnsupported,
       .name = "Broken",
       .value = "Balancer",
       .path = "proxy-groups[5].type",
       .line = 101},
      {.severity = Severity::warning,
       .kind = FindingKind::proxyWithoutServer,
       .name = "inline-no-server",
       .path = "proxy-providers.local.payload[1]",
       .line = 121},
      {.severity = Severity::warning,
       .kind = FindingKind::ruleProviderBehaviorUnknown,
       .name = "odd",
       .value = "domains",
       .path = "rule-providers.odd.behavior",
       .line = 136},
      {.severity = Severity::warning, .kind = FindingKind::ruleTypeUnsupported, .value = "FOO-BAR", .path = "rules[4]"},
  };
  EXPECT_EQ(c.diagnostics, expected);

  const ClashProxy& vless = c.proxies[2];
  EXPECT_EQ(ClashCompat::text(vless.fields.get("sni")), "www.example.com");
  EXPECT_TRUE(vless.raw->pairs().size() > 0 && !vless.fields.contains("servername"));
  EXPECT_EQ(c.proxies[6].name, "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 \xE6\x9D\xB1\xE4\xBA\xAC 01");
  EXPECT_FALSE(c.proxies[7].isSupported);
  EXPECT_EQ(ClashCompat::bandwidth(c.proxies[4].fields.get("up")), 30);

  const ClashProxyProvider& sub = c.proxyProviders.at("sub");
  ASSERT_TRUE(sub.healthCheck);
  EXPECT_EQ(*sub.healthCheck, ClashHealthCheck{});
  EXPECT_EQ(c.proxyProviders.at("local").payload.size(), 1u);
  EXPECT_EQ(c.ruleProviders.at("ads").format, ClashRuleProvider::Format::mrs);
  EXPECT_EQ(c.ruleProviders.at("lan").format, ClashRuleProvider::Format::text);
  EXPECT_EQ(c.ruleProviders.at("lan").behavior, ClashRuleProvider::Behavior::ipcidr);

  ASSERT_TRUE(c.dns);
  EXPECT_EQ(c.dns->enhancedMode, ClashDNS::EnhancedMode::fakeIP);
  EXPECT_EQ(c.dns->nameserver,
            (std::vector<std::string>{"223.5.5.5", "https://1.1.1.1/dns-query", "tls://8.8.4.4:853"}));
  ASSERT_TRUE(c.dns->fallbackFilter);
  EXPECT_EQ(c.dns->fallbackFilter->geoip, true);
  EXPECT_EQ(c.dns->fallbackFilter->domain, (std::vector<std::string>{"+.test.example"}));
  EXPECT_EQ(c.dns->nameserverPolicy.at("+.corp.test"), (std::vector<std::string>{"10.0.0.53"}));
  EXPECT_EQ(c.dns->nameserverPolicy.at("geosite:cn").size(), 2u);
  ASSERT_TRUE(c.hosts);
  EXPECT_EQ(ClashConfig::addresses(c.hosts->at("one.test")), (std::vector<std::string>{"192.0.2.1"}));
  EXPECT_EQ(ClashConfig::addresses(c.hosts->at("two.test")).size(), 2u);

  std::string out = emitText(c);
  EXPECT_NE(out.find("- IP-CIDR,10.0.0.0/8,DIRECT,no-resolve,src\n"), std::string::npos);
  EXPECT_NE(out.find("- MATCH,DIRECT\n"), std::string::npos);
  EXPECT_NE(out.find("name: \"\\U0001F1EF\\U0001F1F5 \\u6771\\u4EAC 01\"\n"), std::string::npos);
  EXPECT_NE(out.find("x-unknown: {kept: true}\n"), std::string::npos);
  EXPECT_EQ(parseOk(out).proxies[6].name, c.proxies[6].name);
}

TEST(ClashProfile, MergeFixture) {
  ClashConfig c = parseOk(fixture("merge.yaml"));
  ASSERT_EQ(c.proxies.size(), 2u);
  EXPECT_EQ(c.proxies[0].type, "ss");
  EXPECT_EQ(c.proxies[0].port, 8388);
  EXPECT_EQ(c.proxies[1].port, 9000);
  EXPECT_EQ(c.proxies[1].firstString({"sni"}), std::nullopt);
  EXPECT_EQ(ClashCompat::text(c.proxies[1].fields.get("cipher")), "aes-128-gcm");
  std::string out = emitText(c);
  EXPECT_EQ(out.find('&'), std::string::npos) << out;
  EXPECT_EQ(out.find('*'), std::string::npos) << out;
  EXPECT_EQ(out.find("<<"), std::string::npos) << out;
}

TEST(ClashProfile, AmbiguousNamesAreQuotedAndReadBackAsText) {
  ClashConfig c = parseOk(fixture("ambiguous.yaml"));
  ASSERT_EQ(c.proxyGroups.size(), 7u);
  ClashConfig back = parseOk(emitText(c));
  std::vector<std::string> names;
  for (const auto& g : back.proxyGroups) names.push_back(g.name);
  EXPECT_EQ(names, (std::vector<std::string>{"yes", "no", "on", "0x1F", "1e3", "null", "~"}));
  ASSERT_TRUE(back.hosts);
  EXPECT_EQ(back.hosts->size(), 7u);
  EXPECT_TRUE(back.hosts->count("~"));
  EXPECT_TRUE(back.hosts->count("null"));
}

TEST(ClashProfile, EmitIsIdempotentForEveryFixture) {
  for (const char* name : {"full.yaml", "merge.yaml", "ambiguous.yaml"}) {
    std::string once = roundTrip(fixture(name));
    EXPECT_EQ(roundTrip(once), once) << name;
  }
}

TEST(ClashProfile, WholeReadFailures) {
  // The kind and its data; the words are the application's and the command line's.
  struct Row {
    const char* name;
    std::string text;
    ClashParseError::Kind kind;
    bool readerSaysWhy;
  } rows[] = {
      {"empty", "", ClashParseError::Kind::empty, false},
      {"spaces", "   \n", ClashParseError::Kind::empty, false},
      {"comments", "# nothing\n# here\n", ClashParseError::Kind::empty, false},
      {"sequence", "- a\n- b\n", ClashParseError::Kind::notAMapping, false},
      {"scalar", "hello\n", ClashParseError::Kind::notAMapping, false},
      {"two_documents", "a: 1\n---\nb: 2\n", ClashParseError::Kind::notYAML, true},
      {"unclosed", "proxies: [a, b\n", ClashParseError::Kind::notYAML, true},
      {"deep", std::string(10000, '['), ClashParseError::Kind::notYAML, true},
  };
  for (const Row& row : rows) {
    ClashParseResult r = ClashConfigParser::parse(row.text);
    ASSERT_TRUE(r.error) << row.name;
    EXPECT_EQ(r.error->kind, row.kind) << row.name;
    EXPECT_EQ(!r.error->detail.empty(), row.readerSaysWhy) << row.name << ": " << r.error->detail;
  }
  ClashParseResult big = ClashConfigParser::parse(std::string((33u << 20), ' '));
  ASSERT_TRUE(big.error);
  EXPECT_EQ(big.error->kind, ClashParseError::Kind::notYAML);
  EXPECT_NE(big.error->detail.find("32 MiB"), std::string::npos);
  EXPECT_TRUE(parseOk("{}").diagnostics.empty());
}

TEST(ClashProfile, LargeProfileParses) {
  std::string text = "proxies:\n";
  for (int i = 0; i < 40000; ++i) {
    text += "  - name: node-" + std::to_string(i) + "\n    type: vmess\n    server: 192.0.2." + std::to_string(i % 250) +
            "\n    port: 443\n    uuid: 00000000-0000-4000-8000-000000000000\n    alterId: 0\n    cipher: auto\n"
            "    tls: true\n    network: ws\n    ws-opts: {path: /path-for-this-node, headers: {Host: cdn.example.com}}\n"
            "    skip-cert-verify: false\n    udp: true\n";
  }
  EXPECT_GT(text.size(), 10u << 20);
  ClashConfig c = parseOk(text);
  EXPECT_EQ(c.proxies.size(), 40000u);
}

TEST(ClashProfile, ReaderEdges) {
  ClashConfig c = parseOk(
      "mode: script\nport: '7890'\nsocks-port: 7890abc\nrouting-mark: x\ninterface-name: ''\n"
      "hosts: [a, b]\ndns: scalar\nsub-rules: {s: scalar}\n"
      "proxy-groups:\n  - {name: G, proxies: [a]}\n  - {name: U, type: URLTest}\n"
      "proxy-providers:\n  p: {type: HTTP, url: 'https://a/'}\n  p: {type: file, path: ./x}\n  q: {type: ftp}\n"
      "  f: {type: file, payload: [{name: a, type: ss}]}\n"
      "rule-providers:\n  r1: {behavior: IPCIDR, url: 'https://a/x.yaml', path: ./x.txt}\n"
      "rules:\n  - {a: b}\n  - DOMAIN,x\n");
  EXPECT_EQ(c.mode, std::nullopt);
  EXPECT_EQ(c.port, 7890);
  EXPECT_EQ(c.socksPort, std::nullopt);
  EXPECT_EQ(c.hosts, std::nullopt);
  EXPECT_EQ(c.dns, std::nullopt);
  EXPECT_EQ(c.subRules.at("s").size(), 0u);
  EXPECT_EQ(c.proxyGroups.at(0).type, ClashProxyGroup::Kind::select);
  EXPECT_EQ(c.proxyGroups.at(1).type, ClashProxyGroup::Kind::urlTest);
  EXPECT_EQ(c.proxyProviders.at("p").type, ClashProviderKind::file);
  EXPECT_FALSE(c.proxyProviders.at("p").healthCheck);
  EXPECT_EQ(c.ruleProviders.at("r1").behavior, ClashRuleProvider::Behavior::ipcidr);
  EXPECT_EQ(c.ruleProviders.at("r1").format, ClashRuleProvider::Format::yaml);
  std::vector<ConfigDiagnostic> expected = {
      {.severity = Severity::warning,
       .kind = FindingKind::providerTypeUnsupported,
       .name = "q",
       .value = "ftp",
       .path = "proxy-providers.q.type",
       .line = 15},
      {.severity = Severity::warning, .kind = FindingKind::ruleWithoutPolicy, .path = "rules[1]"},
  };
  EXPECT_EQ(c.diagnostics, expected);
  EXPECT_EQ(parseOk("dns: {enhanced-mode: fake_ip}\n").dns->enhancedMode, ClashDNS::EnhancedMode::fakeIP);
  EXPECT_TRUE(parseOk("dns: {}\n").dns);
}

TEST(ClashProfile, ProxyEntryEdges) {
  struct Row {
    const char* entry;
    const char* finding;  // its kind with its data, stored; nullptr: kept without report
    const char* path;
  } rows[] = {
      {"{name: a, type: SS, server: s, port: 1}", nullptr, nullptr},
      {"{name: a, type: ss, server: [s], port: 1}", nullptr, nullptr},
      {"{name: a, type: ss, server: [s, t], port: 1}", "finding:proxyWithoutServer:a::", "proxies[0]"},
      {"{name: a, type: ss, server: s, port: '443'}", nullptr, nullptr},
      {"{name: a, type: ss, server: s, port: 0}", "finding:proxyInvalidPort:a::", "proxies[0]"},
      {"{name: a, type: ss, server: s, port: 70000}", "finding:proxyInvalidPort:a::", "proxies[0]"},
      {"{name: a, type: mieru, server: s, port-range: 2000-2100}", nullptr, nullptr},
      {"{name: a, type: mieru, server: s, port-range: 2100-2000}",
       "finding:mieruInvalidPortRange:a:2100-2000:", "proxies[0]"},
      {"{name: a, type: mieru, server: s, port-range: 2000-}", "finding:mieruInvalidPortRange:a:2000-:", "proxies[0]"},
      {"{name: a, type: mieru, server: s, port-range: 0-10}", "finding:mieruInvalidPortRange:a:0-10:", "proxies[0]"},
      {"{name: a, type: mieru, server: s, port-range: 1-2-3}", "finding:mieruInvalidPortRange:a:1-2-3:", "proxies[0]"},
      {"{name: a, type: mieru, server: s, port: , port-range: 2000-2100}",
       "finding:mieruPortAndRange:a::", "proxies[0]"},
      {"{name: a, type: ss, server: s, port-range: 2000-2100}", "finding:proxyInvalidPort:a::", "proxies[0]"},
      {"{name: a, type: quux, server: s, port: 1}", "finding:proxyTypeUnsupported:a:quux:", "proxies[0].type"},
      {"{type: ss, server: s, port: 1}", "finding:proxyWithoutName:::", "proxies[0]"},
      {"{name: a, server: s, port: 1}", "finding:proxyWithoutType:a::", "proxies[0]"},
      // Policies, not servers: they need no address.
      {"{name: a, type: direct}", nullptr, nullptr},
      {"{name: a, type: Reject}", nullptr, nullptr},
      {"{name: a, type: dns}", nullptr, nullptr},
  };
  for (const Row& row : rows) {
    ClashConfig c = parseOk(std::string("proxies:\n  - ") + row.entry + "\n");
    if (!row.finding) {
      EXPECT_EQ(c.proxies.size(), 1u) << row.entry;
      EXPECT_TRUE(c.diagnostics.empty()) << row.entry;
      continue;
    }
    ASSERT_EQ(c.diagnostics.size(), 1u) << row.entry;
    EXPECT_EQ(c.diagnostics[0].stored(), row.finding);
    EXPECT_EQ(c.diagnostics[0].path, row.path);
    EXPECT_EQ(c.diagnostics[0].line, 2);
  }
  ClashConfig policies = parseOk(
      "proxies:\n  - {name: out, type: direct}\n  - {name: no, type: reject}\n  - {name: dns, type: dns}\n"
      "  - {name: out, type: ss, server: s, port: 1}\n");
  ASSERT_EQ(policies.proxies.size(), 3u);
  EXPECT_EQ(policies.proxies[0].builtIn, "DIRECT");
  EXPECT_EQ(policies.proxies[1].builtIn, "REJECT");
  EXPECT_EQ(policies.proxies[2].builtIn, "DIRECT");
  EXPECT_FALSE(policies.proxies[0].isSupported);
  ASSERT_EQ(policies.diagnostics.size(), 1u);
  EXPECT_EQ(policies.diagnostics[0].stored(), "finding:proxyDuplicateName:out::");
  ClashConfig groups = parseOk(
      "proxy-groups:\n  - {name: G, type: select, proxies: [DIRECT]}\n  - {name: g, type: select, proxies: [a]}\n"
      "  - {name: G, type: url-test, proxies: [b]}\n");
  ASSERT_EQ(groups.proxyGroups.size(), 2u);
  EXPECT_EQ(groups.proxyGroups[0].proxies, std::vector<std::string>{"DIRECT"});
  EXPECT_EQ(groups.diagnostics, (std::vector<ConfigDiagnostic>{{.severity = Severity::warning,
                                                                .kind = FindingKind::groupDuplicateName,
                                                                .name = "G",
                                                                .path = "proxy-groups[2].name",
                                                                .line = 4}}));
  ClashConfig mieru = parseOk("proxies:\n  - {name: a, type: mieru, server: s, port-range: 2000-2100}\n");
  EXPECT_EQ(mieru.proxies.at(0).port, 2000);
  ClashConfig dup = parseOk("proxies:\n  - {name: A, type: ss, server: s, port: 1}\n  - {name: A, type: x, server: s, port: 1}\n  - {name: a, type: ss, server: s, port: 1}\n");
  EXPECT_EQ(dup.proxies.size(), 2u);
  ASSERT_EQ(dup.diagnostics.size(), 2u);
  EXPECT_EQ(dup.diagnostics[1].path, "proxies[1].name");
  ClashDict tls = ClashCompat::dictionary(yaml::read("{tls: true}").root);
  EXPECT_EQ(ClashProxyType::proxyProtocol("http", tls), ProxyProtocol::https);
  EXPECT_EQ(ClashProxyType::proxyProtocol("socks", {}), ProxyProtocol::socks5);
  EXPECT_EQ(ClashProxyType::proxyProtocol("wg", {}), ProxyProtocol::wireguard);
  EXPECT_EQ(ClashProxyType::proxyProtocol("anyconnect", {}), ProxyProtocol::openConnect);
  ClashConfig first = parseOk("proxies:\n  - {name: a, type: ss, server: s, port: 1, sni: '', host: h}\n");
  EXPECT_EQ(first.proxies.at(0).firstString({"sni", "host"}), "h");
}

TEST(ClashProfile, ProviderRecords) {
  ClashProxyProvider p;
  EXPECT_EQ(p.userAgent(), "clash.meta/1.19.0");
  p.headers["User-Agent"] = {"ua/1"};
  EXPECT_EQ(p.userAgent(), "ua/1");
  p.headers = {{"user-agent", {}}};
  EXPECT_EQ(p.userAgent(), "clash.meta/1.19.0");
  EXPECT_EQ(providerKindFromRawValue("HTTP"), std::nullopt);
  EXPECT_EQ(ClashRuleProvider::formatFromRawValue("txt"), std::nullopt);
  ClashProxyProvider::Override o;
  EXPECT_TRUE(o.isEmpty());
  o.udp = false;
  EXPECT_FALSE(o.isEmpty());
}

TEST(ClashEmitter, WritesModelOverSourceAndDropsLaterDuplicates) {
  ClashConfig c = parseOk("mode: rule\nkeep: 1\nmode: global\nrules:\n  - DOMAIN,a,DIRECT\n  - FOO,b,DIRECT\n");
  EXPECT_EQ(c.mode, ClashConfig::Mode::global);
  c.authentication = std::vector<std::string>{};
  EXPECT_EQ(emitText(c), "mode: global\nkeep: 1\nrules:\n- DOMAIN,a,DIRECT\nauthentication: []\n");

  ClashConfig unusable = parseOk("rules:\n  - FOO,b,DIRECT\n");
  EXPECT_EQ(emitText(unusable), "rules:\n- FOO,b,DIRECT\n");

  ClashConfig hosts = parseOk("hosts: {b.c: 1.1.1.1, a.c: [2.2.2.2, 3.3.3.3]}\n");
  EXPECT_EQ(emitText(hosts), "hosts:\n  a.c:\n  - 2.2.2.2\n  - 3.3.3.3\n  b.c: 1.1.1.1\n");
}

TEST(ClashEmitter, ProxiesComeFromTheirNodesRulesFromTheModel) {
  ClashConfig c = parseOk("proxies:\n  - {name: a, type: ss, server: s, port: 1}\nrules:\n  - DOMAIN,a,DIRECT\n");
  c.proxies[0].name = "changed";
  c.rules[0].policy = "REJECT";
  EXPECT_EQ(emitText(c), "proxies:\n- {name: a, type: ss, server: s, port: 1}\nrules:\n- DOMAIN,a,REJECT\n");

  // Equality takes in the whole tree and each entry's node.
  ClashConfig x = parseOk("k: 1\nproxy-groups: [{name: G}]\n");
  ClashConfig y = parseOk("j: 1\nproxy-groups: [{name: G, extra: 1}]\n");
  EXPECT_NE(x, y);
  EXPECT_NE(x.proxyGroups, y.proxyGroups);
  EXPECT_EQ(x, parseOk("k: 1\nproxy-groups: [{name: G}]\n"));
}

ProxyServer server(ProxyProtocol type, const std::string& name) {
  ProxyServer s;
  s.type = type;
  s.name = name;
  s.host = "192.0.2.1";
  s.port = 443;
  return s;
}

// The servers-only document is written entry by entry; it must read exactly
// as the document of makeConfig, with servers that have no Clash type left out.
TEST(ClashEmitter, ServersDocumentMatchesMakeConfig) {
  ProxyServer vless = server(ProxyProtocol::vless, "v yes");
  vless.tls = "reality";
  vless.publicKey = "pk";
  vless.alpn = std::vector<std::string>{"h2", "http/1.1"};
  ProxyServer ss = server(ProxyProtocol::shadowsocks, "0x1F");
  ss.method = "aes-256-gcm";
  ss.password = "p: w";
  ss.pluginOptions = std::map<std::string, std::string>{{"raw", "obfs=http"}};
  std::vector<std::vector<ProxyServer>> lists = {
      {}, {server(ProxyProtocol::http2, "h2")}, {ss}, {server(ProxyProtocol::http2, "h2"), vless, ss, vless}};
  for (const auto& servers : lists) {
    yaml::WriteResult streamed = ClashConfigEmitter::serversYAML(servers);
    ASSERT_TRUE(streamed.text) << streamed.error;
    EXPECT_EQ(*streamed.text, emitText(ClashConfigEmitter::makeConfig(servers, {}, {}))) << servers.size();
  }
}

// The texts only some protocols carry: each written under its protocol's key,
// none under another protocol's.
TEST(ClashEmitter, ProtocolOwnTextsGoUnderTheirProtocolsKeys) {
  using Keys = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    ProxyProtocol protocol;
    Keys written;
  } cases[] = {
      {"ssr", ProxyProtocol::shadowsocksR,
       {{"obfs", "ob"}, {"obfs-param", "ob-param"}, {"protocol", "proto"}, {"protocol-param", "proto-param"}}},
      {"hysteria", ProxyProtocol::hysteria, {{"obfs", "ob"}}},
      {"hysteria2", ProxyProtocol::hysteria2, {{"obfs", "ob"}, {"obfs-password", "ob-param"}}},
      {"tuic", ProxyProtocol::tuic, {{"congestion-controller", "cc"}, {"udp-relay-mode", "relay"}}},
      {"juicity", ProxyProtocol::juicity, {{"congestion-control", "cc"}}},
      {"snell", ProxyProtocol::snell, {}},
      {"vmess", ProxyProtocol::vmess, {}},
  };
  const char* keys[] = {"obfs",          "obfs-param",            "protocol",       "protocol-param",
                        "obfs-password", "congestion-controller", "udp-relay-mode", "congestion-control"};
  const std::pair<std::optional<std::string> ProxyServer::*, const char*> texts[] = {
      {&ProxyServer::obfuscation, "ob"},       {&ProxyServer::obfuscationParam, "ob-param"},
      {&ProxyServer::ssrProtocol, "proto"},    {&ProxyServer::protocolParam, "proto-param"},
      {&ProxyServer::congestionControl, "cc"}, {&ProxyServer::udpRelayMode, "relay"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyServer s = server(c.protocol, c.name);
    for (const auto& [member, value] : texts) s.*member = value;
    ClashDict fields = ClashCompat::dictionary(ClashConfigEmitter::proxyNode(s));
    Keys found;
    for (const char* key : keys) {
      if (fields.contains(key)) found[key] = ClashCompat::text(fields.get(key)).value_or("(not text)");
    }
    EXPECT_EQ(found, c.written);
    EXPECT_EQ(fields.contains("obfs-opts"), c.protocol == ProxyProtocol::snell);
  }
}

TEST(ClashEmitter, MakeConfigQuotesNewTextAndWritesTlsOnlyWhenOn) {
  std::vector<ProxyServer> servers;
  for (const char* name : {"123456", "true", "null", "0x1F"}) servers.push_back(server(ProxyProtocol::shadowsocks, name));
  servers.push_back(server(ProxyProtocol::http2, "h2"));
  ClashConfig c = ClashConfigEmitter::makeConfig(servers, {}, {});
  EXPECT_EQ(c.proxies.size(), 4u);
  EXPECT_TRUE(c.diagnostics.empty());
  std::string out = emitText(c);
  for (const char* name : {"123456", "true", "null", "0x1F"}) {
    EXPECT_NE(out.find("name: '" + std::string(name) + "'"), std::string::npos) << out;
  }
  EXPECT_EQ(out.rfind("proxies:\n", 0), 0u);
  ClashConfig back = parseOk(out);
  EXPECT_EQ(back.proxies.at(0).name, "123456");

  struct Row {
    std::optional<std::string> tls;
    bool written;
  } rows[] = {{std::nullopt, false}, {"", false}, {"none", false}, {"FALSE", false}, {"None", false},
              {"tls", true},         {"reality", true}, {"xtls", true}};
  for (const Row& row : rows) {
    ProxyServer s = server(ProxyProtocol::vless, "v");
    s.tls = row.tls;
    s.publicKey = "pk";
    ClashDict fields = ClashCompat::dictionary(ClashConfigEmitter::proxyNode(s));
    EXPECT_EQ(fields.contains("tls"), row.written) << row.tls.value_or("(absent)");
    EXPECT_EQ(fields.contains("reality-opts"), row.tls == "reality") << row.tls.value_or("(absent)");
  }

  ProxyServer wg = server(ProxyProtocol::wireguard, "wg");
  wg.password = "peer-public";
  wg.uuid = "private";
  wg.wgDNS = "1.1.1.1, ,8.8.8.8,";
  ClashDict w = ClashCompat::dictionary(ClashConfigEmitter::proxyNode(wg));
  EXPECT_EQ(ClashCompat::text(w.get("public-key")), "peer-public");
  EXPECT_EQ(ClashCompat::text(w.get("private-key")), "private");
  EXPECT_FALSE(w.contains("password"));
  EXPECT_FALSE(w.contains("uuid"));
  EXPECT_EQ(ClashCompat::stringList(w.get("dns")), (std::vector<std::string>{"1.1.1.1", "", "8.8.8.8"}));

  ProxyServer ssh = server(ProxyProtocol::ssh, "ssh");
  ssh.publicKey = "ssh-ed25519 AAAA1,ssh-rsa AAAA2";
  EXPECT_EQ(ClashCompat::stringList(ClashCompat::dictionary(ClashConfigEmitter::proxyNode(ssh)).get("host-key")),
            (std::vector<std::string>{"ssh-ed25519 AAAA1", "ssh-rsa AAAA2"}));

  ProxyServer ws = server(ProxyProtocol::vmess, "ws");
  ws.transport = "WS";
  EXPECT_FALSE(ClashCompat::dictionary(ClashConfigEmitter::proxyNode(ws)).contains("ws-opts"));

  RoutingRule rule;
  rule.type = RuleType::domain;
  rule.value = "123456";
  rule.policy = RulePolicy::Kind::rejectNoDrop;
  ClashConfig withRule = ClashConfigEmitter::makeConfig({}, {}, {rule});
  EXPECT_EQ(withRule.rules.at(0).policy, "REJECT");
  EXPECT_EQ(emitText(withRule), "rules:\n- DOMAIN,123456,REJECT\n");

  // An independent reader sees the names as text.
  std::string path = ::testing::TempDir() + "/make_config.yaml";
  std::ofstream(path) << out;
  std::string command = "python3 -c \"import sys, yaml; d = yaml.safe_load(open(sys.argv[1])); "
                        "print(','.join(p['name'] for p in d['proxies'] if isinstance(p['name'], str)))\" " + path;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256] = {};
  std::string names = fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(names, "123456,true,null,0x1F\n");

  ClashConfig withHost;
  withHost.hosts = std::map<std::string, ClashConfig::HostValue>{{"123456", std::string("true")}};
  EXPECT_EQ(emitText(withHost), "hosts:\n  '123456': 'true'\n");
}

}  // namespace
}  // namespace vindle
