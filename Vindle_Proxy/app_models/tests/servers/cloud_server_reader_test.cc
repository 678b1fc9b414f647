#include "app_models/servers/cloud_server_reader.h"

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

const char* kRecordA = R"({"id":"0E2E5C7A-1F2B-4C3D-9E8F-0A1B2C3D4E5F","type":"Trojan","name":"A","host":"a.example","port":443})";
const char* kRecordB = R"({"id":"1E2E5C7A-1F2B-4C3D-9E8F-0A1B2C3D4E5F","type":"Trojan","name":"B","host":"b.example","port":8443})";

TEST(CloudServerReader, ShapesAndLooseObjects) {
  const Uuid editing = Uuid::random();
  struct Case {
    const char* name;
    std::string body;
    std::string host;  // empty: an error is expected
    std::string error;
  } cases[] = {
      {"record list gives its first", std::string("[") + kRecordA + "," + kRecordB + "]", "a.example", ""},
      {"one record", kRecordB, "b.example", ""},
      {"empty list", "[]", "", "Unsupported JSON format."},
      {"list of loose objects", R"([{"host":"x.example","port":1}])", "", "Unsupported JSON format."},
      {"loose object", R"({"add":"x.example","port":"8388","ps":"Office"})", "x.example", ""},
      {"string port with a space", R"({"host":"x.example","port":" 443"})", "", "JSON must include host and port."},
      {"no host", R"({"port":443})", "", "JSON must include host and port."},
      {"zero port", R"({"host":"x.example","port":0})", "", "JSON must include host and port."},
  };
  for (const auto& c : cases) {
    CloudReadResult result = readCloudServer(c.body, editing);
    if (c.host.empty()) {
      EXPECT_FALSE(result.server) << c.name;
      EXPECT_EQ(result.error, c.error) << c.name;
    } else {
      ASSERT_TRUE(result.server) << c.name << ": " << result.error;
      EXPECT_EQ(result.server->host, c.host) << c.name;
    }
  }
  EXPECT_FALSE(readCloudServer("not json", editing).error.empty());
  EXPECT_FALSE(readCloudServer("42", editing).server);
}

TEST(CloudServerReader, LooseKeysAliasesAndTypes) {
  const Uuid editing = Uuid::random();
  auto read = [&](const char* body) {
    CloudReadResult result = readCloudServer(body, editing);
    EXPECT_TRUE(result.server) << body << ": " << result.error;
    return result.server.value_or(ProxyServer{});
  };
  ProxyServer vmess = read(R"({"type":"vmess","add":"v.example","port":"+443","id":"uid","net":"ws","path":"/p",
                              "tls":true,"alpn":["h2"],"alterId":"7","peer":"sni.example","ps":""})");
  EXPECT_EQ(vmess.type, ProxyProtocol::vmess);  // lower case fails the record form, read loosely
  EXPECT_EQ(vmess.id, editing);
  EXPECT_EQ(vmess.port, 443);
  EXPECT_EQ(vmess.uuid, "uid");
  EXPECT_EQ(vmess.transport, "ws");
  EXPECT_EQ(vmess.wsPath, "/p");
  EXPECT_EQ(vmess.tls, "tls");
  EXPECT_EQ(vmess.alpn, std::vector<std::string>{"h2"});
  EXPECT_FALSE(vmess.alterId);  // a string is not accepted there
  EXPECT_EQ(vmess.sni, "sni.example");
  EXPECT_EQ(vmess.remark, "");   // present though empty
  EXPECT_EQ(vmess.name, "");
  ProxyServer other = read(R"({"type":"wg","host":"h","port":1,"tls":"none","plugin":"V2RAY-PLUGIN","alpn":"h2"})");
  EXPECT_EQ(other.type, ProxyProtocol::shadowsocks);  // unknown names fall back
  EXPECT_FALSE(other.tls);
  EXPECT_EQ(other.plugin, Plugin::v2rayPlugin);
  EXPECT_FALSE(other.alpn);
  EXPECT_EQ(other.name, "h");
  ProxyServer big = read(R"({"host":"h","port":70000})");
  EXPECT_EQ(big.port, 70000);  // the editor's save checks the range

  auto records = readCloudRecords(std::string("[") + kRecordA + "," + kRecordB + "]");
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), 2u);
  EXPECT_FALSE(readCloudRecords(R"({"host":"x.example","port":1})"));
}

}  // namespace
}  // namespace vindle::app
