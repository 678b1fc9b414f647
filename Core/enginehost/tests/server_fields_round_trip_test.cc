// Every setting of a server from a share link to the engine's record of it:
// the link reader, the engine configuration builder, the document writer and
// the engine's own configuration reader, all real. One case per key of the
// server field table; a key added to the table without a case here fails.
#include <cjson/cJSON.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "enginehost/engine_document.h"
#include "golden_cases.h"
#include "links/uri_parser.h"
#include "route/config.h"
#include "route/outbound.h"
#include "server_fields/server_fields.h"
#include "support/base64.h"

namespace vindle::enginehost {
namespace {

using vc::server_fields::Field;
using vc::server_fields::kRows;
using vc::server_fields::Section;

// A key as cases name it: its object, then the key ("tls.peer_name"); keys
// of the outbound itself stand alone.
std::string nameOf(const Field& f) {
  switch (f.section) {
    case Section::outbound: return std::string(f.key);
    case Section::tls: return "tls." + std::string(f.key);
    case Section::reality: return "reality." + std::string(f.key);
    case Section::fragment: return "fragment." + std::string(f.key);
  }
  return {};
}

using Check = std::function<void(const vc_outbound_t&)>;
using Edit = std::function<void(ProxyServer&)>;

struct LinkCase {
  const char* key;
  std::string link;
  // Settings no link form carries, set on the server the link gave as the
  // editor or a profile import sets them.
  Edit edit;
  Check check;
};

// A key only the engine reads, from a document written by hand.
struct DocumentCase {
  const char* key;
  const char* outbound;
  Check check;
};

std::string b64(std::string_view text) { return base64Encode(text, Base64Alphabet::url, false); }

std::string vmessLink(const std::string& json) { return "vmess://" + base64Encode(json); }

const std::string kSsrLink = "ssr://" + b64("ssr.example:8443:auth_aes128_md5:aes-256-cfb:tls1.2_ticket_auth:" +
                                            b64("ssr-pw") + "/?obfsparam=" + b64("cdn.example") +
                                            "&protoparam=" + b64("7:key"));
const std::string kSsLink = "ss://" + b64("chacha20-ietf-poly1305:ss-pw") + "@ss.example:8388";
const std::string kWireGuardLink =
    "wireguard://yAnz5TF%2BlXXJte14tji3zlMNq%2Bhd2rYUIgJBgB3fBmk%3D@wg.example:51820"
    "?publickey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg%3D&address=10.8.0.2%2F32&dns=9.9.9.9"
    "&presharedKey=FpCyhws9cxwWoV4xELtfJvjJN%2BzQVRPISllRWgeopVE%3D&keepalive=25&mtu=1420"
    "&headerObfuscation=masked&cipher=AES-128-GCM&jc=4&jmin=40&jmax=70&s1=1&s2=2&h1=11&h2=12&h3=13&h4=14";
const char* kWireGuardConfig =
    "[Interface]\nPrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\nAddress = 10.8.0.2/32\n"
    "[Peer]\nPublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\nAllowedIPs = 10.0.0.0/8, 192.168.0.0/16\n"
    "Endpoint = wg.example:51820\n";
const char* kTrojanLink =
    "trojan://trojan-pw@trojan.example:443?sni=s.example&allowInsecure=1&alpn=h2%2Chttp%2F1.1"
    "&peerName=p.example&certFingerprint=AB%3ACD&ech=ech-config&fragment=10-20-5-15#T";
const char* kRealityLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vless.example:443?security=reality&sni=www.example.org"
    "&pbk=jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0&sid=6ba85179e30d4fc2&fp=firefox&flow=xtls-rprx-vision"
    "&type=tcp#R";
const char* kSshLink =
    "ssh://admin:ssh-pw@ssh.example:2222?hostkey=ssh-ed25519%20"
    "AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav%2FCx9TCJI8VDoR8OaCTI";

// A relay whose hops are the servers of two links, as a profile's relay group.
void makeRelay(ProxyServer& s) {
  ProxyServer relay;
  relay.id = s.id;
  relay.type = ProxyProtocol::relay;
  relay.name = "Chain";
  ProxyServer exit = URIParser::parse(kTrojanLink);
  exit.name = "Exit";
  s.name = "Entry";
  relay.members = std::vector<ProxyServer>{s, exit};
  s = relay;
}

const std::vector<LinkCase>& linkCases() {
  static const std::vector<LinkCase> kCases = {
      {"type", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.kind, VC_OUT_TROJAN); }},
      {"type", kSsrLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.kind, VC_OUT_SSR); }},
      {"server", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.server, "trojan.example"); }},
      {"port", kSsrLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.port, 8443); }},
      {"uuid", kRealityLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.uuid, "b831381d-6324-4d53-ad4f-8cda48b30811"); }},
      {"password", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.password, "trojan-pw"); }},
      {"password", kWireGuardLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.password, "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg="); }},
      {"method", kSsLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.method, "chacha20-ietf-poly1305"); }},
      {"flow", kRealityLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.flow, "xtls-rprx-vision"); }},
      {"alterId",
       vmessLink(R"({"v":"2","ps":"V","add":"vmess.example","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811",)"
                 R"("aid":"4","net":"tcp","type":"none","tls":""})"),
       {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.alter_id, 4); }},
      {"plugin", kSsLink + "?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example#SS", {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.plugin, "simple-obfs"); }},
      {"pluginParam", kSsLink + "?plugin=v2ray-plugin%3Bmode%3Dwebsocket%3Bhost%3Dcdn.example%3Bpath%3D%2Fws%3Btls#SS",
       {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.transport, VC_TRANSPORT_WS);
         EXPECT_EQ(o.host, "cdn.example");
         EXPECT_EQ(o.path, "/ws");
         EXPECT_EQ(o.security, VC_SECURITY_TLS);
       }},
      {"mux", kTrojanLink, [](ProxyServer& s) { s.mux = "mux.cool"; },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.mux, 1); }},
      {"obfs", "hysteria2://hy-pw@hy.example:8443?obfs=salamander&obfs-password=obfs-pw", {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.obfs, "salamander"); }},
      {"obfsHost", "hysteria2://hy-pw@hy.example:8443?obfs=salamander&obfs-password=obfs-pw", {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.obfs_host, "obfs-pw"); }},
      {"protocol", kSsrLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.ssr_protocol, "auth_aes128_md5"); }},
      {"protocolParam", kSsrLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.ssr_protocol_param, "7:key"); }},
      {"tls", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.security, VC_SECURITY_TLS); }},
      {"tls.server_name", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.server_name, "s.example"); }},
      {"tls.allow_insecure", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.allow_insecure, 1); }},
      {"tls.alpn", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.alpn, "h2,http/1.1"); }},
      {"tls.peer_name", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.peer_name, "p.example"); }},
      {"tls.cert_sha256", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.cert_sha256, "AB:CD"); }},
      {"tls.ech", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.ech, "ech-config"); }},
      {"tls.reality", kRealityLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.security, VC_SECURITY_REALITY); }},
      {"reality.public_key", kRealityLink, {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.reality_public_key[0], 0x8c);
         EXPECT_EQ(o.reality_public_key[31], 0x2d);
       }},
      {"reality.short_id", kRealityLink, {},
       [](const vc_outbound_t& o) {
         const uint8_t want[8] = {0x6b, 0xa8, 0x51, 0x79, 0xe3, 0x0d, 0x4f, 0xc2};
         EXPECT_EQ(0, memcmp(o.reality_short_id, want, sizeof want));
       }},
      {"reality.fingerprint", kRealityLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.fingerprint, "firefox"); }},
      {"transport",
       "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vless.example:443?type=ws&path=%2Fray&host=cdn.example", {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.transport, VC_TRANSPORT_WS);
         EXPECT_EQ(o.path, "/ray");
         EXPECT_EQ(o.host, "cdn.example");
       }},
      {"transport",
       "vless://b831381d-6324-4d53-ad4f-8cda48b30811@vless.example:443?type=grpc&serviceName=tunnel&security=tls",
       {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.transport, VC_TRANSPORT_GRPC);
         EXPECT_EQ(o.service_name, "tunnel");
       }},
      {"transport", kTrojanLink,
       [](ProxyServer& s) {
         s.transport = "kcp";
         s.headerType = "wechat-video";
         s.mkcpSeed = "kcp-seed";
       },
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.transport, VC_TRANSPORT_MKCP);
         EXPECT_EQ(o.header_type, "wechat-video");
         EXPECT_EQ(o.seed, "kcp-seed");
         EXPECT_EQ(o.has_seed, 1);
       }},
      {"client_ip", kWireGuardLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_address, "10.8.0.2/32"); }},
      {"dns", kWireGuardLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_dns, "9.9.9.9"); }},
      {"allowed_ips", kWireGuardConfig, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_allowed_ips, "10.0.0.0/8, 192.168.0.0/16"); }},
      {"psk", kWireGuardLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_psk, "FpCyhws9cxwWoV4xELtfJvjJN+zQVRPISllRWgeopVE="); }},
      {"HeaderObfuscation", kWireGuardLink, {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.has_header_obfs, 1);
         EXPECT_EQ(o.header_obfs, "masked");
       }},
      {"Cipher", kWireGuardLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_aes128gcm, 1); }},
      {"keepalive", kWireGuardLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_keepalive, 25); }},
      {"mtu", kWireGuardLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_mtu, 1420); }},
      {"awg", kWireGuardLink, {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.awg_enabled, 1);
         EXPECT_EQ(o.awg_jc, 4);
         EXPECT_EQ(o.awg_jmin, 40);
         EXPECT_EQ(o.awg_jmax, 70);
         EXPECT_EQ(o.awg_s2, 2);
         EXPECT_EQ(o.awg_h_min[3], 14u);
       }},
      {"username", "openconnect://vpn-user:vpn-pw@vpn.example:443", {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.username, "vpn-user"); }},
      {"hostKeyTrustOnFirstUse", "ssh://admin:ssh-pw@ssh.example:2222", {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.ssh_trust_first_use, 1);
         EXPECT_EQ(o.ssh_host_key, "");
       }},
      {"hostKey", kSshLink, {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.ssh_host_key, "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4");
         EXPECT_EQ(o.ssh_trust_first_use, 0);
       }},
      {"hostKeyAlgorithms", kSshLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.ssh_host_key_algorithms, "ssh-ed25519"); }},
      {"privateKey", kSshLink,
       [](ProxyServer& s) { s.pluginOptions = std::map<std::string, std::string>{{"ssh-private-key", "PEM"}}; },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.client_cert, "PEM"); }},
      {"privateKeyPassphrase", kSshLink,
       [](ProxyServer& s) {
         s.pluginOptions = std::map<std::string, std::string>{{"ssh-private-key", "PEM"},
                                                              {"ssh-private-key-passphrase", "phrase"}};
       },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.client_cert_password, "phrase"); }},
      // OpenWeb servers have no link form: one made in the editor.
      {"rsa_key", kTrojanLink,
       [](ProxyServer& s) {
         s.type = ProxyProtocol::openWeb;
         s.uuid = "web-user";
         s.publicKey = "RSA-PUBLIC";
       },
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.rsa_key, "RSA-PUBLIC");
         EXPECT_EQ(o.username, "web-user");
       }},
      {"shadowtls",
       kSsLink + "?shadow-tls-password=st-pw&shadow-tls-version=2&shadow-tls-sni=cover.example#SS", {},
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.shadowtls_password, "st-pw");
         EXPECT_EQ(o.shadowtls_version, 2);
         EXPECT_EQ(o.shadowtls_sni, "cover.example");
       }},
      {"fragment", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.fragment, 1); }},
      {"fragment.lengthMin", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.fragment_len_min, 10); }},
      {"fragment.lengthMax", kTrojanLink, {}, [](const vc_outbound_t& o) { EXPECT_EQ(o.fragment_len_max, 20); }},
      {"fragment.intervalMin", kTrojanLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.fragment_interval_min, 5); }},
      {"fragment.intervalMax", kTrojanLink, {},
       [](const vc_outbound_t& o) { EXPECT_EQ(o.fragment_interval_max, 15); }},
      {"clientCert", kTrojanLink, [](ProxyServer& s) { s.clientCertificate = "PKCS12"; },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.client_cert, "PKCS12"); }},
      {"clientCertPassword", kTrojanLink,
       [](ProxyServer& s) {
         s.clientCertificate = "PKCS12";
         s.clientCertPassword = "p12-pw";
       },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.client_cert_password, "p12-pw"); }},
      {"relayHops", kSsLink + "#SS", makeRelay,
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.kind, VC_OUT_RELAY);
         EXPECT_EQ(o.relay_hops.size(), 2u);
       }},
      {"resolveViaLocalDNS", kTrojanLink, [](ProxyServer& s) { s.dnsResolverOverride = "local"; },
       [](const vc_outbound_t& o) { EXPECT_EQ(o.resolve_via_local_dns, 1); }},
  };
  return kCases;
}

