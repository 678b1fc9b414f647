#include "clash/clash_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string_view>
#include <vector>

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
  a.diagnostics = {{.severity = ConfigDiagnostic::Severity::info, .value = "x"},
                   {.severity = ConfigDiagnostic::Severity::warning, .value = "y"}};
  b.diagnostics = {a.diagnostics[1], a.diagnostics[0]};
  EXPECT_NE(a, b);
}

TEST(ConfigDiagnostic, SeverityRawValuesAreExactAndLineTakesPartInEquality) {
  EXPECT_EQ(ConfigDiagnostic::severityFromRawValue("warning"), ConfigDiagnostic::Severity::warning);
  EXPECT_EQ(ConfigDiagnostic::severityFromRawValue("Warning"), std::nullopt);
  ConfigDiagnostic a{.severity = ConfigDiagnostic::Severity::warning, .value = "m", .path = "p"};
  ConfigDiagnostic b = a;
  b.line = 1;
  EXPECT_NE(a, b);
}

TEST(ConfigDiagnostic, KindsHaveDistinctNamesThatReadBack) {
  std::set<std::string_view> names;
  for (auto kind : ConfigDiagnostic::allKinds()) {
    auto name = ConfigDiagnostic::kindName(kind);
    EXPECT_FALSE(name.empty()) << static_cast<int>(kind);
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(ConfigDiagnostic::kindNamed(name), kind) << name;
  }
  EXPECT_EQ(names.size(), ConfigDiagnostic::kindCount);
  EXPECT_EQ(ConfigDiagnostic::kindNamed("ProxyInvalidPort"), std::nullopt);
}

// The form a reason stored as text keeps a finding in: the kind and its data
// come back whatever the data holds; anything else is no finding.
TEST(ConfigDiagnostic, StoredFormReadsBackAndRefusesOtherText) {
  using K = ConfigDiagnostic::Kind;
  struct Case {
    const char* name;
    ConfigDiagnostic finding;
    const char* stored;
  };
  for (const auto& c : std::vector<Case>{
           {"no data", {.kind = K::proxyNotAMapping}, "finding:proxyNotAMapping:::"},
           {"a name", {.kind = K::proxyInvalidPort, .name = "hk"}, "finding:proxyInvalidPort:hk::"},
           {"colons and percents",
            {.kind = K::shareLinkRefused, .name = "a:b", .value = "invalidPort", .other = "50%:"},
            "finding:shareLinkRefused:a%3Ab:invalidPort:50%25%3A"},
           {"three values",
            {.kind = K::relayHopUsesTLS, .name = "R", .value = "h2", .other = "h1"},
            "finding:relayHopUsesTLS:R:h2:h1"},
       }) {
    EXPECT_EQ(c.finding.stored(), c.stored) << c.name;
    EXPECT_EQ(ConfigDiagnostic::fromStored(c.stored), c.finding) << c.name;
  }
  for (const char* other :
       {"This server link has no valid port.", "finding:noSuchKind:::", "finding:proxyInvalidPort:a",
        "finding:proxyInvalidPort:a:b:c:d", "finding:proxyInvalidPort:%41::", ""})
    EXPECT_EQ(ConfigDiagnostic::fromStored(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vindle
