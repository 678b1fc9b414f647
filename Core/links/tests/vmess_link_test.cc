// vmess:// links in the base64 JSON form.

#include <gtest/gtest.h>

#include "links/tests/link_expectation.h"
#include "support/base64.h"

namespace vindle {
namespace {

using testing::LinkCase;

struct VMessCase {
  const char* name;
  const char* json;  // encoded into the link
  const char* fields;
  const char* error;
};

class VMessJSONLinks : public ::testing::TestWithParam<VMessCase> {};

TEST_P(VMessJSONLinks, Read) {
  const VMessCase& c = GetParam();
  for (auto alphabet : {Base64Alphabet::standard, Base64Alphabet::url}) {
    for (bool padding : {true, false}) {
      std::string link = "vmess://" + base64Encode(c.json, alphabet, padding);
      testing::expectLinkCase({c.name, link.c_str(), c.fields, c.error}, [](const char* l) { return URIParser::parse(l); });
    }
  }
}

const VMessCase kCases[] = {
    {"full_ws_tls",
     R"({"v":"2","ps":"Tokyo 1","add":"example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0",
        "scy":"auto","net":"ws","type":"none","host":"cdn.example","path":"/ws","tls":"tls","sni":"sni.example",
        "alpn":"h2,,http/1.1","fp":"chrome","allowInsecure":1})",
     R"({"type":"Vmess","name":"Tokyo 1","remark":"Tokyo 1","host":"example.com","port":443,
        "uuid":"b831381d-6324-4d53-ad4f-8cda48b30811","alterId":0,"method":"auto","transport":"ws","wsHost":"cdn.example",
        "wsPath":"/ws","tls":"tls","sni":"sni.example","alpn":["h2","http/1.1"],"fingerprint":"chrome","allowInsecure":true})",
     nullptr},
    {"numeric_port_and_gun", R"({"add":"example.com","port":443,"id":"id","net":"gun","path":"svc","aid":2})",
     R"({"type":"Vmess","name":"example.com","host":"example.com","port":443,"uuid":"id","alterId":2,"transport":"grpc",
        "grpcServiceName":"svc"})",
     nullptr},
    {"host_only_is_address_and_ws_host", R"({"host":"example.com","port":"8080","id":"id","tls":"none","pbk":"k","sid":"s"})",
     R"({"type":"Vmess","name":"example.com","host":"example.com","port":8080,"uuid":"id","alterId":0,"wsHost":"example.com",
        "publicKey":"k","shortId":"s"})",
     nullptr},
    {"insecure_boolean_true", R"({"add":"a.example","port":1,"id":"id","allowInsecure":true,"aid":"x","tls":""})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":1,"uuid":"id","allowInsecure":true})", nullptr},
    {"insecure_string_true_is_false", R"({"add":"a.example","port":1,"id":"id","allowInsecure":"true"})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":1,"uuid":"id","alterId":0})", nullptr},
    {"alpn_only_comma", R"({"add":"a.example","port":1,"id":"id","alpn":","})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":1,"uuid":"id","alterId":0,"alpn":[]})", nullptr},
    // v2rayN's camouflage "type": tcp's http header with its host and path,
    // mKCP's header with "path" as the seed; h2 keeps its host and path.
    {"tcp_http_header", R"({"add":"a.example","port":80,"id":"id","net":"tcp","type":"http","host":"cdn.example","path":"/cam"})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":80,"uuid":"id","alterId":0,"transport":"tcp",
        "headerType":"http","wsHost":"cdn.example","wsPath":"/cam"})",
     nullptr},
    {"tcp_by_default", R"({"add":"a.example","port":80,"id":"id","type":"http"})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":80,"uuid":"id","alterId":0,"transport":"tcp",
        "headerType":"http"})",
     nullptr},
    {"kcp_header_and_seed", R"({"add":"a.example","port":9000,"id":"id","net":"kcp","type":"wechat-video","path":"s33d"})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":9000,"uuid":"id","alterId":0,"transport":"kcp",
        "headerType":"wechat-video","mkcpSeed":"s33d"})",
     nullptr},
    {"h2_host_and_path", R"({"add":"a.example","port":443,"id":"id","net":"h2","type":"none","host":"h.example","path":"/h2","tls":"tls"})",
     R"({"type":"Vmess","name":"a.example","host":"a.example","port":443,"uuid":"id","alterId":0,"transport":"h2",
        "wsHost":"h.example","wsPath":"/h2","tls":"tls"})",
     nullptr},
    {"missing_address", R"({"port":443,"id":"id"})", nullptr, "invalidHost"},
    {"empty_address", R"({"add":"","port":443,"id":"id"})", nullptr, "invalidHost"},
    {"bad_port", R"({"add":"a.example","port":"44x","id":"id"})", nullptr, "invalidPort"},
    {"fractional_port", R"({"add":"a.example","port":443.5,"id":"id"})", nullptr, "invalidPort"},
    {"missing_id", R"({"add":"a.example","port":443})", nullptr, "missingRequiredField:id"},
    {"checks_in_order_host_port_id", R"({"port":"x"})", nullptr, "invalidHost"},
    {"without_port_refused", R"({"add":"a.example","id":"id"})", nullptr, "invalidPort"},
    // Not JSON after all: read as a query form, which has no user info.
    {"brace_but_not_json", R"({"add":"a.example",)", nullptr, "missingRequiredField:uuid"},
    {"json_array_is_not_an_object", R"([1,2])", nullptr, "missingRequiredField:uuid"},
};

INSTANTIATE_TEST_SUITE_P(Links, VMessJSONLinks, ::testing::ValuesIn(kCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(VMessLinks, JSONFormKeepsAllFieldsEmptyThatItDoesNotName) {
  ProxyServer s = URIParser::parseVMess("vmess://" + base64Encode(R"({"add":"h.example","port":"0","id":"id"})"));
  EXPECT_EQ(s.port, 0);  // the reader itself applies no default; parse() refuses it
  EXPECT_EQ(s.alterId, 0);
  EXPECT_FALSE(s.lastUpdate);
  EXPECT_FALSE(s.wsPath);
  EXPECT_FALSE(s.grpcServiceName);
}

}  // namespace
}  // namespace vindle
