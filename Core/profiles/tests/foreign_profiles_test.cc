#include "profiles/foreign_profiles.h"

#include <gtest/gtest.h>

#include "testing/child_process.h"


#include "profiles/config_format_bridge.h"

namespace vindle::profiles {
namespace {

using vindle::testing::readFile;

std::optional<std::string> field(const ClashProxy& p, const char* key) {
  auto node = p.fields.get(key);
  if (!node || !node->isScalar()) return std::nullopt;
  return node->text;
}

// A named input of a proxy reader and what it must make of it.
struct ProxyRow {
  const char* name;
  const char* input;
  std::function<void(const std::optional<ClashProxy>&)> check;
};

// Each row's input through `read`, with a fresh set of taken names, and its check.
template <std::size_t N, class Read>
void checkRows(const ProxyRow (&rows)[N], Read read) {
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::set<std::string> names;
    r.check(read(r.input, names));
  }
}

ProxyServer onlyServer(const ForeignReadResult& read) {
  EXPECT_TRUE(read.config) << read.error;
  auto converted = ConfigFormatBridge::convert(*read.config);
  EXPECT_EQ(converted.servers.size(), 1u);
  return converted.servers.at(0);
}

TEST(ForeignProfiles, SameServerFromEitherFormat) {
  auto box = onlyServer(SingBoxConfigParser::parse(readFile(PROFILES_FIXTURES "/singbox.json")));
  auto surge = onlyServer(SurgeConfigParser::parse(readFile(PROFILES_FIXTURES "/surge.conf")));
  EXPECT_EQ(box.name, "ss-box");
  EXPECT_EQ(surge.name, "ss-surge");
  EXPECT_EQ(surge.password, "pa#ss");  // "#" inside a value is not a comment
  surge.id = box.id;
  surge.name = box.name;
  EXPECT_EQ(surge, box);
}

TEST(ForeignProfiles, SingBoxDocuments) {
  EXPECT_EQ(SingBoxConfigParser::parse(R"({"outbounds": [1]})").error, (ImportError{ImportError::Kind::noOutbounds, {}}));
  EXPECT_EQ(SingBoxConfigParser::parse("[]").error, (ImportError{ImportError::Kind::notJSON, {}}));
  EXPECT_TRUE(SingBoxConfigParser::parse(R"({"outbounds": []})").config->proxies.empty());
}

TEST(ForeignProfiles, SingBoxOutbounds) {
  const ProxyRow rows[] = {
      {"selector in any case is dropped", R"({"type": "Selector", "server": "h"})",
       [](const auto& p) { EXPECT_FALSE(p); }},
      {"server as an object is dropped", R"({"type": "vmess", "server": {}})", [](const auto& p) { EXPECT_FALSE(p); }},
      {"string port", R"({"type": "vmess", "server": "h", "server_port": "443"})",
       [](const auto& p) { EXPECT_EQ(p->port, 443); }},
      {"bad port", R"({"type": "vmess", "server": "h", "server_port": "443a"})",
       [](const auto& p) {
         EXPECT_EQ(p->port, 0);
         EXPECT_EQ(field(*p, "port"), "0");
       }},
      {"untagged named by type and position", R"({"type": "trojan", "server": "h"})",
       [](const auto& p) { EXPECT_EQ(p->name, "trojan-1"); }},
      {"tls without enabled writes nothing",
       R"({"type": "vless", "server": "h", "tls": {"reality": {"enabled": true}}})",
       [](const auto& p) {
         EXPECT_FALSE(p->fields.contains("tls"));
         EXPECT_FALSE(p->fields.contains("reality-opts"));
       }},
      {"insecure false", R"({"type": "vless", "server": "h", "tls": {"enabled": true, "insecure": false}})",
       [](const auto& p) { EXPECT_EQ(field(*p, "skip-cert-verify"), "false"); }},
      {"first-generation hysteria obfs string",
       R"({"type": "hysteria", "server": "h", "obfs": "secret", "auth_str": "a", "up_mbps": 10})",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "obfs"), "secret");
         EXPECT_EQ(field(*p, "auth"), "a");
         EXPECT_EQ(field(*p, "up"), "10");
       }},
      {"hysteria2 obfs object",
       R"({"type": "hysteria2", "server": "h", "obfs": {"type": "salamander", "password": "x"}})",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "obfs"), "salamander");
         EXPECT_EQ(field(*p, "obfs-password"), "x");
       }},
      {"wireguard addresses",
       R"({"type": "wireguard", "server": "h", "local_address": ["fd00::2/128", "10.0.0.2/32"]})",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "ip"), "10.0.0.2/32");
         EXPECT_EQ(field(*p, "ipv6"), "fd00::2/128");
       }},
      {"plugin options", R"({"type": "shadowsocks", "server": "h", "plugin": "obfs-local",
           "plugin_opts": "obfs=http; obfs-host= b;;fast-open"})",
       [](const auto& p) {
         auto opts = ClashCompat::dictionary(p->fields.get("plugin-opts"));
         EXPECT_EQ(opts.size(), 3u);
         EXPECT_EQ(ClashCompat::text(opts.get("obfs-host")), " b");
         EXPECT_EQ(ClashCompat::text(opts.get("fast-open")), "true");
       }},
      {"httpupgrade without path", R"({"type": "vless", "server": "h", "transport": {"type": "httpupgrade"}})",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "network"), "httpupgrade");
         EXPECT_FALSE(p->fields.contains("httpupgrade-opts"));
       }},
      {"xhttp transport writes nothing", R"({"type": "vless", "server": "h", "transport": {"type": "xhttp"}})",
       [](const auto& p) { EXPECT_FALSE(p->fields.contains("network")); }},
      {"ssh host keys", R"({"type": "ssh", "server": "h", "host_key": ["ssh-ed25519 AAAA1", "ssh-rsa AAAA2"]})",
       [](const auto& p) { EXPECT_EQ(field(*p, "host-key"), "ssh-ed25519 AAAA1,ssh-rsa AAAA2"); }},
      {"multiplex disabled", R"({"type": "vless", "server": "h", "multiplex": {"enabled": false}})",
       [](const auto& p) { EXPECT_FALSE(p->fields.contains("smux")); }},
  };
  checkRows(rows, [](const char* outbound, std::set<std::string>& names) {
    return SingBoxConfigParser::proxy(*parseJSON(outbound), 0, names);
  });
  std::set<std::string> names;
  for (int i = 0; i < 3; ++i) SingBoxConfigParser::proxy(*parseJSON(R"({"type":"vmess","server":"h","tag":"T"})"), 0, names);
  EXPECT_EQ(names, (std::set<std::string>{"T", "T (2)", "T (3)"}));
}

