#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app_models/routing/geoip_texts.h"
#include "app_models/routing/rule_sets/rewrite_texts.h"
#include "testing/module_warning_cases.h"

namespace vindle::app {
namespace {

template <class E>
std::vector<E> everyRoutingKind(E last) {
  std::vector<E> out;
  for (int i = 0; i <= static_cast<int>(last); ++i) out.push_back(static_cast<E>(i));
  return out;
}

TEST(RoutingTexts, EveryKindHasText) {
  for (auto kind : everyRoutingKind(geoip::UpdateErrorKind::insecureMirror))
    EXPECT_FALSE(geoIPUpdateErrorText(geoip::UpdateError{kind}).isEmpty()) << int(kind);
  for (auto kind : everyRoutingKind(rewrites::SubscribeError::Kind::notWritten))
    EXPECT_FALSE(subscribeErrorText(rewrites::SubscribeError{kind, {}}).isEmpty()) << int(kind);
  for (auto kind : everyRoutingKind(rewrites::OverrideParseError::Kind::notAMapping))
    EXPECT_FALSE(overrideParseErrorText(rewrites::OverrideParseError{kind, {}}).isEmpty()) << int(kind);
  EXPECT_FALSE(moduleRefusalText(rewrites::ModuleRefusal{}).isEmpty());
}

// A module's warnings and the hooks it leaves out, in the words the command
// line gives them too; fails when a kind has no row.
TEST(RoutingTexts, EveryModuleWarningInWords) {
  const auto cases = ::vindle::testing::moduleWarningCases();
  for (auto kind : ::vindle::testing::everyModuleWarningKind()) {
    auto row = std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.warning.kind == kind; });
    if (row == cases.end()) {
      ADD_FAILURE() << "no row for warning kind " << int(kind);
      continue;
    }
    EXPECT_EQ(moduleWarningText(row->warning), QString::fromUtf8(row->words)) << int(kind);
  }
  EXPECT_TRUE(::vindle::testing::everyFailedScriptReasonHasARow());
  for (const auto& c : ::vindle::testing::failedScriptCases())
    EXPECT_EQ(failedScriptText(c.failed), QString::fromUtf8(c.words)) << c.words;
  for (const char* power : {"stop", "features", "evaluate"}) EXPECT_NE(powerText(power), QString::fromUtf8(power));
  EXPECT_EQ(powerText("stop"), QStringLiteral("stop it"));
}

// What a module does to all traffic: one line for every host intercepted,
// one for the traffic it sends around the tunnel.
TEST(RoutingTexts, ModuleSweepInWords) {
  const QString every = QStringLiteral("This module intercepts the HTTPS traffic of every host (*).");
  const QString both =
      QStringLiteral("This module sends all IPv4 and IPv6 traffic DIRECT, outside the tunnel, while it shows Connected.");
  const QString v4 =
      QStringLiteral("This module sends all IPv4 traffic DIRECT, outside the tunnel, while it shows Connected.");
  const QString v6 =
      QStringLiteral("This module sends all IPv6 traffic DIRECT, outside the tunnel, while it shows Connected.");
  struct Case {
    rewrites::ModuleSweep sweep;
    QStringList lines;
  };
  for (const auto& c : std::vector<Case>{{{false, false, false}, {}},
                                         {{true, false, false}, {every}},
                                         {{false, true, false}, {v4}},
                                         {{false, false, true}, {v6}},
                                         {{true, true, true}, {every, both}}}) {
    EXPECT_EQ(moduleSweepTexts(c.sweep), c.lines) << c.lines.join(QLatin1Char('|')).toStdString();
  }
}

TEST(RoutingTexts, WordsCarryTheirData) {
  using geoip::UpdateError;
  using geoip::UpdateErrorKind;
  using rewrites::OverrideParseError;
  struct Case {
    const char* name;
    QString text;
    const char* expected;
  };
  for (const auto& c : std::vector<Case>{
           {"geoip 404", geoIPUpdateErrorText(UpdateError{UpdateErrorKind::downloadFailed, "GeoLite2-ASN.mmdb", "HTTP 404"}),
            "Failed to download GeoLite2-ASN.mmdb: HTTP 404"},
           {"geoip empty",
            geoIPUpdateErrorText(UpdateError{UpdateErrorKind::downloadFailed, "GeoLite2-Country.mmdb", "empty response"}),
            "Failed to download GeoLite2-Country.mmdb: empty response"},
           {"geoip not mmdb", geoIPUpdateErrorText(UpdateError{UpdateErrorKind::notAValidMMDB, "GeoLite2-Country.mmdb"}),
            "The downloaded file (GeoLite2-Country.mmdb) is not a valid MMDB database."},
           {"geoip swapped",
            geoIPUpdateErrorText(UpdateError{UpdateErrorKind::unexpectedDatabaseType, {}, {}, "ASN", "GeoLite2-Country"}),
            "Downloaded database type mismatch (expected ASN, got GeoLite2-Country)."},
           {"geoip save", geoIPUpdateErrorText(UpdateError{UpdateErrorKind::writeFailed, "Country.mmdb.new"}),
            "Could not save Country.mmdb.new."},
           {"geoip bad URL", geoIPUpdateErrorText(UpdateError{UpdateErrorKind::badURL}), "The mirror URL is invalid."},
           {"subscribe 404", subscribeErrorText({rewrites::SubscribeError::Kind::fetchFailed, "HTTP 404"}),
            "Could not download it: HTTP 404"},
           {"subscribe bad link", subscribeErrorText({rewrites::SubscribeError::Kind::badURL, {}}),
            "That does not look like a valid link."},
           {"subscribe rule list", subscribeErrorText({rewrites::SubscribeError::Kind::nothingUsable, {}}),
            "No rewrites or scripts we can use were found. This is usually a routing rule list \u2014 add it under "
            "Rules instead."},
           {"override empty", overrideParseErrorText({OverrideParseError::Kind::empty, {}}), "The override file is empty."},
           {"override list", overrideParseErrorText({OverrideParseError::Kind::notAMapping, {}}),
            "The override file is not a YAML mapping."},
           {"override YAML", overrideParseErrorText({OverrideParseError::Kind::invalidYAML, "bad indent"}),
            "The override file could not be read: bad indent"},
           {"module unreadable", moduleRefusalText({OverrideParseError{OverrideParseError::Kind::empty, {}}}),
            "The override file is empty."},
           {"module empty", moduleRefusalText({}), "The module adds nothing that can be used."},
           {"subscribed", rewriteReportText({"list", 2, 1, 0, 1, 0, std::nullopt}), "list: 2 rewrites, 1 script, 0 hosts"},
           {"subscribed with losses", rewriteReportText({"Reddit", 1, 3, 1, 1, 2, "4 lines of an unknown kind"}),
            "Reddit: 1 rewrite, 3 scripts, 1 host; 2 could not be downloaded; 4 lines of an unknown kind"},
       }) {
    EXPECT_EQ(c.text, QString::fromUtf8(c.expected)) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
