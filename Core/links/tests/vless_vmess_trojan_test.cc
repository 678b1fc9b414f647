// vless://, trojan:// and vmess:// in query form, through the whole parser.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

using testing::LinkCase;

// The record a plain "vless://id@example.com:443" gives.
#define VLESS R"("type":"VLESS","name":"example.com","host":"example.com","port":443,"uuid":"id")"

const LinkCase kCases[] = {
    {"vless_reality",
     "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?encryption=none&flow=xtls-rprx-vision"
     "&security=reality&sni=www.example.org&fp=chrome&pbk=PUBKEY&sid=6ba8&type=tcp#Reality%20Node",
     R"({"type":"VLESS","name":"Reality Node","remark":"Reality Node","host":"example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","flow":"xtls-rprx-vision","tls":"reality","sni":"www.example.org",
        "fingerprint":"chrome","publicKey":"PUBKEY","shortId":"6ba8","transport":"tcp"})",
     nullptr},
    {"vless_ws_tls_path_decoded_twice",
     "vless://id@example.com:8443?type=ws&security=tls&host=cdn.example&path=%252Fws%253Fed%253D2048&alpn=h2,,http/1.1"
     "&serviceName=svc&ech=ECHCONFIG",
     R"({"type":"VLESS","name":"example.com","host":"example.com","port":8443,"uuid":"id","transport":"ws","tls":"tls",
        "wsHost":"cdn.example","wsPath":"/ws?ed=2048","alpn":["h2","http/1.1"],"grpcServiceName":"svc","ech":"ECHCONFIG"})",
     nullptr},
    {"vless_gun_becomes_grpc", "vless://id@example.com:443?type=gun&serviceName=svc&path=%2Fignored",
     "{" VLESS R"(,"transport":"grpc","grpcServiceName":"svc"})", nullptr},
    {"vless_grpc_path_as_service_name", "vless://id@example.com:443?type=grpc&path=my%2Fsvc",
     "{" VLESS R"(,"transport":"grpc","grpcServiceName":"my/svc"})", nullptr},
    {"vless_grpc_empty_service_name_wins", "vless://id@example.com:443?type=grpc&serviceName=&path=p",
     "{" VLESS R"(,"transport":"grpc","grpcServiceName":""})", nullptr},
    {"vless_security_none", "vless://id@example.com:443?security=none", "{" VLESS "}", nullptr},
    {"vless_insecure_flag_yes", "vless://id@example.com:443?allowInsecure=YES",
     "{" VLESS R"(,"allowInsecure":true})", nullptr},
    {"vless_insecure_flag_on_is_false", "vless://id@example.com:443?allowInsecure=on&insecure=1",
     "{" VLESS "}", nullptr},
    {"vless_pin_and_peer_aliases", "vless://id@example.com:443?certFingerprint=&cert-sha256=AA&pinSHA256=BB&PEERNAME=peer.example",
     "{" VLESS R"(,"certSHA256":"AA","peerName":"peer.example"})", nullptr},
    {"vless_exact_type_key", "vless://id@example.com:443?Type=ws", "{" VLESS "}", nullptr},
    {"vless_trailing_slash_path", "vless://id@example.com:443/?type=ws#N",
     R"({"type":"VLESS","name":"N","remark":"N","host":"example.com","port":443,"uuid":"id","transport":"ws"})", nullptr},
    {"vless_empty_name", "vless://id@example.com:443#",
     R"({"type":"VLESS","name":"","remark":"","host":"example.com","port":443,"uuid":"id"})", nullptr},
    {"vless_bad_fragment_escape", "vless://id@example.com:443#%zz", "{" VLESS "}", nullptr},
    {"vless_alpn_only_commas", "vless://id@example.com:443?alpn=,,", "{" VLESS R"(,"alpn":[]})", nullptr},
    {"vless_path_undecodable_second_time", "vless://id@example.com:443?path=%25zz", "{" VLESS "}", nullptr},
    {"vless_user_info_with_at", "vless://a@b@example.com:443",
     R"({"type":"VLESS","name":"example.com","host":"example.com","port":443,"uuid":"a@b"})", nullptr},
    {"vless_user_info_bad_escape_kept", "vless://a%zz@example.com:443",
     R"({"type":"VLESS","name":"example.com","host":"example.com","port":443,"uuid":"a%zz"})", nullptr},
    {"vless_port_above_range", "vless://id@example.com:65536", nullptr, "invalidPort"},
    {"vless_empty_user", "vless://@example.com:443", nullptr, "missingRequiredField:uuid"},
    {"vless_no_user", "vless://example.com:443", nullptr, "missingRequiredField:uuid"},
    {"vless_no_host", "vless://id@:443", nullptr, "invalidHost"},
    {"vless_bad_port", "vless://id@example.com:44x", nullptr, "invalidPort"},
    {"vless_empty_bracket_host", "vless://id@[]:443", nullptr, "invalidHost"},

    {"vmess_query_form_ws", "vmess://id@example.com:443?type=ws&path=%2Fp&serviceName=svc&security=tls&pbk=x&flow=f#V",
     R"({"type":"Vmess","name":"V","remark":"V","host":"example.com","port":443,"uuid":"id","transport":"ws","wsPath":"/p","tls":"tls"})",
     nullptr},
    {"vmess_query_form_base64_base", "vmess://YXV0bzppZEBleGFtcGxlLmNvbTo0NDM?remarks=x",
     R"({"type":"Vmess","name":"example.com","host":"example.com","port":443,"uuid":"auto:id"})", nullptr},
    {"vmess_query_form_without_port", "vmess://id@example.com", nullptr, "invalidPort"},

    {"trojan_defaults", "trojan://pw@example.com",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"trojan_go_alias", "trojan-go://pw@example.com:8443?sni=a#N",
     R"({"type":"Trojan","name":"N","remark":"N","host":"example.com","port":8443,"password":"pw","tls":"tls","sni":"a"})", nullptr},
    {"trojan_security_none", "trojan://pw@example.com?security=none",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw"})", nullptr},
    {"trojan_security_empty", "trojan://pw@example.com?security=",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw"})", nullptr},
    {"trojan_gun_kept", "trojan://pw@example.com?type=gun&serviceName=s&path=%2Fp&host=h&fp=firefox&pbk=k&sid=1&ech=e&flow=x",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls","transport":"gun",
        "grpcServiceName":"s","wsPath":"/p","wsHost":"h","fingerprint":"firefox","publicKey":"k","shortId":"1","ech":"e","flow":"x"})",
     nullptr},
    {"trojan_insecure", "trojan://pw@example.com?allowInsecure=1",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls","allowInsecure":true})", nullptr},
    {"trojan_no_password", "trojan://example.com:443", nullptr, "missingRequiredField:password"},
    {"trojan_amp_entities", "trojan://pw@example.com:443?sni=a.example&amp;allowInsecure=1",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls","sni":"a.example","allowInsecure":true})",
     nullptr},
    {"trojan_duplicate_key_last_wins", "trojan://pw@example.com:443?sni=a&sni=b",
     R"({"type":"Trojan","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls","sni":"b"})", nullptr},
};

VINDLE_LINK_TABLE(VLessVMessTrojanLinks, Read, kCases);

}  // namespace
}  // namespace vindle
