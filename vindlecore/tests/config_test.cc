#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/log.h"
#include "route/blockset.h"
#include "route/config.h"
#include "route/policy.h"
#include "testing/log_capture.h"

namespace {

using vc::ConfigPtr;

ConfigPtr parse(const std::string& json) { return ConfigPtr(vc_config_parse(json.c_str())); }

struct Case {
  const char* name;
  std::string json;
  std::function<void(const vc_config_t&)> check;
};

std::string ob(const std::string& body) { return R"({"outbound":)" + body + "}"; }

// A text of n bytes that differ along its length, so that a cut or a shift
// shows.
std::string patterned(size_t n) {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789-";
  std::string text(n, 'x');
  for (size_t i = 0; i < n; ++i) text[i] = kAlphabet[(i * 7 + i / 37) % (sizeof kAlphabet - 1)];
  return text;
}

std::string groupWithMembers(int n) {
  std::string m;
  for (int i = 0; i < n; ++i) m += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\"";
  return R"({"policyGroups":[{"name":"G","members":[)" + m + "]}]}";
}

const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"interval_seconds", R"({"policyGroups":[{"name":"G","interval":300}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].interval_ms, 300000); }},
      {"interval_milliseconds", R"({"policyGroups":[{"name":"G","interval":5000}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].interval_ms, 5000); }},
      {"interval_zero", R"({"policyGroups":[{"name":"G","interval":0}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].interval_ms, 60000); }},
      {"tolerance_default", R"({"policyGroups":[{"name":"G","tolerance":0}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].tolerance_ms, 50); }},
      {"member_cap", groupWithMembers(40),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.groups[0].member_count, 32);
         EXPECT_EQ(c.groups[0].members[31], "m31");
         EXPECT_EQ(c.groups[0].latency[31], -1);
       }},
      {"selected_missing_name", R"({"policyGroups":[{"tag":"G","members":["A","C"],"selected":"B"}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].selected, 0); }},
      {"selected_by_name", R"({"policyGroups":[{"tag":"G","members":["A","C"],"selected":"C"}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].selected, 1); }},
      {"selected_out_of_range", R"({"policyGroups":[{"tag":"G","members":["A"],"selected":5}]})",
       [](const vc_config_t& c) { EXPECT_EQ(c.groups[0].selected, 0); }},
      {"group_types", R"({"policyGroups":[{"name":"a","type":"url-test"},{"name":"b","type":"fallback"},
          {"name":"c","type":"loadBalance","strategy":"stickySessions"},{"name":"d","type":"odd"}]})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.groups[0].type, VC_GROUP_URL_TEST);
         EXPECT_EQ(c.groups[1].type, VC_GROUP_FALLBACK);
         EXPECT_EQ(c.groups[2].type, VC_GROUP_LOAD_BALANCE);
         EXPECT_EQ(c.groups[2].strategy, VC_LB_STICKY);
         EXPECT_EQ(c.groups[3].type, VC_GROUP_SELECT);
       }},
      {"reject_variants", R"({"route":{"rules":[{"type":"domain","value":"a","action":"reject-tinygif"},
          {"type":"domain","value":"b","action":"REJECT"},{"value":"c"}]}})",
       [](const vc_config_t& c) {
         EXPECT_STREQ(c.rules[0].action, "reject");
         EXPECT_STREQ(c.rules[1].action, "REJECT");
         EXPECT_EQ(c.rules[2].type, VC_RULE_DOMAIN_SUFFIX);
         EXPECT_EQ(c.rules[2].action, nullptr);
       }},
      {"rule_types", R"({"route":{"rules":[{"type":"destPort"},{"type":"whatever"},{"type":"protocol"},{}]}})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.rules.size(), 4u);
         EXPECT_EQ(c.rules[0].type, VC_RULE_DEST_PORT);
         EXPECT_EQ(c.rules[1].type, VC_RULE_UNKNOWN);
         EXPECT_EQ(c.rules[2].type, VC_RULE_PROTOCOL);
         EXPECT_STREQ(c.rules[3].value, "");
       }},
      {"dns_server_cap", R"({"route":{"dns":["a","","b",{"server":"c"},{"address":"d"},"e","f"]}})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.dns_server_count, 4);
         EXPECT_STREQ(c.dns_servers[3].c_str(), "d");
       }},
      {"keys_ignore_case", R"({"ROUTE":{"Rules":[{"TYPE":"domain","Value":"x","ACTION":"direct"}]}})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.rules.size(), 1u);
         EXPECT_EQ(c.rules[0].type, VC_RULE_DOMAIN);
       }},
      {"port_range_ok", ob(R"({"type":"mieru","pluginParam":{"port-range":" 20000 - 20010 "}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.port_range_first, 20000);
         EXPECT_EQ(c.primary.port_range_last, 20010);
       }},
      {"port_range_reversed", ob(R"({"pluginParam":{"port-range":"20010-20000"}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.port_range_first, 0); }},
      {"port_range_trailing", ob(R"({"pluginParam":{"port-range":"1-2x"}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.port_range_first, 0); }},
      {"port_range_zero", ob(R"({"pluginParam":{"port-range":"0-5"}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.port_range_first, 0); }},
      {"gost_tls_verifies_by_default", ob(R"({"type":"trojan","plugin":"gost","pluginParam":{"host":"relay.test"}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.security, VC_SECURITY_TLS);
         EXPECT_EQ(c.primary.allow_insecure, 0);
         EXPECT_EQ(c.primary.server_name, "relay.test");
       }},
      {"gost_insecure_only_when_asked", ob(R"({"plugin":"gost","tls":{"allow_insecure":true}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.allow_insecure, 1); }},
      {"gost_relay_mode_is_plain", ob(R"({"plugin":"gost","pluginOpts":{"mode":"relay"}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.security, VC_SECURITY_NONE); }},
      {"lua_type_selects_the_script_layer", ob(R"({"type":"lua","plugin":"shape.lua"})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.kind, VC_OUT_LUA);
         EXPECT_EQ(c.primary.invalid, VC_OUT_OK);
       }},
      {"v2ray_plugin_quic_mode_kept",
       ob(R"({"type":"shadowsocks","plugin":"v2ray-plugin","pluginParam":{"mode":"quic"}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.plugin_mode, "quic");
         EXPECT_EQ(c.primary.transport, VC_TRANSPORT_TCP);
       }},
      {"v2ray_plugin_websocket_mode",
       ob(R"({"plugin":"v2ray-plugin","pluginParam":{"mode":"websocket","path":"/ws"}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.plugin_mode, "");
         EXPECT_EQ(c.primary.transport, VC_TRANSPORT_WS);
         EXPECT_EQ(c.primary.path, "/ws");
       }},
      {"scripts_folder", R"({"scriptsFolder":"/var/lib/vindle/Scripts"})",
       [](const vc_config_t& c) { EXPECT_EQ(c.scripts_folder, "/var/lib/vindle/Scripts"); }},
      {"port_out_of_range_is_invalid", ob(R"({"type":"trojan","server":"s","port":70000})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_BAD_PORT);
         EXPECT_EQ(c.primary.port, 0);
       }},
      // A setting is taken whole at any length, never cut short; a layer
      // whose protocol bounds it refuses it when the connection is built.
      {"long_server_name_taken_whole", ob(R"({"type":"trojan","port":443,"server":")" + patterned(2000) + R"("})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_OK);
         EXPECT_EQ(c.primary.server, patterned(2000));
       }},
      {"long_password_taken_whole",
       ob(R"({"type":"trojan","server":"s","port":443,"password":")" + patterned(5000) + R"("})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_OK);
         EXPECT_EQ(c.primary.password, patterned(5000));
       }},
      {"long_tls_name_taken_whole",
       ob(R"({"type":"vless","server":"s","port":443,"tls":{"server_name":")" + patterned(400) + R"("}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_OK);
         EXPECT_EQ(c.primary.server_name, patterned(400));
       }},
      {"long_client_certificate_taken_whole",
       ob(R"({"type":"trojan","server":"s","port":443,"clientCert":")" + patterned(9000) + R"("})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.client_cert, patterned(9000)); }},
      {"bad_port_wins_over_a_long_password",
       ob(R"({"type":"trojan","server":"s","port":70000,"password":")" + patterned(5000) + R"("})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_BAD_PORT);
         EXPECT_EQ(c.primary.password, patterned(5000));
       }},
      {"unknown_type_is_invalid", ob(R"({"type":"Vless","server":"s","port":443})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.invalid, VC_OUT_BAD_TYPE);
         EXPECT_EQ(c.primary.kind, VC_OUT_DIRECT);
       }},
      {"tls_disabled_with_reality", ob(R"({"tls":{"enabled":false,"reality":{"public_key":"AAAA"}}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.security, VC_SECURITY_NONE); }},
      {"tls_empty_object", ob(R"({"tls":{}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.security, VC_SECURITY_TLS); }},
      {"alpn_array", ob(R"({"tls":{"alpn":["h2","http/1.1"]}})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.alpn, "h2,http/1.1"); }},
      {"reality_keys", ob(R"({"tls":{"reality":{"public_key":"AQID_w","short_id":"0aZZ1b"}}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.security, VC_SECURITY_REALITY);
         EXPECT_EQ(c.primary.reality_public_key[0], 1);
         EXPECT_EQ(c.primary.reality_public_key[2], 3);
         EXPECT_EQ(c.primary.reality_short_id[0], 0x0a);
         EXPECT_EQ(c.primary.reality_short_id[1], 0x1b);
       }},
      {"reality_key_with_bytes_after_the_padding_stays_zero", ob(R"({"tls":{"reality":{"public_key":"AQID=AQID"}}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.security, VC_SECURITY_REALITY);
         EXPECT_EQ(c.primary.reality_public_key[0], 0);
       }},
      {"mux_smux_off", ob(R"({"mux":{"protocol":"smux"}})"), [](const vc_config_t& c) { EXPECT_EQ(c.primary.mux, 0); }},
      {"mux_object_on", ob(R"({"mux":{}})"), [](const vc_config_t& c) { EXPECT_EQ(c.primary.mux, 1); }},
      {"wg_mtu", ob(R"({"type":"wireguard","MTU":1600,"mtu":"1400"})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.wg_mtu, 0); }},
      {"wg_mtu_text", ob(R"({"type":"wireguard","mtu":"1400"})"),
       [](const vc_config_t& c) { EXPECT_EQ(c.primary.wg_mtu, 1400); }},
      {"awg_defaults", ob(R"({"type":"wireguard","awg":{"jc":4,"jmin":40,"jmax":40}})"),
       [](const vc_config_t& c) {
         EXPECT_EQ(c.primary.awg_enabled, 1);
         EXPECT_EQ(c.primary.awg_jmax, 41);
         EXPECT_EQ(c.primary.awg_h_min[0], 1u);
         EXPECT_EQ(c.primary.awg_h_max[3], 4u);
       }},
      {"relay_hops_cap", ob(R"({"type":"relay","relayHops":["a","b","c","d","e","f","g","h","i","j"]})"),
       [](const vc_config_t& c) {
         ASSERT_EQ(c.primary.relay_hops.size(), 8u);
         EXPECT_EQ(c.primary.relay_hops[7], "h");
         EXPECT_EQ(c.primary.relay_hops_dropped, 2);
       }},
      {"host_header_port_only_explicit_false", R"({"tunnel":{"skipHttpHostPort":true}})",
       [](const vc_config_t& c) { EXPECT_EQ(c.host_header_port, 0); }},
      {"host_header_port_false", R"({"tunnel":{"skipHttpHostPort":false,"blockQuic":"ALL","privateIpAnswer":false}})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.host_header_port, 1);
         EXPECT_EQ(c.block_quic, VC_BLOCK_QUIC_ALL);
         EXPECT_EQ(c.private_ip_suppressed, 1);
       }},
      {"local_proxy_nested", R"({"localProxy":{"port":7890,"allowLan":true}})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.local_proxy_port, 7890);
         EXPECT_EQ(c.local_proxy_allow_lan, 1);
       }},
      {"local_proxy_top_level", R"({"localProxyPort":1080,"localProxyAllowLAN":1})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.local_proxy_port, 1080);
         EXPECT_EQ(c.local_proxy_allow_lan, 0);
       }},
      {"tun_defaults", R"({"tun":{"mtu":9000,"icmpAutoReply":"no"}})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.mtu, 9000);
         EXPECT_EQ(c.icmp_auto_reply, 1);
       }},
      // Tags and group names are whole, so a long one still finds its
      // outbound (two names alike in their first 63 bytes stay apart).
      {"long_tags_resolve_through_groups",
       R"({"outbounds":[{"tag":")" + patterned(100) + R"(a","type":"socks5","port":1},{"tag":")" + patterned(100) +
           R"(b","type":"http","port":2}],"policyGroups":[{"name":")" + patterned(80) + R"(","members":[")" +
           patterned(100) + R"(b"],"selected":")" + patterned(100) + R"(b"}]})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.groups.size(), 1u);
         EXPECT_EQ(c.groups[0].name, patterned(80));
         const vc_outbound_t* o = vc_config_find_outbound(&c, patterned(80).c_str());
         ASSERT_NE(o, nullptr);
         EXPECT_EQ(o->kind, VC_OUT_HTTP);
         EXPECT_EQ(o->tag, patterned(100) + "b");
       }},
      {"outbound_tags", R"({"outbounds":[{"type":"direct","tag":"d1"},{"type":"socks5","tag":"s","port":1080}]})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.outbounds.size(), 2u);
         EXPECT_EQ(c.outbounds[1].tag, "s");
         EXPECT_EQ(c.outbounds[1].kind, VC_OUT_SOCKS5);
       }},
      {"hosts_and_real_ip", R"({"hosts":[{"domain":"a.b","ip":"1.2.3.4"},{"domain":"x"}],
          "route":{"always_real_ip":["Mixed.Case",""]}})",
       [](const vc_config_t& c) {
         EXPECT_EQ(c.hosts.size(), 1u);
         ASSERT_EQ(c.always_real_ip.size(), 1u);
         EXPECT_STREQ(c.always_real_ip[0].data(), "mixed.case");
       }},
      {"inline_block_list",
       R"({"blockDomainsPath":"/nonexistent/list","blockDomains":["ads.example",".Track.example"]})",
       [](const vc_config_t& c) {
         EXPECT_EQ(vc_blockset_count(c.blockset), 2u);
         EXPECT_TRUE(vc_blockset_contains(c.blockset, "x.track.example"));
       }},
      // A record text longer than its field leaves the record out (a cut
      // pattern or path would be another rule); the longest that fits is
      // kept whole.
      {"records_too_long_are_left_out",
       R"({"hosts":[{"domain":")" + patterned(256) + R"(","ip":"1.2.3.4"},{"domain":")" + patterned(255) +
           R"(","ip":"5.6.7.8"}],"urlRewrites":[{"pattern":")" + patterned(256) + R"(","type":"reject"},)"
           R"({"pattern":")" + patterned(255) + R"(","type":"reject"},{"pattern":"p","replacement":")" +
           patterned(256) + R"("}],"headerRewrites":[{"urlPattern":"u","headerName":"X-A","value":")" +
           patterned(512) + R"("},{"urlPattern":"u","headerName":"X-B","value":")" + patterned(511) +
           R"("}],"bodyRewrites":[{"urlPattern":"u","findPattern":")" + patterned(512) +
           R"(","replacement":"r"}],"mapLocal":[{"urlPattern":"u","file":")" + patterned(256) +
           R"("},{"urlPattern":"u","file":"/srv/f","contentType":")" + patterned(128) +
           R"("}],"scripts":[{"type":"http-request","pattern":"p","scriptPath":")" + patterned(512) +
           R"("},{"type":"http-request","pattern":"p","scriptPath":"s","argument":")" + patterned(1024) + R"("}]})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.hosts.size(), 1u);
         EXPECT_EQ(std::string(c.hosts[0].domain), patterned(255));
         ASSERT_EQ(c.url_rewrites.size(), 1u);
         EXPECT_EQ(std::string(c.url_rewrites[0].pattern), patterned(255));
         ASSERT_EQ(c.header_rewrites.size(), 1u);
         EXPECT_EQ(std::string(c.header_rewrites[0].header_name), "X-B");
         EXPECT_EQ(std::string(c.header_rewrites[0].value), patterned(511));
         EXPECT_TRUE(c.body_rewrites.empty());
         EXPECT_TRUE(c.map_local.empty());
         EXPECT_TRUE(c.scripts.empty());
       }},
      // A test URL or a DNS server too long to hold: the default test URL,
      // and the other servers.
      {"long_test_url_and_dns_server",
       R"({"policyGroups":[{"name":"G","type":"url-test","testUrl":"http://)" + patterned(260) +
           R"(/"}],"route":{"dns":["https://)" + patterned(60) + R"(/dns-query","1.1.1.1"]}})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.groups.size(), 1u);
         EXPECT_STREQ(c.groups[0].test_url.c_str(), "");
         ASSERT_EQ(c.dns_server_count, 1);
         EXPECT_STREQ(c.dns_servers[0].c_str(), "1.1.1.1");
       }},
      {"scripts_max_size", R"({"scripts":[{"type":"http-response","pattern":"p","scriptPath":"s","maxSize":0}]})",
       [](const vc_config_t& c) {
         ASSERT_EQ(c.scripts.size(), 1u);
         EXPECT_EQ(c.scripts[0].max_size, 131072);
       }},
  };
  return kCases;
}

