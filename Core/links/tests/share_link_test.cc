// Share links written from stored servers read back as the same servers.

#include "links/share_link.h"

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

// A stored server from the JSON of its set fields, with an id.
ProxyServer storedServer(const char* fields) {
  auto json = parseJSON(fields);
  EXPECT_TRUE(json) << "bad fixture JSON: " << fields;
  if (!json) return {};
  (*json)["id"] = Uuid::random().string();
  return ProxyServer::fromJSON(*json);
}

struct RoundTrip {
  const char* name;
  const char* fields;  // the stored server
};

class ShareLinkRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(ShareLinkRoundTrip, ReadsBackAsTheSameServer) {
  const ProxyServer server = storedServer(GetParam().fields);
  auto link = links::shareLink(server);
  ASSERT_TRUE(link) << "no link for " << GetParam().fields;
  SCOPED_TRACE(*link);
  ProxyServer back;
  ASSERT_NO_THROW(back = URIParser::parse(*link));
  back.id = server.id;
  EXPECT_EQ(testing::setFields(back), testing::setFields(server));
  EXPECT_TRUE(back == server);
}

const RoundTrip kRoundTrips[] = {
    {"shadowsocks_plain",
     R"({"type":"Shadowsocks","name":"Tokyo","remark":"Tokyo","host":"198.51.100.7","port":8388,
        "method":"aes-256-gcm","password":"p@ss:w#rd/+="})"},
    {"shadowsocks_simple_obfs",
     R"({"type":"Shadowsocks","name":"Obfs","remark":"Obfs","host":"example.com","port":8388,"method":"chacha20-ietf-poly1305",
        "password":"pw","plugin":"simple-obfs","obfuscation":"http","obfuscationParam":"cdn.example.com"})"},
    {"shadowsocks_v2ray_plugin_raw_options",
     R"({"type":"Shadowsocks","name":"Plugged","remark":"Plugged","host":"example.com","port":443,"method":"aes-128-gcm",
        "password":"pw","plugin":"v2ray-plugin","pluginOptions":{"raw":"mode=websocket;tls;host=a.example;path=/x?y=1"}})"},
    {"shadowsocks_ws_transport_and_shadow_tls",
     R"({"type":"Shadowsocks","name":"WS","remark":"WS","host":"example.com","port":443,"method":"2022-blake3-aes-128-gcm",
        "password":"a2V5","transport":"ws","tls":"tls","sni":"sni.example","wsPath":"/ws?ed=2048","wsHost":"cdn.example",
        "allowInsecure":true,"shadowtlsPassword":"stls pw","shadowtlsVersion":3,"shadowtlsSNI":"cover.example"})"},
    {"shadowsocks_fragment",
     R"({"type":"Shadowsocks","name":"Frag","remark":"Frag","host":"example.com","port":8388,"method":"aes-256-gcm",
        "password":"pw","fragmentEnabled":true,"fragmentLengthMin":10,"fragmentLengthMax":20,"fragmentIntervalMin":5,
        "fragmentIntervalMax":15})"},
    {"shadowsocksr",
     R"({"type":"ShadowsocksR","name":"SSR Home","remark":"SSR Home","host":"ssr.example.com","port":8989,
        "protocol_":"auth_aes128_sha1","method":"aes-256-cfb","obfuscation":"tls1.2_ticket_auth","password":"pässword",
        "obfuscationParam":"obfs.example","protocolParam":"32:secret"})"},
    {"vmess_ws_tls",
     R"({"type":"Vmess","name":"VMess WS","remark":"VMess WS","host":"vm.example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"method":"auto","transport":"ws","wsPath":"/vm",
        "wsHost":"cdn.example","tls":"tls","sni":"vm.example.com","alpn":["h2","http/1.1"],"fingerprint":"chrome",
        "allowInsecure":true})"},
    {"vmess_grpc",
     R"({"type":"Vmess","name":"VMess gRPC","remark":"VMess gRPC","host":"vm.example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":64,"transport":"grpc","grpcServiceName":"svc","tls":"tls"})"},
    {"vmess_with_pinned_certificate_takes_the_query_form",
     R"({"type":"Vmess","name":"Pinned","remark":"Pinned","host":"vm.example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","tls":"tls","certSHA256":"AB:CD","peerName":"peer.example"})"},
    {"vless_reality_vision",
     R"({"type":"VLESS","name":"Reality Node","remark":"Reality Node","host":"example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision","tls":"reality","sni":"www.example.org",
        "fingerprint":"chrome","publicKey":"PUBKEY","shortId":"6ba8","transport":"tcp"})"},
    {"vless_ws_path_with_query_and_ech",
     R"({"type":"VLESS","name":"example.com","host":"example.com","port":8443,"uuid":"id","transport":"ws","tls":"tls",
        "wsHost":"cdn.example","wsPath":"/ws?ed=2048","alpn":["h2","http/1.1"],"grpcServiceName":"svc","ech":"ECHCONFIG"})"},
    {"vless_no_tls",
     R"({"type":"VLESS","name":"Plain","remark":"Plain","host":"10.0.0.1","port":80,"uuid":"id","transport":"grpc",
        "grpcServiceName":"my/svc"})"},
    {"trojan_ws",
     R"({"type":"Trojan","name":"Trojan","remark":"Trojan","host":"tj.example.com","port":443,"password":"pa ss&word",
        "tls":"tls","sni":"tj.example.com","transport":"ws","wsPath":"/tj","wsHost":"cdn.example","alpn":["h2"],
        "allowInsecure":true})"},
    {"trojan_without_tls", R"({"type":"Trojan","name":"tj","remark":"tj","host":"tj.example.com","port":80,"password":"pw"})"},
    {"hysteria",
     R"({"type":"Hysteria","name":"Hy","remark":"Hy","host":"hy.example.com","port":443,"password":"auth","tls":"tls",
        "sni":"hy.example.com","obfuscation":"xplus","obfuscationParam":"obfs secret","allowInsecure":true})"},
    {"hysteria2_port_hopping",
     R"({"type":"Hysteria2","name":"Hy2","remark":"Hy2","host":"hy2.example.com","port":443,"password":"pw",
        "tls":"tls","sni":"hy2.example.com","obfuscation":"salamander","obfuscationParam":"obfs","certSHA256":"AA:BB",
        "pluginOptions":{"ports":"443,5000-6000"}})"},
    {"tuic",
     R"({"type":"TUIC","name":"TUIC","remark":"TUIC","host":"tuic.example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","password":"pw:with:colons","tls":"tls","sni":"tuic.example.com",
        "congestionControl":"bbr","udpRelayMode":"native","allowInsecure":true})"},
    {"juicity",
     R"({"type":"Juicity","name":"Juicity","remark":"Juicity","host":"ju.example.com","port":443,"uuid":"u1","password":"pw",
        "tls":"tls","sni":"ju.example.com","congestionControl":"bbr","alpn":["h3"]})"},
    {"anytls",
     R"({"type":"AnyTLS","name":"AnyTLS","remark":"AnyTLS","host":"at.example.com","port":8443,"password":"pw",
        "tls":"tls","sni":"at.example.com","alpn":["h2"]})"},
    {"wireguard_amnezia",
     R"({"type":"WireGuard","name":"WG","remark":"WG","host":"vpn.example.com","port":51820,
        "uuid":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","password":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
        "publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","wgClientIP":"10.0.0.2/32,fd00::2/128",
        "wgDNS":"1.1.1.1","wgPresharedKey":"psk+/=","wgKeepalive":25,"wgMTU":1280,
        "amneziawgSettings":"{\"jc\":\"4\",\"jmin\":\"40\",\"h1\":\"1234\"}","pluginOptions":{"reserved":"1,2,3"}})"},
    {"socks5_credentials",
     R"({"type":"Socks5","name":"Socks","remark":"Socks","host":"127.0.0.1","port":1080,"uuid":"user","password":"p:w@d"})"},
    {"socks5_over_tls",
     R"({"type":"Socks5 Over TLS","name":"Socks TLS","remark":"Socks TLS","host":"s.example.com","port":443,"tls":"tls",
        "sni":"s.example.com"})"},
    {"http_without_credentials", R"({"type":"HTTP","name":"proxy.example.com","host":"proxy.example.com","port":3128})"},
    {"https_credentials",
     R"({"type":"HTTPS","name":"HTTPS","remark":"HTTPS","host":"proxy.example.com","port":443,"uuid":"u","password":"p",
        "tls":"tls","sni":"proxy.example.com"})"},
    {"snell",
     R"({"type":"Snell","name":"Snell","remark":"Snell","host":"snell.example.com","port":6333,"password":"psk",
        "obfuscation":"http","obfuscationParam":"bing.com"})"},
    {"ssh_pinned_host_key",
     R"({"type":"SSH","name":"Jump","remark":"Jump","host":"ssh.example.com","port":2222,"uuid":"root","password":"pw",
        "publicKey":"SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4"})"},
    {"mieru",
     R"({"type":"Mieru","name":"Mieru","remark":"Mieru","host":"m.example.com","port":2999,"uuid":"user","password":"pw"})"},
    {"openconnect",
     R"({"type":"OpenConnect","name":"Office","remark":"Office","host":"vpn.example.com","port":443,"uuid":"me",
        "password":"pw","tls":"tls","sni":"vpn.example.com","allowInsecure":true})"},
    {"brook_wss",
     R"({"type":"Brook","name":"Brook","remark":"Brook","host":"1.2.3.4","port":9999,"password":"pw","obfuscation":"wss",
        "obfuscationParam":"/ws"})"},
    // Names and hosts that need escaping.
    {"name_with_spaces_emoji_and_percent",
     R"({"type":"Trojan","name":"🇯🇵 Tokyo 100% #1 & co","remark":"🇯🇵 Tokyo 100% #1 & co","host":"tj.example.com",
        "port":443,"password":"pw","tls":"tls"})"},
    {"ipv6_host_query_style",
     R"({"type":"VLESS","name":"v6","remark":"v6","host":"2001:db8::1","port":443,"uuid":"id","tls":"tls"})"},
    {"ipv6_host_shadowsocks",
     R"({"type":"Shadowsocks","name":"v6 ss","remark":"v6 ss","host":"2001:db8::1","port":8388,"method":"aes-256-gcm",
        "password":"pw"})"},
    {"ipv6_host_vmess",
     R"({"type":"Vmess","name":"v6 vm","remark":"v6 vm","host":"2001:db8::2","port":443,"uuid":"id","alterId":0})"},
    {"ipv6_host_hysteria2_port_list",
     R"({"type":"Hysteria2","name":"v6","remark":"v6","host":"2001:db8::3","port":443,"password":"pw","tls":"tls",
        "pluginOptions":{"ports":"443,5000-6000"}})"},
};

