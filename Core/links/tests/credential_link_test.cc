// socks://, http://, https://, snell://, ssh://, mieru:// and openconnect:// links.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"

namespace vindle {
namespace {

using testing::LinkCase;

const LinkCase kCases[] = {
    {"socks_anonymous", "socks://example.com", R"({"type":"Socks5","name":"example.com","host":"example.com","port":1080})", nullptr},
    {"socks5_user_only", "socks5://alice@example.com:1081?sni=ignored-unless-read",
     R"({"type":"Socks5","name":"example.com","host":"example.com","port":1081,"uuid":"alice","sni":"ignored-unless-read"})", nullptr},
    {"socks5_user_and_password", "socks5://alice:p%40ss@example.com:1080#S",
     R"({"type":"Socks5","name":"S","remark":"S","host":"example.com","port":1080,"uuid":"alice","password":"p@ss"})", nullptr},
    // v2rayN: the user info is base64 of "user:password"; a plain name stays.
    {"socks_base64_user_info", "socks://YWxpY2U6cEBzcw==@example.com:1080#S",
     R"({"type":"Socks5","name":"S","remark":"S","host":"example.com","port":1080,"uuid":"alice","password":"p@ss"})", nullptr},
    {"socks_base64_like_name_stays", "socks://YWxpY2U@example.com:1080",
     R"({"type":"Socks5","name":"example.com","host":"example.com","port":1080,"uuid":"YWxpY2U"})", nullptr},
    {"socks_over_tls", "socks5://example.com?tls=1&sni=s",
     R"({"type":"Socks5 Over TLS","name":"example.com","host":"example.com","port":1080,"tls":"tls","sni":"s"})", nullptr},
    {"socks_tls_true_stays_plain", "socks5://example.com?tls=true",
     R"({"type":"Socks5","name":"example.com","host":"example.com","port":1080})", nullptr},
    {"ssocks_alias", "ssocks://example.com", R"({"type":"Socks5","name":"example.com","host":"example.com","port":1080})", nullptr},
    {"ssocks5_alias", "ssocks5://:pw@example.com",
     R"({"type":"Socks5","name":"example.com","host":"example.com","port":1080,"password":"pw"})", nullptr},

    {"http_default_port", "http://user:pw@example.com",
     R"({"type":"HTTP","name":"example.com","host":"example.com","port":80,"uuid":"user","password":"pw"})", nullptr},
    {"https_default_port", "https://example.com?sni=s",
     R"({"type":"HTTPS","name":"example.com","host":"example.com","port":443,"tls":"tls","sni":"s"})", nullptr},
    {"https_with_path", "https://example.com:8443/",
     R"({"type":"HTTPS","name":"example.com","host":"example.com","port":8443,"tls":"tls"})", nullptr},

    {"snell_obfs_host", "snell://psk@example.com:6333?obfs=http&obfs-host=o.example&obfsParam=p&host=h",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"psk","obfuscation":"http","obfuscationParam":"o.example"})",
     nullptr},
    {"snell_obfs_param", "snell://psk@example.com:6333?obfsParam=p&host=h",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"psk","obfuscationParam":"p"})", nullptr},
    {"snell_host_fallback", "snell://psk@example.com:6333?host=h",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"psk","obfuscationParam":"h"})", nullptr},
    {"snell_empty_obfs_host_counts", "snell://psk@example.com:6333?obfs-host=&host=h",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"psk","obfuscationParam":""})", nullptr},
    {"snell_whole_user_info", "snell://a:b@example.com:6333",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"a:b"})", nullptr},
    {"snell_version", "snell://psk@example.com:6333?version=4",
     R"({"type":"Snell","name":"example.com","host":"example.com","port":6333,"password":"psk",
        "pluginOptions":{"snell-version":"4"}})", nullptr},
    {"snell_no_psk", "snell://example.com:6333", nullptr, "missingRequiredField:psk"},
    {"snell_no_port_refused", "snell://psk@example.com", nullptr, "invalidPort"},

    {"ssh_default_port", "ssh://root@example.com",
     R"({"type":"SSH","name":"example.com","host":"example.com","port":22,"uuid":"root"})", nullptr},
    {"ssh_password", "ssh://root:pw@example.com:2222?ignored=1",
     R"({"type":"SSH","name":"example.com","host":"example.com","port":2222,"uuid":"root","password":"pw"})", nullptr},
    {"ssh_no_user", "ssh://:pw@example.com", nullptr, "missingRequiredField:user"},
    {"ssh_host_key_fingerprint",
     "ssh://u@example.com?hostkey=SHA256%3AJXzCRAqcACU8KR%2BkcSyiW06Qr8whxdfnllju3dpkzX4",
     R"({"type":"SSH","name":"example.com","host":"example.com","port":22,"uuid":"u",)"
     R"("publicKey":"SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4"})",
     nullptr},
    {"ssh_host_key_public_key",
     "ssh://u@example.com?host-key=ssh-ed25519%20AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav%2FCx9TCJI8VDoR8OaCTI",
     R"({"type":"SSH","name":"example.com","host":"example.com","port":22,"uuid":"u",)"
     R"("publicKey":"ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAINEgX1IGYPB5xAymKPYr8NHav/Cx9TCJI8VDoR8OaCTI"})",
     nullptr},
    {"ssh_host_key_unreadable_refused", "ssh://u@example.com?hostkey=SHA256%3Ashort", nullptr,
     "invalidFormat:hostkey"},

    {"mieru_authority_port_wins", "mieru://u:p@example.com:2999?port=3000",
     R"({"type":"Mieru","name":"example.com","host":"example.com","port":2999,"uuid":"u","password":"p"})", nullptr},
    {"mierus_port_parameter", "mierus://u:p@example.com?port=3000&protocol=TCP",
     R"({"type":"Mieru","name":"example.com","host":"example.com","port":3000,"uuid":"u","password":"p"})", nullptr},
    {"mieru_port_parameter_zero", "mieru://u@example.com?port=0", nullptr, "missingRequiredField:port"},
    {"mieru_port_parameter_range", "mieru://u@example.com?port=2000-3000", nullptr, "missingRequiredField:port"},
    {"mieru_no_port", "mieru://u@example.com", nullptr, "missingRequiredField:port"},
    {"mieru_user_checked_first", "mieru://example.com", nullptr, "missingRequiredField:user"},

    {"openconnect_full", "openconnect://user:pw@vpn.example.com?peer=p.example&insecure=1#Work",
     R"({"type":"OpenConnect","name":"Work","remark":"Work","host":"vpn.example.com","port":443,"uuid":"user","password":"pw","tls":"tls",
        "sni":"p.example","allowInsecure":true})",
     nullptr},
    {"anyconnect_alias", "anyconnect://user@vpn.example.com:8443?sni=s&allow_insecure=no",
     R"({"type":"OpenConnect","name":"vpn.example.com","host":"vpn.example.com","port":8443,"uuid":"user","tls":"tls","sni":"s"})", nullptr},
    {"openconnect_leading_colon", "openconnect://:pw@vpn.example.com", nullptr, "missingRequiredField:user"},
};

VINDLE_LINK_TABLE(CredentialLinks, Read, kCases);

}  // namespace
}  // namespace vindle