TEST(ConfigReader, EdgeCases) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    auto cfg = parse(c.json);
    ASSERT_NE(cfg, nullptr);
    c.check(*cfg);
  }
}

TEST(ConfigReader, NotJsonGivesNull) {
  EXPECT_EQ(parse("{"), nullptr);
  EXPECT_EQ(parse(""), nullptr);
  EXPECT_EQ(vc_config_parse(nullptr), nullptr);
}

TEST(ConfigReader, StringPoolSharesEqualTexts) {
  auto cfg = parse(R"({"route":{"rules":[{"value":"same","action":"x"},{"value":"same","action":"x"}]}})");
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(cfg->rules[0].value, cfg->rules[1].value);
  EXPECT_EQ(cfg->rules[0].action, cfg->rules[1].action);
  EXPECT_GT(vc_strpool_bytes(cfg->pool), 0u);
}

// Past the table's first size (it grows as texts come): every text is still
// found again, once per spelling, and the copy keeps the text.
TEST(ConfigReader, StringPoolFindsEveryTextAcrossGrowth) {
  vc_strpool_t* pool = vc_strpool_new();
  ASSERT_NE(pool, nullptr);
  std::vector<const char*> first;
  for (int i = 0; i < 20000; ++i) first.push_back(vc_strpool_intern(pool, ("site" + std::to_string(i) + ".example").c_str()));
  const size_t bytes = vc_strpool_bytes(pool);
  for (int i = 0; i < 20000; ++i) {
    std::string text = "site" + std::to_string(i) + ".example";
    const char* again = vc_strpool_intern(pool, text.c_str());
    ASSERT_EQ(again, first[static_cast<size_t>(i)]) << text;
    ASSERT_STREQ(again, text.c_str());
  }
  EXPECT_EQ(vc_strpool_bytes(pool), bytes) << "nothing new for texts already held";
  EXPECT_STREQ(vc_strpool_intern(pool, ""), "");
  vc_strpool_free(pool);
}