INSTANTIATE_TEST_SUITE_P(Servers, ShareLinkRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& row) { return std::string(row.param.name); });

// Links in their usual form come out of a parse and a write unchanged.
TEST(ShareLink, CanonicalLinksWriteBackUnchanged) {
  const char* links[] = {
      "ss://YWVzLTI1Ni1nY206cGFzcw@198.51.100.7:8388#Tokyo",
      ("vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?type=tcp&security=reality&sni=www.example.org"
       "&flow=xtls-rprx-vision&fp=chrome&pbk=PUBKEY&sid=6ba8#Reality%20Node"),
      "trojan://pw@tj.example.com:443?security=tls&sni=tj.example.com#Trojan",
      "hysteria2://pw@hy2.example.com:443?security=tls&sni=hy2.example.com&obfs=salamander&obfs-password=o#Hy2",
      "tuic://u1:pw@tuic.example.com:443?sni=tuic.example.com&congestion_control=bbr&udp_relay_mode=native#TUIC",
      "socks5://user:pw@127.0.0.1:1080#Socks",
      "ssh://root:pw@ssh.example.com:22#Jump",
  };
  for (const char* text : links) {
    SCOPED_TRACE(text);
    auto link = links::shareLink(URIParser::parse(text));
    ASSERT_TRUE(link);
    EXPECT_EQ(*link, text);
  }
}

