// ss:// links: user-info forms, the legacy form, plugins and parameters.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"
#include "support/base64.h"

namespace vindle {
namespace {

using testing::LinkCase;

const std::string kB64UserInfo = base64Encode("aes-128-gcm:secret");
const std::string kUrlB64UserInfo = base64Encode("aes-128-gcm:s?cr>t", Base64Alphabet::url, false);
const std::string kLegacy = base64Encode("aes-256-gcm:secret@example.com:8388");
const std::string kLegacyNoAt = base64Encode("example.com:8388");
const std::string kNoColon = base64Encode("secret");

const std::string kLinks[] = {
    "ss://" + kB64UserInfo + "@example.com:8388#Home",
    "ss://" + kUrlB64UserInfo + "@example.com:8388",
    "ss://" + kLegacy + "#Old%20one",
    "ss://" + kLegacyNoAt,
    "ss://" + kNoColon + "@example.com:8388",
};

const LinkCase kCases[] = {
    {"base64_user_info", kLinks[0].c_str(),
     R"({"type":"Shadowsocks","name":"Home","remark":"Home","host":"example.com","port":8388,"method":"aes-128-gcm","password":"secret"})",
     nullptr},
    {"url_safe_unpadded_user_info", kLinks[1].c_str(),
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"s?cr>t"})",
     nullptr},
    {"base64_user_info_with_escaped_padding", "ss://YWVzLTI1Ni1nY206cHc%3D@example.com:8388",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-256-gcm","password":"pw"})",
     nullptr},
    {"plain_user_info", "ss://aes-128-gcm:secret@example.com:8388#Home",
     R"({"type":"Shadowsocks","name":"Home","remark":"Home","host":"example.com","port":8388,"method":"aes-128-gcm","password":"secret"})",
     nullptr},
    {"plain_user_info_percent_decoded", "ss://aes-128-gcm:p%40ss%3Aw@example.com:8388",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"p@ss:w"})",
     nullptr},
    {"legacy_block", kLinks[2].c_str(),
     R"({"type":"Shadowsocks","name":"Old one","remark":"Old one","host":"example.com","port":8388,"method":"aes-256-gcm","password":"secret"})",
     nullptr},
    {"legacy_block_without_at", kLinks[3].c_str(),
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"","password":""})", nullptr},
    {"user_info_without_colon", kLinks[4].c_str(),
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"secret","password":"secret"})", nullptr},
    {"sip002_trailing_slash", "ss://aes-128-gcm:pw@example.com:8388/?plugin=KCPTUN#k",
     R"({"type":"Shadowsocks","name":"k","remark":"k","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw","plugin":"kcptun"})",
     nullptr},
    {"bracketed_ipv6", "ss://aes-128-gcm:pw@[2001:db8::1]:8388",
     R"({"type":"Shadowsocks","name":"2001:db8::1","host":"2001:db8::1","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"empty_name", "ss://aes-128-gcm:pw@example.com:8388#",
     R"({"type":"Shadowsocks","name":"","remark":"","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"undecodable_name_falls_back_to_host", "ss://aes-128-gcm:pw@example.com:8388#%E0%A4",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"simple_obfs_from_obfs_local", "ss://aes-128-gcm:pw@example.com:8388?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dexample.com",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw",
        "plugin":"simple-obfs","obfuscation":"http","obfuscationParam":"example.com"})",
     nullptr},
    {"simple_obfs_mode_and_host", "ss://aes-128-gcm:pw@example.com:8388?plugin=simple-obfs;mode=tls;host=example.com",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw",
        "plugin":"simple-obfs","obfuscation":"tls","obfuscationParam":"example.com"})",
     nullptr},
    {"simple_obfs_without_options", "ss://aes-128-gcm:pw@example.com:8388?plugin=obfs",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw","plugin":"simple-obfs"})",
     nullptr},
    {"v2ray_plugin_raw_options", "ss://aes-128-gcm:pw@example.com:8388?plugin=v2ray_plugin%3Bmode%3Dwebsocket%3Btls",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw",
        "plugin":"v2ray-plugin","pluginOptions":{"raw":"mode=websocket;tls"}})",
     nullptr},
    {"kcptun_without_options", "ss://aes-128-gcm:pw@example.com:8388?plugin=kcptun",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw","plugin":"kcptun"})",
     nullptr},
    {"unknown_plugin_is_none", "ss://aes-128-gcm:pw@example.com:8388?plugin=foo%3Bx%3D1",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"shadow_tls_plugin", "ss://aes-128-gcm:pw@example.com:8388?plugin=shadow-tls%3Bpassword%3Dstpw%3Bhost%3Dcloud.example",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw",
        "shadowtlsPassword":"stpw","shadowtlsVersion":3,"shadowtlsSNI":"cloud.example"})",
     nullptr},
    {"transport_parameters", "ss://aes-128-gcm:pw@example.com:8388?type=ws&security=tls&path=%252Fws&host=cdn.example&sni=s&pbk=k&sid=i",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw",
        "transport":"ws","tls":"tls","wsPath":"/ws","wsHost":"cdn.example","sni":"s","publicKey":"k","shortId":"i"})",
     nullptr},
    {"security_none", "ss://aes-128-gcm:pw@example.com:8388?security=none",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw"})", nullptr},
    {"insecure_second_key", "ss://aes-128-gcm:pw@example.com:8388?allowInsecure=0&insecure=1",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw","allowInsecure":true})",
     nullptr},
    {"insecure_upper_case_true", "ss://aes-128-gcm:pw@example.com:8388?allowInsecure=TRUE",
     R"({"type":"Shadowsocks","name":"example.com","host":"example.com","port":8388,"method":"aes-128-gcm","password":"pw","allowInsecure":true})",
     nullptr},
    {"no_port_refused", "ss://aes-128-gcm:pw@example.com", nullptr, "invalidPort"},
    {"empty_port", "ss://aes-128-gcm:pw@example.com:", nullptr, "invalidPort"},
    {"empty_host", "ss://aes-128-gcm:pw@:8388", nullptr, "invalidHost"},
    {"legacy_not_base64", "ss://not*base64", nullptr, "invalidBase64"},
    {"legacy_not_utf8", "ss://gA", nullptr, "invalidBase64"},
};

VINDLE_LINK_TABLE(ShadowsocksLinks, Read, kCases);

TEST(ParsePlugin, NamesAndOptions) {
  using Options = std::map<std::string, std::string>;
  auto [none, noOptions] = URIParser::parsePlugin(std::nullopt);
  EXPECT_EQ(none, Plugin::none);
  EXPECT_FALSE(noOptions);

  auto [obfs, obfsOptions] = URIParser::parsePlugin("SimpleObfs;obfs=tls;;flag;obfs=http");
  EXPECT_EQ(obfs, Plugin::simpleObfs);
  EXPECT_EQ(obfsOptions, (Options{{"obfs", "http"}, {"", "true"}, {"flag", "true"}}));

  EXPECT_EQ(URIParser::parsePlugin("Cloak;UID=x").first, Plugin::cloak);
  EXPECT_EQ(URIParser::parsePlugin("gost").first, Plugin::gost);
  EXPECT_EQ(URIParser::parsePlugin("shadow-tls;password=x").first, Plugin::none);
}

TEST(ShadowsocksReader, PortlessHostPartGivesPortZero) {
  // The reader itself applies no default; the parser refuses the port.
  ProxyServer s = URIParser::parseShadowsocks("ss://aes-128-gcm:pw@example.com");
  EXPECT_EQ(s.port, 0);
}

}  // namespace
}  // namespace vindle
