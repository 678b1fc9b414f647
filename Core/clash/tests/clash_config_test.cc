#include "clash/clash_config.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

using Kind = ClashProxyGroup::Kind;

TEST(ClashProxyGroupKind, ClashNamesIgnoreCaseButNotSpelling) {
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("URL-Test"), Kind::urlTest);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("urltest"), Kind::urlTest);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("LoadBalance"), Kind::loadBalance);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("Select"), Kind::select);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("load_balance"), std::nullopt);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("url test"), std::nullopt);
  EXPECT_EQ(ClashProxyGroup::kindFromClashName("select "), std::nullopt);
}

TEST(ClashProxyGroupKind, RawValuesAreExact) {
  EXPECT_EQ(ClashProxyGroup::kindFromRawValue("Select"), std::nullopt);
  EXPECT_EQ(ClashProxyGroup::kindFromRawValue("load-balance"), Kind::loadBalance);
  EXPECT_EQ(ClashProxyGroup::rawValue(Kind::urlTest), "url-test");
}

TEST(ClashBuiltInOutbound, MatchesInAnyCase) {
  EXPECT_TRUE(ClashBuiltInOutbound::isBuiltIn("pass"));
  EXPECT_TRUE(ClashBuiltInOutbound::isBuiltIn("Global"));
  EXPECT_TRUE(ClashBuiltInOutbound::isBuiltIn("Reject-Drop"));
  EXPECT_FALSE(ClashBuiltInOutbound::isBuiltIn("PROXY"));
  EXPECT_FALSE(ClashBuiltInOutbound::isBuiltIn("REJECT-NO-DROP"));
  EXPECT_FALSE(ClashBuiltInOutbound::isBuiltIn("REJECT-TINYGIF"));
  EXPECT_FALSE(ClashBuiltInOutbound::isBuiltIn(""));
}

TEST(ClashConfig, GeneralEnumerationsAndEmptiness) {
  EXPECT_EQ(ClashConfig::modeFromRawValue("Rule"), std::nullopt);
  EXPECT_EQ(ClashConfig::modeFromRawValue("rule"), ClashConfig::Mode::rule);
  EXPECT_EQ(JSONCoder<ClashConfig::LogLevel>::encode(ClashConfig::LogLevel::warning, DateStrategy::iso8601), "warning");
  EXPECT_EQ(JSONCoder<ClashConfig::Mode>::decode(Json("direct"), "mode", DateStrategy::iso8601), ClashConfig::Mode::direct);
  EXPECT_THROW(JSONCoder<ClashConfig::Mode>::decode(Json("Direct"), "mode", DateStrategy::iso8601), DecodingError);

  ClashConfig c;
  c.dns = ClashDNS{};
  c.hosts = std::map<std::string, ClashConfig::HostValue>{{"a", std::string("1.1.1.1")}};
  c.port = 1;
  EXPECT_TRUE(c.isEmpty());
  c.proxyProviders["p"];
  EXPECT_FALSE(c.isEmpty());
  EXPECT_EQ(ClashConfig::addresses(ClashConfig::HostValue(std::vector<std::string>{})), std::vector<std::string>{});
  EXPECT_EQ(ClashConfig::addresses(ClashConfig::HostValue(std::string())), std::vector<std::string>{""});

  ClashConfig a, b;
  a.diagnostics = {{ConfigDiagnostic::Severity::info, "x", std::nullopt, std::nullopt},
                   {ConfigDiagnostic::Severity::warning, "y", std::nullopt, std::nullopt}};
  b.diagnostics = {a.diagnostics[1], a.diagnostics[0]};
  EXPECT_NE(a, b);
}

TEST(ConfigDiagnostic, SeverityRawValuesAreExactAndLineTakesPartInEquality) {
  EXPECT_EQ(ConfigDiagnostic::severityFromRawValue("warning"), ConfigDiagnostic::Severity::warning);
  EXPECT_EQ(ConfigDiagnostic::severityFromRawValue("Warning"), std::nullopt);
  ConfigDiagnostic a{ConfigDiagnostic::Severity::warning, "m", "p", std::nullopt};
  ConfigDiagnostic b = a;
  b.line = 1;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace vindle