TEST(ConfigReader, BlockListFileIsReadWithCommentsAndFallsBackWhenEmpty) {
  char path[] = "/tmp/vc-block-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const char text[] = "# comment\n! also\n  .ads.example  \r\ntracker.example\n\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  close(fd);
  auto cfg = parse(std::string(R"({"blockDomainsPath":")") + path + R"(","blockDomains":["inline.example"]})");
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(vc_blockset_count(cfg->blockset), 2u);
  EXPECT_TRUE(vc_blockset_contains(cfg->blockset, "x.ADS.example"));
  EXPECT_FALSE(vc_blockset_contains(cfg->blockset, "inline.example"));
  unlink(path);

  char empty[] = "/tmp/vc-block-XXXXXX";
  fd = mkstemp(empty);
  close(fd);
  cfg = parse(std::string(R"({"blockDomainsPath":")") + empty + R"(","blockDomains":["inline.example"]})");
  EXPECT_TRUE(vc_blockset_contains(cfg->blockset, "inline.example"));
  unlink(empty);
}

// Lua outbounds get their script's text when the configuration is read, so
// no flow opens a file later; what cannot be read stays null.
TEST(ConfigReader, LuaScriptsAreReadWithTheConfiguration) {
  char tmpl[] = "/tmp/vindle-lua-config-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  FILE* f = fopen((dir + "/shape.lua").c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs("function wa_lua_on_write_cb(ctx, b) backend.write(b) end\n", f);
  fclose(f);
  ASSERT_EQ(symlink("/etc/hostname", (dir + "/link.lua").c_str()), 0);
  ConfigPtr cfg = parse(R"({"scriptsFolder":")" + dir + R"(","outbound":{"type":"lua","plugin":"shape.lua"},
      "outbounds":[{"tag":"again","type":"lua","plugin":"shape.lua"},{"tag":"gone","type":"lua","plugin":"missing.lua"},
                   {"tag":"link","type":"lua","plugin":"link.lua"},{"tag":"up","type":"lua","plugin":"../shape.lua"},
                   {"tag":"plain","type":"trojan","plugin":"shape.lua"}]})");
  ASSERT_NE(cfg, nullptr);
  ASSERT_NE(cfg->primary.lua_script, nullptr);
  EXPECT_EQ(*cfg->primary.lua_script, "function wa_lua_on_write_cb(ctx, b) backend.write(b) end\n");
  ASSERT_EQ(cfg->outbounds.size(), 5u);
  EXPECT_EQ(cfg->outbounds[0].lua_script, cfg->primary.lua_script);  // read once per name
  for (size_t i = 1; i < 5; ++i) EXPECT_EQ(cfg->outbounds[i].lua_script, nullptr) << cfg->outbounds[i].tag;
  EXPECT_EQ(cfg->lua_scripts.size(), 1u);
  ConfigPtr no_folder = parse(R"({"outbound":{"type":"lua","plugin":"shape.lua"}})");
  EXPECT_EQ(no_folder->primary.lua_script, nullptr);
  unlink((dir + "/link.lua").c_str());
  unlink((dir + "/shape.lua").c_str());
  rmdir(tmpl);
}

}  // namespace