const std::vector<DocumentCase>& documentCases() {
  static const std::vector<DocumentCase> kCases = {
      {"ClientPrivKey", R"({"type":"wireguard","server":"w","port":1,"PrivateKey":"wg-private"})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.uuid, "wg-private"); }},
      {"ServerPubKey", R"({"type":"wireguard","server":"w","port":1,"password":"p","ServerPubKey":"wg-peer"})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.password, "wg-peer"); }},
      {"obfsParam", R"({"type":"ssr","server":"s","port":1,"obfsParam":"cdn.example"})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.ssr_obfs_param, "cdn.example"); }},
      {"udpRelayMode", R"({"type":"tuic","server":"t","port":1,"udp-relay-mode":"quic"})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.udp_relay_mode, "quic"); }},
      {"tls.fingerprint", R"({"type":"trojan","server":"t","port":1,"tls":{"utls":"safari"}})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.fingerprint, "safari"); }},
      {"tls.pinned_spki_sha256", R"({"type":"trojan","server":"t","port":1,"tls":{"pin":"spki"}})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.spki_pin, "spki"); }},
      // Spellings older hosts write.
      {"shadowtls", R"({"type":"shadowsocks","server":"s","port":1,"shadowTLS":{"password":"st","version":"9"}})",
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.shadowtls_password, "st");
         EXPECT_EQ(o.shadowtls_version, 3);
       }},
      {"fragment", R"({"type":"trojan","server":"t","port":1,"serverFragment":{"lengthMin":70,"lengthMax":5}})",
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.fragment, 1);
         EXPECT_EQ(o.fragment_len_max, 70);
         EXPECT_EQ(o.fragment_interval_max, 50);
       }},
      {"tls.allow_insecure", R"({"type":"trojan","server":"t","port":1,"tls":{"insecure":true}})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.allow_insecure, 1); }},
      {"allowed_ips", R"({"type":"wireguard","server":"w","port":1,"AllowedIPs":"10.0.0.0/8"})",
       [](const vc_outbound_t& o) { EXPECT_EQ(o.wg_allowed_ips, "10.0.0.0/8"); }},
      {"keepalive", R"({"type":"wireguard","server":"w","port":1,"PersistentKeepalive":"70000","mtu":"1400"})",
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.wg_keepalive, 0);
         EXPECT_EQ(o.wg_mtu, 1400);
       }},
      {"clientCert", R"({"type":"trojan","server":"t","port":1,"clientCertificate":"C","clientCertPassphrase":"P"})",
       [](const vc_outbound_t& o) {
         EXPECT_EQ(o.client_cert, "C");
         EXPECT_EQ(o.client_cert_password, "P");
       }},
  };
  return kCases;
}

// The primary outbound the engine reads from the document the host writes
// for `server` selected in proxy mode.
vc_outbound_t throughEngine(const ProxyServer& server) {
  std::string document = toJSON(testing::buildFor(server, "Proxy"));
  vc::ConfigPtr config(vc_config_parse(document.c_str()));
  if (config == nullptr) {
    ADD_FAILURE() << "the engine did not read the document";
    return {};
  }
  return config->primary;
}

TEST(ServerFieldRoundTrip, EveryKeyOfTheTableHasACase) {
  std::set<std::string> linked, documented, rows;
  for (const auto& c : linkCases()) linked.insert(c.key);
  for (const auto& c : documentCases()) documented.insert(c.key);
  for (const auto& row : kRows) {
    std::string name = nameOf(row.field);
    rows.insert(name);
    if (row.written)
      EXPECT_EQ(linked.count(name), 1u) << "no share-link case for the written key " << name;
    else
      EXPECT_EQ(documented.count(name), 1u) << "no document case for the key the engine alone reads " << name;
  }
  for (const auto& key : linked) EXPECT_EQ(rows.count(key), 1u) << "a case names no key of the table: " << key;
  for (const auto& key : documented) EXPECT_EQ(rows.count(key), 1u) << "a case names no key of the table: " << key;
}

TEST(ServerFieldRoundTrip, ShareLinkToEngineRecord) {
  for (const auto& c : linkCases()) {
    SCOPED_TRACE(std::string(c.key) + " from " + c.link);
    ProxyServer server;
    try {
      server = URIParser::parse(c.link);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the link did not read: " << e.what();
      continue;
    }
    if (c.edit) c.edit(server);
    vc_outbound_t out = throughEngine(server);
    EXPECT_EQ(out.invalid, VC_OUT_OK);
    c.check(out);
  }
}

TEST(ServerFieldRoundTrip, KeysTheEngineAloneReads) {
  for (const auto& c : documentCases()) {
    SCOPED_TRACE(c.key);
    cJSON* o = cJSON_Parse(c.outbound);
    ASSERT_NE(o, nullptr);
    vc_outbound_t out{};
    vc_outbound_parse(o, &out);
    cJSON_Delete(o);
    c.check(out);
  }
}

}  // namespace
}  // namespace vindle::enginehost
