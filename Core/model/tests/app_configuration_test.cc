#include "model/app_configuration.h"

#include <gtest/gtest.h>

#include "golden_files.h"

namespace vindle {
namespace {

using testing::readGolden;

Json parse(std::string_view text) { return *parseJSON(text); }

TEST(AppConfigurationTest, EmptyObjectIsTheDefaultConfiguration) {
  AppConfiguration c = AppConfiguration::fromJSON(parse("{}"));
  EXPECT_EQ(c, AppConfiguration{});
  EXPECT_TRUE(c.diagnostics.enabled);
  EXPECT_EQ(c.diagnostics.rollingFrequency, "Daily");
  EXPECT_TRUE(c.general.bypassSystem && c.general.udpRelay && c.general.icmpAutoReply && c.general.privateIpAnswer);
  EXPECT_EQ(c.general.dnsServer, (std::vector<std::string>{"https://1.1.1.1/dns-query", "8.8.8.8"}));
  EXPECT_EQ(c.general.skipProxy.size(), 6u);
  EXPECT_FALSE(c.httpsDecryption.enabled);
  // Nulls read like missing keys.
  EXPECT_EQ(AppConfiguration::fromJSON(parse(R"({"general":null,"rules":null,"diagnostics":null})")),
            AppConfiguration{});
}

TEST(AppConfigurationTest, DefaultConfigurationStoredForm) {
  EXPECT_EQ(writeJSON(AppConfiguration{}.toJSON(), kStoredJSON), readGolden("configuration_default.json"));
  EXPECT_EQ(AppConfiguration::fromJSON(parse(readGolden("configuration_default.json"))), AppConfiguration{});
}

TEST(AppConfigurationTest, EmptyGeneralIsTheDefaultGeneralSettings) {
  AppConfiguration c = AppConfiguration::fromJSON(parse(R"({"general":{}})"));
  EXPECT_EQ(c.general, GeneralSettings{});
  EXPECT_EQ(c.general.wifiUpload.port, 8080);
  EXPECT_TRUE(c.general.misc.autorotate);
  EXPECT_EQ(c.general.onDemand.interface, "Any");
}

TEST(AppConfigurationTest, FullFileRoundTripsByteForByte) {
  std::string text = readGolden("configuration_full.json");
  AppConfiguration c = AppConfiguration::fromJSON(parse(text));
  EXPECT_EQ(writeJSON(c.toJSON(), kStoredJSON), text);
  EXPECT_EQ(AppConfiguration::fromJSON(c.toJSON()), c);
  EXPECT_NE(c, AppConfiguration{});
  // The default record round-trips too, in field order.
  AppConfiguration d;
  EXPECT_EQ(AppConfiguration::fromJSON(parse(writeJSON(d.toJSON()))), d);
  std::vector<std::string> keys;
  Json encoded = d.toJSON();
  for (auto& [k, v] : encoded.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"general", "rules", "hosts", "urlRewrites", "headerRewrites",
                                            "bodyRewrites", "mapLocal", "httpsDecryption", "filters", "diagnostics",
                                            "proxyGroups"}));
}

TEST(AppConfigurationTest, FailuresAndTheLenientGroupList) {
  struct Case {
    const char* name;
    const char* json;
    const char* path;  // nullptr: decodes
  };
  const Case cases[] = {
      {"on-demand needs every key", R"({"general":{"onDemand":{}}})", "general.onDemand.enabled"},
      {"misc needs every key", R"({"general":{"misc":{"reminder":true}}})", "general.misc.autorotate"},
      {"bad rules", R"({"rules":[{"type":"DOMAIN"}]})", "rules[0].policy"},
      {"rules not a list", R"({"rules":{}})", "rules"},
      {"decryption needs both keys", R"({"httpsDecryption":{"enabled":true}})", "httpsDecryption.hostnames"},
      {"diagnostics needs both keys", R"({"diagnostics":{"enabled":true}})", "diagnostics.rollingFrequency"},
      {"ipv6 as text", R"({"general":{"ipv6":"true"}})", "general.ipv6"},
      {"policy of wrong shape", R"({"general":{"nameserverPolicy":{"a":"1.1.1.1"}}})", "general.nameserverPolicy.a"},
      {"bad groups dropped", R"({"proxyGroups":[{"name":"x"}],"hosts":{"a":"1.2.3.4"}})", nullptr},
      {"groups not a list", R"({"proxyGroups":"x"})", nullptr},
      {"unknown keys", R"({"future":1,"general":{"future":[]}})", nullptr},
  };
  for (const auto& c : cases) {
    try {
      AppConfiguration config = AppConfiguration::fromJSON(parse(c.json));
      EXPECT_EQ(c.path, nullptr) << c.name << ": decoded";
      EXPECT_TRUE(config.proxyGroups.empty()) << c.name;
    } catch (const DecodingError& e) {
      ASSERT_NE(c.path, nullptr) << c.name << ": " << e.what();
      EXPECT_EQ(e.path, c.path) << c.name;
    }
  }
  AppConfiguration kept = AppConfiguration::fromJSON(parse(R"({"proxyGroups":[1],"hosts":{"a":"1.2.3.4"}})"));
  EXPECT_EQ(kept.hosts.at("a"), "1.2.3.4");
}

TEST(AppConfigurationTest, OptionalsAndEquality) {
  GeneralSettings absent;
  GeneralSettings empty;
  empty.tunExcludedRoutes = std::vector<std::string>{};
  EXPECT_FALSE(absent.toJSON().contains("tunExcludedRoutes"));
  EXPECT_EQ(empty.toJSON()["tunExcludedRoutes"], Json::array());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(GeneralSettings::decode(empty.toJSON(), {}, DateStrategy::iso8601), empty);

  AppConfiguration a, b;
  a.rules = {{RuleType::domain, "a", RulePolicy::Kind::direct, false}, {RuleType::final, std::nullopt, {}, false}};
  b.rules = {a.rules[1], a.rules[0]};
  EXPECT_NE(a, b);
  a.rules = b.rules;
  a.hosts = {{"x", "1"}, {"y", "2"}};
  b.hosts = {{"y", "2"}, {"x", "1"}};
  EXPECT_EQ(a, b);
}

}  // namespace
}  // namespace vindle
