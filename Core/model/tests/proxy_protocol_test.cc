#include "model/proxy_protocol.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

TEST(ProxyProtocolTest, StoredTextsReadOnlyExactly) {
  struct Case {
    const char* text;
    std::optional<ProxyProtocol> expected;
  };
  const Case cases[] = {
      {"Vmess", ProxyProtocol::vmess},
      {"VMess", std::nullopt},
      {"vmess", std::nullopt},
      {"HA Group", ProxyProtocol::haGroup},
      {"HAGroup", std::nullopt},
      {"HA-Group", std::nullopt},
      {"HA group", std::nullopt},
      {"Socks5 Over TLS", ProxyProtocol::socks5OverTLS},
      {"Socks5 over TLS", std::nullopt},
      {" Socks5", std::nullopt},
      {"HTTP2", ProxyProtocol::http2},
      {"HTTP/2", std::nullopt},
      {"Relay", ProxyProtocol::relay},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyProtocolFromRawValue(c.text), c.expected) << c.text;
}

TEST(ProxyProtocolTest, EveryCaseRoundTripsAndListIsInPickerOrder) {
  const auto& all = allProxyProtocols();
  ASSERT_EQ(all.size(), 26u);
  EXPECT_EQ(all.front(), ProxyProtocol::shadowsocks);
  EXPECT_EQ(all.back(), ProxyProtocol::relay);
  int selectable = 0;
  for (auto p : all) {
    EXPECT_EQ(proxyProtocolFromRawValue(rawValue(p)), p);
    selectable += isUserSelectable(p);
  }
  EXPECT_EQ(selectable, 21);
  EXPECT_EQ(rawValue(ProxyProtocol::socks5OverTLS), "Socks5 Over TLS");
}

TEST(ProxyProtocolTest, FlagsOfTheSpecialCases) {
  EXPECT_EQ(maturity(ProxyProtocol::lua), ProtocolMaturity::unimplemented);
  EXPECT_EQ(badge(ProxyProtocol::lua), "UNAVAILABLE");
  EXPECT_FALSE(isUserSelectable(ProxyProtocol::lua));
  EXPECT_TRUE(isConnectable(ProxyProtocol::lua));
  EXPECT_TRUE(isUnimplemented(ProxyProtocol::lua));

  EXPECT_EQ(maturity(ProxyProtocol::subscribe), ProtocolMaturity::meta);
  EXPECT_EQ(rawValue(maturity(ProxyProtocol::subscribe)), "Internal");
  EXPECT_FALSE(isUserSelectable(ProxyProtocol::subscribe));
  EXPECT_FALSE(isConnectable(ProxyProtocol::subscribe));

  for (auto p : {ProxyProtocol::haGroup, ProxyProtocol::relay}) {
    EXPECT_EQ(maturity(p), ProtocolMaturity::ga);
    EXPECT_TRUE(isGroup(p));
    EXPECT_FALSE(isUserSelectable(p));
    EXPECT_TRUE(isConnectable(p));
  }
  EXPECT_EQ(maturity(ProxyProtocol::openWeb), ProtocolMaturity::ga);
  EXPECT_FALSE(isUserSelectable(ProxyProtocol::openWeb));
  EXPECT_FALSE(isGroup(ProxyProtocol::openWeb));
  EXPECT_FALSE(badge(ProxyProtocol::vless).has_value());
  EXPECT_EQ(maturity(ProxyProtocol::vless), ProtocolMaturity::ga);
}

TEST(ProxyProtocolTest, PickerShowsOnlyTheStableSection) {
  std::vector<ProtocolMaturity> sections;
  for (auto m : allProtocolMaturities()) {
    for (auto p : allProxyProtocols()) {
      if (maturity(p) == m && isUserSelectable(p)) {
        sections.push_back(m);
        break;
      }
    }
  }
  EXPECT_EQ(sections, std::vector<ProtocolMaturity>{ProtocolMaturity::ga});
}

TEST(ProtocolMaturityTest, StoredTexts) {
  const char* expected[] = {"Stable", "Beta", "Experimental", "Unimplemented", "Internal"};
  size_t i = 0;
  for (auto m : allProtocolMaturities()) {
    EXPECT_EQ(rawValue(m), expected[i++]);
    EXPECT_EQ(protocolMaturityFromRawValue(rawValue(m)), m);
  }
  EXPECT_FALSE(protocolMaturityFromRawValue("stable"));
}

TEST(PluginTest, StoredTextsReadOnlyExactly) {
  EXPECT_EQ(rawValue(Plugin::none), "None");
  EXPECT_EQ(pluginFromRawValue("None"), Plugin::none);
  EXPECT_FALSE(pluginFromRawValue("none"));
  EXPECT_FALSE(pluginFromRawValue("v2ray"));
  EXPECT_EQ(pluginFromRawValue("simple-obfs"), Plugin::simpleObfs);
  const char* expected[] = {"None", "kcptun", "v2ray-plugin", "cloak", "gost", "simple-obfs"};
  size_t i = 0;
  for (auto p : allPlugins()) EXPECT_EQ(rawValue(p), expected[i++]);
}

TEST(ProxyProtocolTest, JSONFormIsTheStoredText) {
  EXPECT_EQ(JSONCoder<ProxyProtocol>::encode(ProxyProtocol::haGroup, DateStrategy::iso8601), Json("HA Group"));
  EXPECT_EQ(JSONCoder<ProxyProtocol>::decode(Json("Vmess"), "type", DateStrategy::iso8601), ProxyProtocol::vmess);
  try {
    JSONCoder<ProxyProtocol>::decode(Json("vmess"), "type", DateStrategy::iso8601);
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind, DecodingError::Kind::dataCorrupted);
    EXPECT_EQ(e.path, "type");
  }
  try {
    JSONCoder<Plugin>::decode(Json(3), "plugin", DateStrategy::iso8601);
    FAIL();
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind, DecodingError::Kind::typeMismatch);
  }
}

}  // namespace
}  // namespace vindle