// A server no link can carry gets nothing rather than a link that would
// connect differently.
TEST(ShareLink, NothingForServersNoLinkCarries) {
  struct Case {
    const char* name;
    const char* fields;
  } cases[] = {
      {"group",
       R"({"type":"HA Group","name":"Auto","host":"","port":0,"groupType":"urlTest",
          "members":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811","type":"HTTP","name":"a","host":"a.example","port":80}]})"},
      {"relay", R"({"type":"Relay","name":"Chain","host":"","port":0,"groupType":"relay","members":[]})"},
      {"protocol_without_link_form", R"({"type":"Lua","name":"Script","host":"s.example","port":443})"},
      {"client_certificate_has_no_link_key",
       R"({"type":"Trojan","name":"mTLS","host":"tj.example.com","port":443,"password":"pw","tls":"tls",
          "clientCertificate":"PEM"})"},
      {"ssh_private_key_stays_home",
       R"({"type":"SSH","name":"Key","host":"ssh.example.com","port":22,"uuid":"root",
          "pluginOptions":{"ssh-private-key":"-----BEGIN OPENSSH PRIVATE KEY-----"}})"},
      {"shadowsocksr_on_ipv6_host",
       R"({"type":"ShadowsocksR","name":"v6","host":"2001:db8::1","port":8388,"protocol_":"origin","method":"aes-256-cfb",
          "obfuscation":"plain","password":"pw"})"},
      {"port_out_of_range", R"({"type":"HTTP","name":"Bad","host":"proxy.example.com","port":0})"},
      {"user_name_with_colon",
       R"({"type":"Socks5","name":"Odd","host":"127.0.0.1","port":1080,"uuid":"us:er","password":"pw"})"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(links::shareLink(storedServer(c.fields))) << c.name;
  }
}

// What belongs to the list rather than to the server never stops a link.
TEST(ShareLink, ListStateStaysBehind) {
  ProxyServer server = storedServer(
      R"({"type":"Trojan","name":"Trojan","host":"tj.example.com","port":443,"password":"pw","tls":"tls",
          "latency":42,"subscriptionURL":"https://sub.example/token","sniUserSet":true,"dnsResolverOverride":"cloudflare"})");
  auto link = links::shareLink(server);
  ASSERT_TRUE(link);
  EXPECT_EQ(*link, "trojan://pw@tj.example.com:443?security=tls#Trojan");
}

}  // namespace
}  // namespace vindle
