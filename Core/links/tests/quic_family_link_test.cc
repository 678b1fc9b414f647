// hysteria://, hysteria2://, tuic://, juicity:// and anytls:// links.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

using testing::LinkCase;

const LinkCase kCases[] = {
    {"hysteria_auth_parameter", "hysteria://example.com:8443?auth=secret&obfs=xplus&obfsParam=op&peer=p.example&insecure=1&alpn=h3#H",
     R"({"type":"Hysteria","name":"H","remark":"H","host":"example.com","port":8443,"password":"secret","obfuscation":"xplus",
        "obfuscationParam":"op","tls":"tls","sni":"p.example","allowInsecure":true})",
     nullptr},
    {"hysteria_without_credentials", "hy://example.com",
     R"({"type":"Hysteria","name":"example.com","host":"example.com","port":443,"password":"","tls":"tls"})", nullptr},
    {"hysteria_user_info_wins", "hysteria://user@example.com?auth=other&security=none",
     R"({"type":"Hysteria","name":"example.com","host":"example.com","port":443,"password":"user"})", nullptr},
    {"hysteria_empty_user_info", "hysteria://@example.com?auth=other",
     R"({"type":"Hysteria","name":"example.com","host":"example.com","port":443,"password":"","tls":"tls"})", nullptr},

    {"hysteria2_official_form", "hysteria2://letmein@example.com:443/?sni=real.example&obfs=salamander&obfs-password=gawrgura&insecure=1#hy2",
     R"({"type":"Hysteria2","name":"hy2","remark":"hy2","host":"example.com","port":443,"password":"letmein","obfuscation":"salamander",
        "obfuscationParam":"gawrgura","tls":"tls","sni":"real.example","allowInsecure":true})",
     nullptr},
    {"hysteria2_colon_kept_in_password", "hy2://user:pass@example.com?security=none",
     R"({"type":"Hysteria2","name":"example.com","host":"example.com","port":443,"password":"user:pass"})", nullptr},
    {"hysteria2_empty_sni_wins_over_peer", "hy2://pw@example.com?sni=&peer=p.example",
     R"({"type":"Hysteria2","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls","sni":""})", nullptr},
    {"hysteria2_allow_insecure_underscore_ignored", "hy2://pw@example.com?allow_insecure=true",
     R"({"type":"Hysteria2","name":"example.com","host":"example.com","port":443,"password":"pw","tls":"tls"})", nullptr},
    {"hysteria2_no_auth", "hysteria2://example.com", nullptr, "missingRequiredField:auth"},
    // The example of the protocol's own documentation: a port list for port
    // hopping (the first port is dialled) and a pin that insecure leaves on.
    {"hysteria2_documentation_port_list",
     "hysteria2://letmein@example.com:123,5000-6000/?insecure=1&obfs=salamander&obfs-password=gawrgura"
     "&pinSHA256=deadbeef&sni=real.example.com",
     R"({"type":"Hysteria2","name":"example.com","host":"example.com","port":123,"password":"letmein","obfuscation":"salamander",
        "obfuscationParam":"gawrgura","tls":"tls","sni":"real.example.com","allowInsecure":true,"certSHA256":"deadbeef",
        "pluginOptions":{"ports":"123,5000-6000"}})",
     nullptr},
    {"hysteria2_port_range_first", "hy2://pw@example.com:20000-20010",
     R"({"type":"Hysteria2","name":"example.com","host":"example.com","port":20000,"password":"pw","tls":"tls",
        "pluginOptions":{"ports":"20000-20010"}})",
     nullptr},
    {"hysteria2_port_list_out_of_range", "hy2://pw@example.com:443,70000", nullptr, "invalidPort"},
    {"hysteria2_port_range_backwards", "hy2://pw@example.com:6000-5000", nullptr, "invalidPort"},

    {"tuic_full", "tuic://uuid:pass@example.com:8443?congestion_control=bbr&udp_relay_mode=native&sni=s.example&allowInsecure=1&alpn=h3",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":8443,"uuid":"uuid","password":"pass","tls":"tls","sni":"s.example",
        "allowInsecure":true,"congestionControl":"bbr","udpRelayMode":"native"})",
     nullptr},
    // The form install scripts print.
    {"tuic_allow_insecure_underscore", "tuic://uuid:pass@example.com?allow_insecure=1",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":443,"uuid":"uuid","password":"pass","tls":"tls",
        "allowInsecure":true,"congestionControl":"cubic","udpRelayMode":"quic"})",
     nullptr},
    {"tuic_defaults", "tuic://uuid:@example.com",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":443,"uuid":"uuid","tls":"tls","congestionControl":"cubic","udpRelayMode":"quic"})",
     nullptr},
    {"tuic_empty_parameters_kept", "tuic://uuid@example.com?congestion_control=&udp_relay_mode=",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":443,"uuid":"uuid","tls":"tls","congestionControl":"","udpRelayMode":""})",
     nullptr},
    {"tuic_leading_colon", "tuic://:uuid@example.com",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":443,"uuid":"uuid","tls":"tls","congestionControl":"cubic","udpRelayMode":"quic"})",
     nullptr},
    {"tuic_three_pieces", "tuic://a:b:c@example.com",
     R"({"type":"TUIC","name":"example.com","host":"example.com","port":443,"uuid":"a","password":"b:c","tls":"tls","congestionControl":"cubic","udpRelayMode":"quic"})",
     nullptr},
    {"tuic_only_colons", "tuic://::@example.com", nullptr, "missingRequiredField:uuid"},
    {"tuic_no_user", "tuic://example.com", nullptr, "missingRequiredField:uuid"},

    {"juicity_full", "juicity://uuid:pass@example.com:8443?congestion_control=bbr&sni=s&allow_insecure=true&alpn=h3#J",
     R"({"type":"Juicity","name":"J","remark":"J","host":"example.com","port":8443,"uuid":"uuid","password":"pass","tls":"tls","sni":"s",
        "allowInsecure":true,"congestionControl":"bbr","alpn":["h3"]})",
     nullptr},
    {"juicity_no_password", "juicity://uuid@example.com?peer=p",
     R"({"type":"Juicity","name":"example.com","host":"example.com","port":443,"uuid":"uuid","tls":"tls","sni":"p"})", nullptr},
    // The pin as juicity's own links write it.
    {"juicity_pinned_certchain", "juicity://uuid:pass@example.com:8443?pinned_certchain_sha256="
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     R"({"type":"Juicity","name":"example.com","host":"example.com","port":8443,"uuid":"uuid","password":"pass","tls":"tls",
        "certSHA256":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})",
     nullptr},
    {"juicity_leading_colon", "juicity://:pass@example.com", nullptr, "missingRequiredField:uuid"},

    {"anytls_full", "anytls://secret@example.com:8443?sni=s&insecure=yes&alpn=h2,http/1.1",
     R"({"type":"AnyTLS","name":"example.com","host":"example.com","port":8443,"password":"secret","tls":"tls","sni":"s",
        "allowInsecure":true,"alpn":["h2","http/1.1"]})",
     nullptr},
    {"anytls_default_port", "anytls://secret@example.com",
     R"({"type":"AnyTLS","name":"example.com","host":"example.com","port":443,"password":"secret","tls":"tls"})", nullptr},
    {"anytls_no_password", "anytls://@example.com", nullptr, "missingRequiredField:password"},
};

VINDLE_LINK_TABLE(QuicFamilyLinks, Read, kCases);

}  // namespace
}  // namespace vindle