// sing-box's documented ShadowTLS client: the Shadowsocks outbound dials
// through the "shadowtls" outbound its detour names.
TEST(ForeignProfiles, SingBoxShadowsocksOverShadowTLS) {
  auto server = onlyServer(SingBoxConfigParser::parse(R"({"outbounds": [
    {"type": "shadowsocks", "tag": "ss", "method": "2022-blake3-aes-128-gcm", "password": "c3M=", "detour": "stl"},
    {"type": "shadowtls", "tag": "stl", "server": "192.0.2.8", "server_port": 443, "version": 3,
     "password": "stl-pw", "tls": {"enabled": true, "server_name": "www.example.com"}},
    {"type": "direct", "tag": "direct"}]})"));
  EXPECT_EQ(server.type, ProxyProtocol::shadowsocks);
  EXPECT_EQ(server.name, "ss");
  EXPECT_EQ(server.host, "192.0.2.8");
  EXPECT_EQ(server.port, 443);
  EXPECT_EQ(server.method, "2022-blake3-aes-128-gcm");
  EXPECT_EQ(server.password, "c3M=");
  EXPECT_EQ(server.shadowtlsPassword, "stl-pw");
  EXPECT_EQ(server.shadowtlsVersion, 3);
  EXPECT_EQ(server.shadowtlsSNI, "www.example.com");
  // A detour to anything else leaves the outbound as it is: without an
  // address of its own it is dropped.
  auto other = SingBoxConfigParser::parse(R"({"outbounds": [
    {"type": "shadowsocks", "tag": "ss", "method": "aes-128-gcm", "password": "p", "detour": "direct"},
    {"type": "direct", "tag": "direct"}]})");
  ASSERT_TRUE(other.config);
  EXPECT_TRUE(other.config->proxies.empty());
}

