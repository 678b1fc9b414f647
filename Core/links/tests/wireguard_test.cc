// WireGuard configuration text and wireguard:// links.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

using testing::LinkCase;

const LinkCase kCases[] = {
    {"config_full",
     "[Interface]\n"
     "PrivateKey = yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
     "Address = 10.0.0.2/32, fd00::2/128\n"
     "DNS = 1.1.1.1\n"
     "MTU = 1280\n"
     "Jc = 4\n"
     "Jmin = 40\n"
     "HeaderObfuscation = iface\n"
     "Cipher = iface-cipher\n"
     "\n"
     "[Peer]\n"
     "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
     "PresharedKey = psk=\n"
     "AllowedIPs = 0.0.0.0/0\n"
     "Endpoint = vpn.example.com:51820\n"
     "PersistentKeepalive = 25\n"
     "HeaderObfuscation = peer\n"
     "Cipher = aes128-gcm\n",
     R"({"type":"WireGuard","name":"vpn.example.com","remark":"vpn.example.com","host":"vpn.example.com","port":51820,
        "uuid":"yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=","wgClientIP":"10.0.0.2/32, fd00::2/128","wgDNS":"1.1.1.1",
        "wgMTU":1280,"amneziawgSettings":"{\"jc\":\"4\",\"jmin\":\"40\"}","wgHeaderObfuscation":"iface","wgCipher":"aes128-gcm",
        "password":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=","publicKey":"xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=",
        "wgPresharedKey":"psk=","wgKeepalive":25,"wgAllowedIPs":"0.0.0.0/0"})",
     nullptr},
    // wg-quick reads Address, DNS and AllowedIPs from every line that gives them.
    {"config_repeated_address_and_dns",
     "[Interface]\nPrivateKey = k\nAddress = fd00::2/128\nAddress = 10.0.0.2/32\nDNS = 1.1.1.1\nDNS = 2606:4700::1111\n"
     "[Peer]\nPublicKey = p\nAllowedIPs = 0.0.0.0/0\nAllowedIPs = ::/0\nEndpoint = a.example:1\n",
     R"({"type":"WireGuard","name":"a.example","remark":"a.example","host":"a.example","port":1,"uuid":"k",
        "wgClientIP":"10.0.0.2/32, fd00::2/128","wgDNS":"1.1.1.1, 2606:4700::1111","password":"p","publicKey":"p",
        "wgAllowedIPs":"0.0.0.0/0, ::/0"})",
     nullptr},
    {"config_key_case_and_default_port", "[interface]\nPRIVATEKEY=k\n[PEER]\nendpoint = vpn.example.com\nMTU = auto\n",
     R"({"type":"WireGuard","name":"vpn.example.com","remark":"vpn.example.com","host":"vpn.example.com","port":51820,"uuid":"k"})", nullptr},
    {"config_ipv6_endpoint", "[Interface]\nprivatekey = k\n[Peer]\nEndpoint = [2001:db8::1]:51821\n",
     R"({"type":"WireGuard","name":"2001:db8::1","remark":"2001:db8::1","host":"2001:db8::1","port":51821,"uuid":"k"})", nullptr},
    {"config_bare_ipv6_endpoint", "[Interface]\nprivatekey = k\n[Peer]\nEndpoint = 2001:db8::1\n",
     R"({"type":"WireGuard","name":"2001:db8::1","remark":"2001:db8::1","host":"2001:db8::1","port":51820,"uuid":"k"})", nullptr},
    {"config_two_peers_merge_and_other_sections",
     "[Interface]\nPrivateKey = k\nCipher = iface\n[Peer]\nPublicKey = first\nPresharedKey = keep\nEndpoint = a.example:1\n"
     "[Other]\nPublicKey = other\n[Peer]\nPublicKey = second\nEndpoint = b.example:2\nPersistentKeepalive = x\n",
     R"({"type":"WireGuard","name":"b.example","remark":"b.example","host":"b.example","port":2,"uuid":"k","password":"second",
        "publicKey":"second","wgPresharedKey":"keep","wgCipher":"iface"})",
     nullptr},
    {"config_amnezia_keys_only_from_interface", "[Interface]\nPrivateKey = k\n[Peer]\nJc = 4\nEndpoint = a.example:1\n",
     R"({"type":"WireGuard","name":"a.example","remark":"a.example","host":"a.example","port":1,"uuid":"k"})", nullptr},
    {"config_crlf_and_comments", "\xEF\xBB\xBF# c\r\n[Interface]\r\n; c\r\nPrivateKey = k\r\n[Peer]\r\nEndpoint = a.example:7\r\n",
     R"({"type":"WireGuard","name":"a.example","remark":"a.example","host":"a.example","port":7,"uuid":"k"})", nullptr},
    {"config_key_word_without_equals", "[Interface]\nPrivateKey\n[Peer]\nEndpoint = a.example:1\n", nullptr,
     "missingRequiredField:privateKey"},
    {"config_empty_private_key", "[Interface]\nPrivateKey =\n[Peer]\nEndpoint = a.example:1\n", nullptr,
     "missingRequiredField:privateKey"},
    {"config_no_endpoint", "[Interface]\nPrivateKey = k\n", nullptr, "invalidHost"},
    {"config_endpoint_without_host", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = :51820\n", nullptr, "invalidHost"},
    {"config_endpoint_bad_port", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = a.example:port\n", nullptr, "invalidPort"},
    {"config_endpoint_port_above_range", "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = a.example:65536\n", nullptr, "invalidPort"},

    {"link_full",
     "wireguard://cHJpdg%3D%3D@vpn.example.com:51821?publicKey=cHVi&ip=10.0.0.2/32&address=ignored&dns=1.1.1.1"
     "&presharedKey=psk&headerObfuscation=&HEADER_OBFUSCATION=ho&cipher=aes128-gcm&keepalive=%2B25&mtu=1420"
     "&JMIN=40&JC=4&h1=1234#WG",
     R"({"type":"WireGuard","name":"WG","remark":"WG","host":"vpn.example.com","port":51821,"uuid":"cHJpdg==",
        "password":"cHVi","publicKey":"cHVi","wgClientIP":"10.0.0.2/32","wgDNS":"1.1.1.1","wgPresharedKey":"psk",
        "wgHeaderObfuscation":"ho","wgCipher":"aes128-gcm","wgKeepalive":25,"wgMTU":1420,
        "amneziawgSettings":"{\"jc\":\"4\",\"jmin\":\"40\",\"h1\":\"1234\"}"})",
     nullptr},
    {"link_wg_alias_defaults",
     "wg://vpn.example.com?privateKey=k&publicKey=pk&address=10.0.0.2&preshared_key=p&keepalive=25s&mtu=%201420",
     R"({"type":"WireGuard","name":"vpn.example.com","host":"vpn.example.com","port":51820,"uuid":"k","wgClientIP":"10.0.0.2",
        "wgPresharedKey":"p","password":"pk","publicKey":"pk"})",
     nullptr},
    {"link_private_key_parameter_wins", "wireguard://userkey@vpn.example.com?privateKey=paramkey&publicKey=pk",
     R"({"type":"WireGuard","name":"vpn.example.com","host":"vpn.example.com","port":51820,"uuid":"paramkey",
        "password":"pk","publicKey":"pk"})",
     nullptr},
    {"link_empty_private_key_parameter", "wireguard://userkey@vpn.example.com?privateKey=", nullptr, "missingRequiredField:privateKey"},
    {"link_no_private_key", "wireguard://vpn.example.com:51820?publicKey=p", nullptr, "missingRequiredField:privateKey"},
    {"link_ignores_tls_parameters", "wireguard://k@vpn.example.com?publicKey=pk&security=tls&sni=x&allowInsecure=1&alpn=h2",
     R"({"type":"WireGuard","name":"vpn.example.com","host":"vpn.example.com","port":51820,"uuid":"k","password":"pk",
        "publicKey":"pk"})",
     nullptr},
    // The form most generators print: "publickey" in lower case, and the
    // three reserved bytes some servers expect.
    {"link_lower_case_public_key_and_reserved",
     "wireguard://k@vpn.example.com:51820?publickey=cGs%3D&address=10.0.0.2%2F32&reserved=1,2,3#wg",
     R"({"type":"WireGuard","name":"wg","remark":"wg","host":"vpn.example.com","port":51820,"uuid":"k","password":"cGs=",
        "publicKey":"cGs=","wgClientIP":"10.0.0.2/32","pluginOptions":{"reserved":"1,2,3"}})",
     nullptr},
    {"link_no_peer_key", "wireguard://k@vpn.example.com?address=10.0.0.2", nullptr, "missingRequiredField:publicKey"},
    {"link_empty_peer_key", "wireguard://k@vpn.example.com?publickey=", nullptr, "missingRequiredField:publicKey"},
    // AmneziaWG values are written into JSON: anything but numbers is left out.
    {"link_amnezia_values_escaped", "wireguard://k@vpn.example.com?publicKey=pk&jc=4%22%2C%22x%22%3A%221&jmin=40&s1=",
     R"({"type":"WireGuard","name":"vpn.example.com","host":"vpn.example.com","port":51820,"uuid":"k","password":"pk",
        "publicKey":"pk",
        "amneziawgSettings":"{\"jmin\":\"40\"}"})",
     nullptr},
};

VINDLE_LINK_TABLE(WireGuardInput, Read, kCases);

TEST(WireGuardConfig, Detection) {
  EXPECT_TRUE(URIParser::looksLikeWireGuardConfig("\n# x\n  [Interface]  \nPrivateKey = k"));
  EXPECT_FALSE(URIParser::looksLikeWireGuardConfig("[Peer]\n[Interface]"));
  EXPECT_FALSE(URIParser::looksLikeWireGuardConfig("# only comments\n; and more\n"));
  EXPECT_FALSE(URIParser::looksLikeWireGuardConfig("wireguard://k@h"));
}

}  // namespace
}  // namespace vindle
