// ssr:// and brook:// links.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"
#include "support/base64.h"

namespace vindle {
namespace {

using testing::LinkCase;

std::string ssr(const std::string& payload) { return "ssr://" + base64Encode(payload, Base64Alphabet::url, false); }

const std::string kFields = "example.com:8388:auth_aes128_sha1:aes-256-cfb:tls1.2_ticket_auth:" + base64Encode("secret");
const std::string kLinks[] = {
    ssr(kFields + "/?remarks=" + base64Encode("Node 1", Base64Alphabet::url, false) + "&obfsparam=" +
        base64Encode("cdn.example") + "&protoparam=" + base64Encode("32:abc") + "&group=" + base64Encode("G")),
    ssr(kFields + "?remarks=" + base64Encode("Node 1")),
    ssr("example.com:8388:origin:none:plain:***"),
    ssr(kFields + "/?remarks=***"),
    ssr("example.com:8388:origin:none:plain"),
    ssr(":8388:origin:none:plain:"),
    ssr("example.com::origin:none:plain:"),
    ssr("example.com:8x:origin:none:plain:"),
    ssr("example.com:8388:origin:none:plain:" + base64Encode("pw") + ":extra"),
};

// The record of kFields after its name, and that of a plain
// "example.com:8388:origin:none:plain" payload before its password.
#define SSR_FIELDS                                                                                       \
  R"("host":"example.com","port":8388,"protocol_":"auth_aes128_sha1","method":"aes-256-cfb",)"           \
  R"("obfuscation":"tls1.2_ticket_auth","password":"secret")"
#define SSR_PLAIN                                                                                        \
  R"("type":"ShadowsocksR","name":"example.com","host":"example.com","port":8388,"protocol_":"origin",)" \
  R"("method":"none","obfuscation":"plain")"

const LinkCase kCases[] = {
    {"ssr_full", kLinks[0].c_str(),
     R"({"type":"ShadowsocksR","name":"Node 1","remark":"Node 1",)" SSR_FIELDS
     R"(,"obfuscationParam":"cdn.example","protocolParam":"32:abc"})",
     nullptr},
    {"ssr_question_mark_only", kLinks[1].c_str(),
     R"({"type":"ShadowsocksR","name":"Node 1","remark":"Node 1",)" SSR_FIELDS "}", nullptr},
    {"ssr_password_not_base64", kLinks[2].c_str(), "{" SSR_PLAIN R"(,"password":""})", nullptr},
    {"ssr_remarks_not_base64", kLinks[3].c_str(), R"({"type":"ShadowsocksR","name":"example.com",)" SSR_FIELDS "}", nullptr},
    {"ssr_extra_fields_ignored", kLinks[8].c_str(), "{" SSR_PLAIN R"(,"password":"pw"})", nullptr},
    {"ssr_five_fields", kLinks[4].c_str(), nullptr, "invalidFormat:invalid ShadowsocksR payload"},
    {"ssr_empty_host", kLinks[5].c_str(), nullptr, "invalidHost"},
    {"ssr_empty_port", kLinks[6].c_str(), nullptr, "invalidPort"},
    {"ssr_bad_port", kLinks[7].c_str(), nullptr, "invalidPort"},
    {"ssr_not_base64", "ssr://***", nullptr, "invalidBase64"},

    {"brook_server", "brook://server?server=1.2.3.4%3A9999&password=hello#My%20Brook",
     R"({"type":"Brook","name":"My Brook","remark":"My Brook","host":"1.2.3.4","port":9999,"password":"hello"})", nullptr},
    {"brook_wss", "brook://wssserver?server=1.2.3.4:443&password=pw&path=%2Fws",
     R"({"type":"Brook","name":"1.2.3.4","host":"1.2.3.4","port":443,"password":"pw","obfuscation":"wss","obfuscationParam":"/ws"})",
     nullptr},
    {"brook_ws", "brook://WSClient?server=1.2.3.4:80&password=pw",
     R"({"type":"Brook","name":"1.2.3.4","host":"1.2.3.4","port":80,"password":"pw","obfuscation":"ws"})", nullptr},
    {"brook_wsserver_is_ws_not_wss", "brook://wsserver?server=1.2.3.4:80&password=pw",
     R"({"type":"Brook","name":"1.2.3.4","host":"1.2.3.4","port":80,"password":"pw","obfuscation":"ws"})", nullptr},
    {"brook_wss_client", "brook://wssclient?server=1.2.3.4:443&password=pw",
     R"({"type":"Brook","name":"1.2.3.4","host":"1.2.3.4","port":443,"password":"pw","obfuscation":"wss"})", nullptr},
    {"brook_other_kind_has_no_websocket", "brook://quicserver?server=1.2.3.4:443&password=pw",
     R"({"type":"Brook","name":"1.2.3.4","host":"1.2.3.4","port":443,"password":"pw"})", nullptr},
    {"brook_no_server", "brook://server?address=1.2.3.4:9999&password=pw", nullptr, "missingRequiredField:server"},
    {"brook_no_password", "brook://server?server=1.2.3.4:9999", nullptr, "missingRequiredField:password"},
    {"brook_bad_server", "brook://server?server=%3A9999&password=pw", nullptr, "invalidHost"},
    {"brook_no_port_refused", "brook://server?server=1.2.3.4&password=pw", nullptr, "invalidPort"},
};

VINDLE_LINK_TABLE(ShadowsocksRAndBrookLinks, Read, kCases);

TEST(BrookReader, ServerWithoutPortGivesPortZero) {
  EXPECT_EQ(URIParser::parseBrook("brook://server?server=1.2.3.4&password=pw").port, 0);
}

}  // namespace
}  // namespace vindle
