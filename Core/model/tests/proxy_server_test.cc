#include "model/proxy_server.h"

#include <gtest/gtest.h>

#include "golden_files.h"

namespace vindle {
namespace {

using testing::readGolden;

Json parse(std::string_view text) {
  auto v = parseJSON(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? *v : Json();
}

const char* kMinimal =
    R"({"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","type":"Shadowsocks","name":"n","host":"h","port":1})";

class ProxyServerGoldenTest : public ::testing::TestWithParam<const char*> {};

TEST_P(ProxyServerGoldenTest, StoredFormRoundTripsByteForByte) {
  std::string text = readGolden(GetParam());
  ASSERT_FALSE(text.empty());
  ProxyServer server = ProxyServer::fromJSON(parse(text));
  EXPECT_EQ(writeJSON(server.toJSON(), kStoredJSON), text);
  // The reference-date form carries the same record.
  ProxyServer again = ProxyServer::fromJSON(server.toJSON(DateStrategy::referenceSeconds),
                                            DateStrategy::referenceSeconds);
  EXPECT_EQ(again, server);
}

INSTANTIATE_TEST_SUITE_P(Files, ProxyServerGoldenTest,
                         ::testing::Values("server_minimal.json", "server_shadowsocks.json",
                                           "server_shadowsocksr.json", "server_vmess.json", "server_vless.json",
                                           "server_trojan.json", "server_hysteria2.json", "server_tuic.json",
                                           "server_wireguard.json", "server_socks5_tls.json",
                                           "server_group_nested.json"));

TEST(ProxyServerTest, MinimalObjectGetsDefaultsAndWritesEightKeysInFieldOrder) {
  ProxyServer s = ProxyServer::fromJSON(parse(kMinimal));
  EXPECT_FALSE(s.oneTimeAuth);
  EXPECT_FALSE(s.allowInsecure);
  EXPECT_EQ(s.plugin, Plugin::none);
  EXPECT_FALSE(s.password);
  EXPECT_FALSE(s.members);
  EXPECT_FALSE(s.ech);
  EXPECT_EQ(writeJSON(s.toJSON()),
            R"({"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0","type":"Shadowsocks","name":"n","host":"h","port":1,)"
            R"("oneTimeAuth":false,"plugin":"None","allowInsecure":false})");
}

TEST(ProxyServerTest, DecodingEdgeCases) {
  struct Case {
    const char* name;
    const char* extra;  // members appended to the minimal object (may replace a key)
    std::optional<DecodingError::Kind> error;
    const char* errorPath;
  };
  const Case cases[] = {
      {"port as text", R"("port":"443")", DecodingError::Kind::typeMismatch, "port"},
      {"port null", R"("port":null)", DecodingError::Kind::valueNotFound, "port"},
      {"port fractional", R"("port":443.5)", DecodingError::Kind::dataCorrupted, "port"},
      {"port whole float", R"("port":443.0)", std::nullopt, ""},
      {"type other case", R"("type":"shadowsocks")", DecodingError::Kind::dataCorrupted, "type"},
      {"type unknown", R"("type":"Naive")", DecodingError::Kind::dataCorrupted, "type"},
      {"plugin lower none", R"("plugin":"none")", DecodingError::Kind::dataCorrupted, "plugin"},
      {"plugin null", R"("plugin":null)", std::nullopt, ""},
      {"id not a uuid", R"("id":"server-1")", DecodingError::Kind::dataCorrupted, "id"},
      {"alpn as text", R"("alpn":"h2")", DecodingError::Kind::typeMismatch, "alpn"},
      {"alpn element", R"("alpn":["h2",3])", DecodingError::Kind::typeMismatch, "alpn[1]"},
      {"bool as text", R"("allowInsecure":"true")", DecodingError::Kind::typeMismatch, "allowInsecure"},
      {"bool as number", R"("fragmentEnabled":1)", DecodingError::Kind::typeMismatch, "fragmentEnabled"},
      {"plugin options not texts", R"("pluginOptions":{"mux":4})", DecodingError::Kind::typeMismatch,
       "pluginOptions.mux"},
      {"member without port", R"("members":[{"id":"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F1","type":"VLESS","name":"m","host":"h"}])",
       DecodingError::Kind::keyNotFound, "members[0].port"},
      {"ISO date with fraction", R"("lastUpdate":"2024-05-06T07:08:09.250Z")", DecodingError::Kind::dataCorrupted,
       "lastUpdate"},
      {"date as number in ISO form", R"("lastUpdate":12.5)", DecodingError::Kind::typeMismatch, "lastUpdate"},
      {"unknown keys ignored", R"("obfs":"x","ssrProtocol":"auth_aes128_md5","future":{"a":[1]})", std::nullopt, ""},
      {"optional nulls", R"("password":null,"alterId":null,"members":null)", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Json object = parse(kMinimal);
    Json extra = parse(std::string("{") + c.extra + "}");
    for (auto& [k, v] : extra.items()) object[k] = v;
    try {
      ProxyServer s = ProxyServer::fromJSON(object);
      EXPECT_FALSE(c.error) << c.name << ": decoded";
      EXPECT_FALSE(s.ssrProtocol) << c.name;
      EXPECT_FALSE(s.password) << c.name;
    } catch (const DecodingError& e) {
      ASSERT_TRUE(c.error) << c.name << ": " << e.what();
      EXPECT_EQ(e.kind, *c.error) << c.name << ": " << e.what();
      EXPECT_EQ(e.path, c.errorPath) << c.name;
    }
  }
  Json missingPort = parse(kMinimal);
  missingPort.erase("port");
  EXPECT_THROW(ProxyServer::fromJSON(missingPort), DecodingError);
  EXPECT_THROW(ProxyServer::fromJSON(Json::array()), DecodingError);
}

TEST(ProxyServerTest, PresenceIsKeptApartFromEmptiness) {
  Json object = parse(kMinimal);
  object["password"] = "";
  object["alpn"] = Json::array();
  object["protocol_"] = "auth_aes128_md5";
  ProxyServer s = ProxyServer::fromJSON(object);
  EXPECT_EQ(s.password, "");
  EXPECT_EQ(s.ssrProtocol, "auth_aes128_md5");
  ASSERT_TRUE(s.alpn);
  Json back = s.toJSON();
  EXPECT_EQ(back["password"], "");
  EXPECT_EQ(back["alpn"], Json::array());
  EXPECT_EQ(back["protocol_"], "auth_aes128_md5");
  EXPECT_FALSE(back.contains("ssrProtocol"));

  ProxyServer withoutAlpn = s;
  withoutAlpn.alpn.reset();
  EXPECT_NE(s, withoutAlpn);
}

// Where `key` stands among the keys `j` writes, in their order.
std::ptrdiff_t keyPlace(const Json& j, const char* key) {
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  return std::find(keys.begin(), keys.end(), key) - keys.begin();
}

TEST(ProxyServerTest, EchIsStoredAndOlderFilesStillRead) {
  ProxyServer s = ProxyServer::fromJSON(parse(kMinimal));
  EXPECT_FALSE(s.toJSON().contains("ech"));
  s.ech = "AEX+DQ==";
  s.publicKey = "pk";
  s.congestionControl = "bbr";
  Json j = s.toJSON();
  // Between shortId/publicKey and congestionControl, in field order.
  EXPECT_LT(keyPlace(j, "publicKey"), keyPlace(j, "ech"));
  EXPECT_LT(keyPlace(j, "ech"), keyPlace(j, "congestionControl"));
  EXPECT_EQ(ProxyServer::fromJSON(j), s);
  EXPECT_EQ(ProxyServer::fromJSON(j).ech, "AEX+DQ==");
}

TEST(ProxyServerTest, TheSniMarkIsWrittenOnlyWhenSetSoOlderFilesStayAsTheyWere) {
  ProxyServer s = ProxyServer::fromJSON(parse(kMinimal));
  EXPECT_FALSE(s.sniUserSet) << "a file from before the mark reads as unmarked";
  EXPECT_FALSE(s.toJSON().contains("sniUserSet"));
  Json null = parse(kMinimal);
  null["sniUserSet"] = nullptr;
  EXPECT_FALSE(ProxyServer::fromJSON(null).sniUserSet);
  Json text = parse(kMinimal);
  text["sniUserSet"] = "true";
  EXPECT_THROW(ProxyServer::fromJSON(text), DecodingError);

  s.sni = "sni.example";
  s.latency = 30;
  s.groupType = "select";
  s.sniUserSet = true;
  Json j = s.toJSON();
  EXPECT_EQ(j["sniUserSet"], true);
  EXPECT_LT(keyPlace(j, "latency"), keyPlace(j, "sniUserSet"));
  EXPECT_LT(keyPlace(j, "sniUserSet"), keyPlace(j, "groupType"));
  EXPECT_EQ(ProxyServer::fromJSON(j), s);
  ProxyServer unmarked = s;
  unmarked.sniUserSet = false;
  EXPECT_NE(unmarked, s);
}

TEST(ProxyServerTest, EqualityCoversEveryFieldAndCanonicalText) {
  ProxyServer a = ProxyServer::fromJSON(parse(readGolden("server_shadowsocks.json")));
  ProxyServer b = a;
  EXPECT_EQ(a, b);
  b.latency = 88;
  EXPECT_NE(a, b);
  b = a;
  b.ech = "x";
  EXPECT_NE(a, b);
  b = a;
  b.providerRef = "astrill:1";
  EXPECT_NE(a, b);
  b = a;
  b.lastUpdate = b.lastUpdate->addingSeconds(1);
  EXPECT_NE(a, b);

  // "é" precomposed and decomposed are the same text.
  a.name = "Caf\xC3\xA9";
  b = a;
  b.name = "Cafe\xCC\x81";
  EXPECT_EQ(a, b);
  b.name = "CAF\xC3\x89";
  EXPECT_NE(a, b);

  // Plugin options compare as maps.
  Json x = parse(kMinimal), y = parse(kMinimal);
  x["pluginOptions"] = parse(R"({"a":"1","b":"2"})");
  y["pluginOptions"] = parse(R"({"b":"2","a":"1"})");
  EXPECT_EQ(ProxyServer::fromJSON(x), ProxyServer::fromJSON(y));
  y["pluginOptions"] = parse(R"({"b":"2","a":"3"})");
  EXPECT_NE(ProxyServer::fromJSON(x), ProxyServer::fromJSON(y));
}

TEST(ProxyServerTest, NestedGroupsRoundTrip) {
  ProxyServer group = ProxyServer::fromJSON(parse(readGolden("server_group_nested.json")));
  ASSERT_TRUE(group.members);
  ASSERT_EQ(group.members->size(), 2u);
  const ProxyServer& chain = (*group.members)[1];
  EXPECT_EQ(chain.type, ProxyProtocol::relay);
  ASSERT_TRUE(chain.members);
  EXPECT_EQ((*chain.members)[0].type, ProxyProtocol::trojan);
  EXPECT_EQ(ProxyServer::fromJSON(group.toJSON()), group);

  ProxyServer changed = group;
  (*(*changed.members)[1].members)[1].port = 1;
  EXPECT_NE(changed, group);
}

TEST(ProxyServerTest, DatesFollowTheDocumentsForm) {
  ProxyServer s = ProxyServer::fromJSON(parse(kMinimal));
  s.lastUpdate = Date::fromReferenceSeconds(736672089.75);  // with a fraction

  Json iso = s.toJSON(DateStrategy::iso8601);
  EXPECT_EQ(iso["lastUpdate"], "2024-05-06T07:08:09Z");
  ProxyServer fromISO = ProxyServer::fromJSON(iso);
  EXPECT_EQ(fromISO.lastUpdate->referenceSeconds(), 736672089.0);  // cut to the second
  EXPECT_NE(fromISO, s);

  Json ref = s.toJSON(DateStrategy::referenceSeconds);
  EXPECT_EQ(ref["lastUpdate"], 736672089.75);
  EXPECT_EQ(ProxyServer::fromJSON(ref, DateStrategy::referenceSeconds), s);
  EXPECT_THROW(ProxyServer::fromJSON(ref, DateStrategy::iso8601), DecodingError);

  // Dates the ISO form cannot carry are refused when read and clamped when
  // written, so a stored list always reads back.
  ref["lastUpdate"] = 1e300;
  EXPECT_THROW(ProxyServer::fromJSON(ref, DateStrategy::referenceSeconds), DecodingError);
  s.lastUpdate = Date::fromReferenceSeconds(1e300);
  EXPECT_EQ(s.toJSON()["lastUpdate"], "9999-12-31T23:59:59Z");
  EXPECT_NO_THROW(ProxyServer::fromJSON(s.toJSON()));
}

TEST(ProxyServerTest, PasswordCredentialKeyUsesTheLowerCaseId) {
  ProxyServer s = ProxyServer::fromJSON(parse(kMinimal));
  EXPECT_EQ(s.passwordCredentialKey(), "proxy-server-password-0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
  EXPECT_FALSE(ProxyServer{}.providerRef);
}

TEST(ProxyServerTest, ListReadersKeepOrFailAsAsked) {
  Json list = Json::array();
  list.push_back(parse(kMinimal));
  Json bad = parse(kMinimal);
  bad["port"] = "1";
  list.push_back(bad);
  list.push_back(parse(kMinimal));

  std::vector<DecodingError> errors;
  auto kept = decodeListSkippingBad<ProxyServer>(list, DateStrategy::iso8601, &errors);
  EXPECT_EQ(kept.size(), 2u);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].path, "[1].port");
  EXPECT_THROW(decodeList<ProxyServer>(list, DateStrategy::iso8601), DecodingError);
}

}  // namespace
}  // namespace vindle