TEST(ForeignProfiles, SurgeLines) {
  const ProxyRow rows[] = {
      {"built-in name", "DIRECT = direct", [](const auto& p) { EXPECT_FALSE(p); }},
      {"built-in type", "x = reject", [](const auto& p) { EXPECT_FALSE(p); }},
      {"no server", "x = ss", [](const auto& p) { EXPECT_FALSE(p); }},
      {"wireguard has its own section", "x = wireguard, h, 1", [](const auto& p) { EXPECT_FALSE(p); }},
      {"ss with obfs", "x = ss, h, 1, encrypt-method=aes-128-gcm, password=p, obfs=http, obfs-host=b",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "cipher"), "aes-128-gcm");
         EXPECT_EQ(field(*p, "plugin"), "obfs");
         auto opts = ClashCompat::dictionary(p->fields.get("plugin-opts"));
         EXPECT_EQ(ClashCompat::text(opts.get("mode")), "http");
         EXPECT_EQ(ClashCompat::text(opts.get("host")), "b");
       }},
      {"password holding #", "x = trojan, h, 443, password=a#b, sni=s",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "password"), "a#b");
         EXPECT_EQ(field(*p, "sni"), "s");
       }},
      {"http positional credentials", "x = http, h, 8080, u, p4, password=",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "username"), "u");
         EXPECT_EQ(field(*p, "password"), "p4");
       }},
      {"ssh user", "x = ssh, h, 22, username=carol, password=p5",
       [](const auto& p) {
         EXPECT_EQ(p->type, "ssh");
         EXPECT_EQ(field(*p, "username"), "carol");
         EXPECT_EQ(field(*p, "password"), "p5");
       }},
      {"vmess defaults", "x = vmess, h, 1, username=id",
       [](const auto& p) {
         EXPECT_EQ(field(*p, "cipher"), "auto");
         EXPECT_EQ(field(*p, "alterId"), "0");
       }},
      {"tuic token", "x = tuic, h, 1, uuid=u, token=t", [](const auto& p) { EXPECT_EQ(field(*p, "password"), "t"); }},
      {"flags", "x = ss, h, 1, tls=TRUE, skip-cert-verify=TRUE, udp-relay=1",
       [](const auto& p) {
         EXPECT_FALSE(p->fields.contains("tls"));
         EXPECT_EQ(field(*p, "skip-cert-verify"), "true");
         EXPECT_EQ(field(*p, "udp"), "false");
       }},
      {"ws headers", "x = vmess, h, 1, ws=true, ws-headers=bad| Host : a.example ",
       [](const auto& p) {
         auto ws = ClashCompat::dictionary(p->fields.get("ws-opts"));
         auto headers = ClashCompat::dictionary(ws.get("headers"));
         EXPECT_EQ(headers.size(), 1u);
         EXPECT_EQ(ClashCompat::text(headers.get("Host")), "a.example");
       }},
      {"port that is not a number", "x = ss, h, port", [](const auto& p) { EXPECT_EQ(p->port, 0); }},
  };
  checkRows(rows, [](const char* line, std::set<std::string>& names) { return SurgeConfigParser::proxy(line, names); });
  EXPECT_EQ(SurgeConfigParser::parse("[Proxy Group]\nA = select, b\n").error, (ImportError{ImportError::Kind::noProxySection, {}}));
  EXPECT_TRUE(SurgeConfigParser::parse("[proxy]\n").config->proxies.empty());
  auto twice = SurgeConfigParser::parse("[Proxy]\nN = ss, h, 1\nN = ss, h, 2\n# N = ss, h, 3\n");
  ASSERT_EQ(twice.config->proxies.size(), 2u);
  EXPECT_EQ(twice.config->proxies[1].name, "N (2)");
}

}  // namespace
}  // namespace vindle::profiles
