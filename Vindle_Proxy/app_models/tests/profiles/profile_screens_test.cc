// The profile screens' models: the import sheet, its report, the usage card,
// the profile list and card, the detail page and the YAML viewer and editor.

#include <QLocale>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>

#include "app_models/profiles/import_report_model.h"
#include "app_models/profiles/import_sheet_model.h"
#include "app_models/profiles/profile_detail_model.h"
#include "app_models/profiles/profile_import_texts.h"
#include "app_models/profiles/profile_list_model.h"
#include "app_models/profiles/subscription_usage.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"
#include "app_models/profiles/yaml_viewer_model.h"

namespace vindle::app {
namespace {

using testing::FakeProfileService;
using testing::FakeScheduler;

ProfileItem item(const QString& name, bool active = false) {
  ProfileItem p;
  p.id = QUuid::createUuid();
  p.name = name;
  p.isActive = active;
  return p;
}

ProfileImportReport reportFor(const ProfileItem& p) {
  ProfileImportReport r;
  r.profileID = p.id;
  r.profileName = p.name;
  r.proxies = 3;
  return r;
}

// The toasts and the profile service that the report, list, detail and YAML
// screens work over.
class ProfileScreen : public ::testing::Test {
 protected:
  // A new profile, stored after those stored already.
  ProfileItem stored(const QString& name, bool active = false) {
    ProfileItem p = item(name, active);
    service.items.push_back(p);
    return p;
  }
  FakeScheduler clock;
  ToastCenter toasts{clock};
  FakeProfileService service;
};
class ImportReport : public ProfileScreen {};
class ProfileList : public ProfileScreen {};
class ProfileDetail : public ProfileScreen {};
class YamlViewer : public ProfileScreen {};

TEST(ImportSheet, NormalizedLinkTakesTheUrlOfInstallLinksOnly) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"clash://install-config?url=https%3A%2F%2Fexample.com%2Fsub%3Ftoken%3Da1&name=x",
       "https://example.com/sub?token=a1"},
      {"STASH://install-config?url=https://a.example/s", "https://a.example/s"},
      {"vindle://install-config?name=n&url=https://b.example/s", "https://b.example/s"},
      {"Vazededazevo://x?url=https://c.example/", "https://c.example/"},
      {"sub://x?url=https://d.example/y", "https://d.example/y"},
      {"clash://install-config?name=only", "clash://install-config?name=only"},  // no url item
      {"clash://install-config?url=", "clash://install-config?url="},            // empty value
      {"https://example.com/?url=https://other.example/", "https://example.com/?url=https://other.example/"},
      {"no scheme at all", "no scheme at all"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ImportSheetModel::normalizedLink(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected)) << c.input;
}

TEST(ImportSheet, StageTextsAndProgress) {
  using K = ImportProgress::Kind;
  struct Case {
    std::optional<ImportProgress> stage;
    const char* text;
    double fraction;
  } cases[] = {
      {std::nullopt, "Working\u2026", 0},
      {ImportProgress{K::detecting}, "Detecting format\u2026", 0.35},
      {ImportProgress{K::resolvingProviders, 0, 0}, "Resolving providers\u2026", 0.7},
      {ImportProgress{K::resolvingProviders, 1, 4}, "Resolving providers 2 of 4\u2026", 0.5875},
      {ImportProgress{K::downloading}, "Downloading\u2026", 0.2},
      {ImportProgress{K::parsing}, "Parsing\u2026", 0.5},
      {ImportProgress{K::converting}, "Building\u2026", 0.9},
      {ImportProgress{K::done}, "Done", 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImportSheetModel::stageText(c.stage), QString::fromUtf8(c.text));
    EXPECT_DOUBLE_EQ(ImportSheetModel::progressFraction(c.stage), c.fraction) << c.text;
  }
  EXPECT_EQ(ImportSheetModel::progressLabel(std::nullopt), QStringLiteral("Importing"));
}

TEST(ImportSheet, LinkFieldJudgesBeforeImporting) {
  struct Case {
    const char* link;
    std::optional<const char*> imported;  // the URL handed to the store
    bool refused;
  } cases[] = {
      {"  https://example.com/sub.yaml \n", "https://example.com/sub.yaml", false},
      {"clash://install-config?url=https%3A%2F%2Fexample.com%2Fs", "https://example.com/s", false},
      {"proxies:\n  - name: a\n    type: ss\n    server: 1.2.3.4\n", std::nullopt, true},  // a document
      {"example.com/sub", std::nullopt, true},                                              // no "://"
      {"https://exa mple.com/x", std::nullopt, true},                                       // a blank inside
      {"\n\n", std::nullopt, false},                                                        // nothing happens
  };
  for (const auto& c : cases) {
    FakeProfileService service;
    ImportSheetModel sheet(service);
    sheet.setLink(QString::fromUtf8(c.link));
    sheet.importLink();
    ASSERT_EQ(service.imports.size(), c.imported ? 1u : 0u) << c.link;
    if (c.imported) {
      EXPECT_EQ(service.imports[0].kind, ImportRequest::Kind::url);
      EXPECT_EQ(service.imports[0].value, QString::fromUtf8(*c.imported));
    }
    EXPECT_EQ(sheet.errorMessage().has_value(), c.refused) << c.link;
    if (c.refused) {
      EXPECT_EQ(*sheet.errorMessage(), ImportSheetModel::notALinkMessage());
    }
  }
}

TEST(ImportSheet, ImportButtonStateFollowsBlanksAndImporting) {
  FakeProfileService service;
  ImportSheetModel sheet(service);
  sheet.setLink(QStringLiteral(" \t "));
  EXPECT_FALSE(sheet.canImportLink());
  sheet.setLink(QStringLiteral("\n"));
  EXPECT_TRUE(sheet.canImportLink());
  sheet.setLink(QStringLiteral("https://a.example/"));
  service.importing = true;
  EXPECT_FALSE(sheet.canImportLink());
}

TEST(ImportSheet, AProviderTitlesTheSheetAndHintsAtItsLink) {
  struct Case {
    std::optional<QString> name;
    std::optional<QString> hint;
    QString title;
    QString placeholder;
  } cases[] = {
      {std::nullopt, std::nullopt, QStringLiteral("Add a Subscription"),
       QString::fromUtf8("clash:// \u00b7 https://\u2026 \u00b7 ss://\u2026")},
      {QStringLiteral("Marzban"), QStringLiteral("https://panel.example/sub/\u2026"), QStringLiteral("Add Marzban"),
       QStringLiteral("https://panel.example/sub/\u2026")},
      {QStringLiteral("SSPanel"), QString(), QStringLiteral("Add SSPanel"),
       QString::fromUtf8("clash:// \u00b7 https://\u2026 \u00b7 ss://\u2026")},
  };
  for (const auto& c : cases) {
    FakeProfileService service;
    ImportSheetModel sheet(service);
    if (c.name) sheet.setProvider(*c.name, c.hint);
    EXPECT_EQ(sheet.title(), c.title);
    EXPECT_EQ(sheet.linkPlaceholder(), c.placeholder);
  }
}

TEST(ImportSheet, SuccessShowsTheReportAndTellsTheOpenerFailureShowsTheError) {
  FakeProfileService service;
  std::vector<QString> told;
  ImportSheetModel sheet(service, {}, [&](const ProfileImportReport& r) { told.push_back(r.profileName); });
  service.groups = {QStringLiteral("Proxy")};
  sheet.setFetchVia(QStringLiteral("Proxy"));
  sheet.setLink(QStringLiteral("https://a.example/sub"));
  sheet.importLink();
  ASSERT_TRUE(service.pendingImport);
  EXPECT_EQ(service.fetchVias[0], QStringLiteral("Proxy"));
  EXPECT_EQ(service.userAgents[0], QStringLiteral("clash.meta/1.19.0"));
  service.pendingImport(std::nullopt, QStringLiteral("The server answered 404."));
  EXPECT_EQ(sheet.errorMessage(), QStringLiteral("The server answered 404."));
  EXPECT_FALSE(sheet.showReport());
  EXPECT_EQ(sheet.link(), QStringLiteral("https://a.example/sub"));  // kept for Retry

  sheet.setFetchVia(QStringLiteral("DIRECT"));
  sheet.importLink();  // Retry
  EXPECT_FALSE(sheet.errorMessage());
  EXPECT_EQ(service.fetchVias[1], std::nullopt);
  ProfileItem p = item(QStringLiteral("Sub"));
  service.pendingImport(reportFor(p), {});
  EXPECT_TRUE(sheet.showReport());
  EXPECT_EQ(told, std::vector<QString>{QStringLiteral("Sub")});

  sheet.setLink(QStringLiteral("x"));
  sheet.importLink();
  sheet.clearError();
  EXPECT_FALSE(sheet.errorMessage());
  EXPECT_TRUE(sheet.link().isEmpty());
}

TEST(ImportSheet, ClipboardOffersLinksAndDocumentsAndImportsEachItsWay) {
  EXPECT_FALSE(ImportSheetModel::clipboardCandidate(QStringLiteral("  just words ")));
  EXPECT_FALSE(ImportSheetModel::clipboardCandidate(QStringLiteral("\n")));
  const QString doc = QStringLiteral(
      "\n\nproxies:\n  - {name: a, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: p}\n"
      "rules:\n  - MATCH,DIRECT\n");
  auto candidate = ImportSheetModel::clipboardCandidate(doc);
  ASSERT_TRUE(candidate);
  EXPECT_FALSE(candidate->isLink);
  EXPECT_EQ(candidate->subtitle, QStringLiteral("proxies:"));
  auto long_link = ImportSheetModel::clipboardCandidate(QStringLiteral("https://example.com/") + QString(60, 'a'));
  ASSERT_TRUE(long_link);
  EXPECT_TRUE(long_link->isLink);
  EXPECT_EQ(long_link->subtitle.size(), 48);

  FakeProfileService service;
  ImportSheetModel sheet(service);
  sheet.importClipboard(doc);
  ASSERT_EQ(service.imports.size(), 1u);
  EXPECT_EQ(service.imports[0].kind, ImportRequest::Kind::text);
  EXPECT_EQ(service.imports[0].value, doc.trimmed());
  EXPECT_EQ(sheet.pastedText(), doc.trimmed());
  EXPECT_FALSE(sheet.errorMessage());  // a document is not judged as a link
}

TEST(ImportSheet, EmptyConfigurationAndPrefilledLink) {
  FakeProfileService service;
  ImportSheetModel sheet(service, QStringLiteral("https://pre.example/"));
  sheet.appeared();
  EXPECT_EQ(sheet.link(), QStringLiteral("https://pre.example/"));
  sheet.setLink(QStringLiteral("typed"));
  sheet.appeared();
  EXPECT_EQ(sheet.link(), QStringLiteral("typed"));
  sheet.createEmptyConfiguration(QStringLiteral("  \t"));
  ASSERT_EQ(service.imports.size(), 1u);
  EXPECT_EQ(service.imports[0].name, QStringLiteral("New Configuration"));
  EXPECT_TRUE(service.imports[0].value.endsWith(QStringLiteral("rules:\n  - MATCH,DIRECT")));
  EXPECT_EQ(service.imports[0].value.count(QLatin1Char('\n')), 5);
  sheet.importFile(std::nullopt);
  EXPECT_EQ(service.imports.size(), 1u);  // an empty choice is silent
}

TEST_F(ImportReport, CutOffsOfSkippedNamesAndFindings) {
  struct Case {
    int count, limit, shown;
    std::optional<const char*> more;
  } cases[] = {
      {12, ImportReportModel::kSkippedShown, 12, std::nullopt},
      {13, ImportReportModel::kSkippedShown, 12, "+ 1 more"},
      {30, ImportReportModel::kFindingsShown, 30, std::nullopt},
      {31, ImportReportModel::kFindingsShown, 30, "+ 1 more"},
  };
  for (const auto& c : cases) {
    if (c.limit == ImportReportModel::kSkippedShown) {
      QStringList names;
      for (int i = 0; i < c.count; ++i) names << QString::number(i);
      EXPECT_EQ(ImportReportModel::shownSkipped(names).size(), c.shown);
    } else {
      std::vector<ReaderFinding> findings(std::size_t(c.count));
      EXPECT_EQ(int(ImportReportModel::shownFindings(findings).size()), c.shown);
    }
    auto more = ImportReportModel::moreLine(c.count, c.limit);
    EXPECT_EQ(more.has_value(), c.more.has_value());
    if (c.more) {
      EXPECT_EQ(*more, QString::fromUtf8(*c.more));
    }
  }
}

// A rules-only ".conf" file became a configuration entry: the report names
// it and counts its rules and groups; there is no profile to activate or
// document to view, so the one button finishes, even when an active profile
// shares nothing with it.
TEST_F(ImportReport, AConfigurationEntryIsToldAndOnlyFinishes) {
  stored(QStringLiteral("Home"), true);
  ProfileImportReport r;
  r.configEntryID = QUuid::createUuid();
  r.profileName = QStringLiteral("ad_block_top500.conf");
  r.rules = 14;
  r.groups = {QStringLiteral("Proxy")};
  int finished = 0;
  ImportReportModel model(r, service, toasts, [&] { ++finished; });
  EXPECT_TRUE(model.isConfigEntry());
  EXPECT_FALSE(model.isAlreadyActive());
  EXPECT_EQ(model.titleLine(), QStringLiteral("Imported \"ad_block_top500.conf\""));
  EXPECT_EQ(model.primaryTitle(), QStringLiteral("Done"));
  EXPECT_FALSE(model.showsRowDone());
  EXPECT_FALSE(model.showsViewYAML());
  EXPECT_TRUE(ImportReportModel::configEntryLine().contains(QStringLiteral("Routing")));
  model.primaryAction();
  EXPECT_EQ(finished, 1);
  EXPECT_TRUE(service.activated.empty());
  EXPECT_FALSE(service.pendingActivate);
  EXPECT_FALSE(toasts.current());

  // The same report from a profile import keeps its activation.
  ProfileImportReport profile = reportFor(service.items[0]);
  EXPECT_FALSE(ImportReportModel(profile, service, toasts, {}).isConfigEntry());
  EXPECT_TRUE(ImportReportModel(profile, service, toasts, {}).showsViewYAML());
}

TEST_F(ImportReport, ActionTitlesFollowErrorsAndTheActiveProfile) {
  ProfileItem p = stored(QStringLiteral("Home"));
  ProfileImportReport r = reportFor(p);
  r.diagnostics = {{ReaderFinding::Severity::warning, QStringLiteral("w"), 3},
                   {ReaderFinding::Severity::info, QStringLiteral("i"), std::nullopt}};
  int finished = 0;
  ImportReportModel model(r, service, toasts, [&] { ++finished; });
  EXPECT_EQ(model.primaryTitle(), QStringLiteral("Activate"));
  EXPECT_TRUE(model.showsRowDone());
  EXPECT_EQ(model.titleLine(), QStringLiteral("Imported \"Home\""));
  r.duration = 1.25;
  EXPECT_EQ(ImportReportModel(r, service, toasts, {}).durationLine(), QStringLiteral("in 1.2 s"));
  r.diagnostics.push_back({ReaderFinding::Severity::error, QStringLiteral("e"), 9});
  EXPECT_EQ(ImportReportModel(r, service, toasts, {}).primaryTitle(), QStringLiteral("Activate anyway"));

  model.openFinding(r.diagnostics[0]);
  EXPECT_EQ(model.jumpToLine(), 3);
  model.yamlClosed();
  EXPECT_EQ(model.jumpToLine(), 3);  // kept until the next opening
  model.viewYAML();
  EXPECT_FALSE(model.jumpToLine());

  // A failed activation still toasts and finishes.
  model.primaryAction();
  ASSERT_TRUE(service.pendingActivate);
  service.pendingActivate(ProfileChange::refused, QStringLiteral("no resolved form"));
  EXPECT_EQ(finished, 1);
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Home is active"));

  service.items[0].isActive = true;
  EXPECT_EQ(model.primaryTitle(), QStringLiteral("Done"));
  EXPECT_FALSE(model.showsRowDone());
  model.primaryAction();
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(service.activated.size(), 1u);

  ProviderState ok{QStringLiteral("a"), QStringLiteral("a"), 0, std::nullopt};
  ProviderState failed{QStringLiteral("b"), QStringLiteral("b"), 5, QStringLiteral("timed out")};
  EXPECT_EQ(ImportReportModel::providerValue(ok), QStringLiteral("0 entries"));
  ok.count = 1;
  EXPECT_EQ(ImportReportModel::providerValue(ok), QStringLiteral("1 entry"));
  ok.count = 2;
  EXPECT_EQ(ImportReportModel::providerValue(ok), QStringLiteral("2 entries"));
  EXPECT_EQ(ImportReportModel::providerValue(failed), QStringLiteral("Failed"));
}

TEST(SubscriptionUsage, ThresholdsAndTexts) {
  const QDateTime now = QDateTime::currentDateTime();
  constexpr std::int64_t GB = 1000LL * 1000 * 1000;
  struct Case {
    const char* name;
    TrafficQuota q;
    double fraction;
    int percent;
    bool attention;
    bool usageLine;
  } cases[] = {
      {"3 of 10 GB", {3 * GB, std::nullopt, 10 * GB, std::nullopt}, 0.3, 30, false, true},
      {"no total", {3 * GB, 1, std::nullopt, std::nullopt}, 0, 0, false, false},
      {"total 0", {3 * GB, 1, 0, std::nullopt}, 0, 0, false, true},
      {"over", {9 * GB, 9 * GB, 10 * GB, std::nullopt}, 1, 100, true, true},
      {"0.899", {899, std::nullopt, 1000, std::nullopt}, 0.899, 89, false, true},
      {"0.9", {900, std::nullopt, 1000, std::nullopt}, 0.9, 90, true, true},
      {"0.999", {999, std::nullopt, 1000, std::nullopt}, 0.999, 99, true, true},
      {"7 days", {1, std::nullopt, 1000, now.addDays(7)}, 0.001, 0, true, true},
      {"8 days", {1, std::nullopt, 1000, now.addDays(8)}, 0.001, 0, false, true},
      {"past", {std::nullopt, std::nullopt, std::nullopt, now.addDays(-3)}, 0, 0, true, false},
      {"negative and huge", {-5, INT64_MAX, INT64_MAX, std::nullopt}, 1, 100, true, true},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(SubscriptionUsage::usedFraction(c.q), c.fraction, 1e-9) << c.name;
    EXPECT_EQ(SubscriptionUsage::percent(c.q), c.percent) << c.name;
    EXPECT_EQ(SubscriptionUsage::needsAttention(c.q, now), c.attention) << c.name;
    EXPECT_EQ(SubscriptionUsage::usageLine(c.q).has_value(), c.usageLine) << c.name;
  }
  TrafficQuota past{std::nullopt, std::nullopt, std::nullopt, now.addDays(-3)};
  EXPECT_EQ(SubscriptionUsage::daysRemaining(past, now), -3);
  EXPECT_TRUE(SubscriptionUsage::expiryLine(past, now)->endsWith(QStringLiteral(" \u00b7 -3 days")));
  // The expiry date names the whole year, never two digits of it.
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  const TrafficQuota dated{std::nullopt, std::nullopt, std::nullopt,
                           QDateTime(QDate(2027, 1, 17), QTime(12, 0), Qt::LocalTime)};
  EXPECT_TRUE(SubscriptionUsage::expiryLine(dated, now)->startsWith(QStringLiteral("Expires Jan 17, 2027 \u00b7 ")))
      << SubscriptionUsage::expiryLine(dated, now)->toStdString();
  QLocale::setDefault(QLocale::system());
  EXPECT_EQ(SubscriptionUsage::accessibilityValue(past), QStringLiteral("Usage unknown"));
  EXPECT_FALSE(SubscriptionUsage::cardQuotaText(TrafficQuota{5, 5, 0, std::nullopt}));
  EXPECT_FALSE(SubscriptionUsage::cardQuotaText(TrafficQuota{std::nullopt, std::nullopt, 10, std::nullopt}));
  EXPECT_TRUE(SubscriptionUsage::cardQuotaText(TrafficQuota{20, std::nullopt, 10, std::nullopt}));
}

TEST(FlowLayout, WrapsOnlyAfterTheFirstChildOfALine) {
  const std::vector<QSize> three = {{40, 20}, {50, 24}, {30, 20}};
  struct Case {
    const char* name;
    std::vector<QSize> children;
    std::optional<int> width;
    QSize size;
    std::vector<QPoint> positions;
  } cases[] = {
      {"none, open", {}, std::nullopt, {0, 0}, {}},
      {"none, 100", {}, 100, {100, 0}, {}},
      {"open width", three, std::nullopt, {40 + 50 + 30 + 3 * 6, 24}, {{0, 0}, {46, 0}, {102, 0}}},
      {"width 100", three, 100, {100, 24 + 6 + 20}, {{0, 0}, {46, 0}, {0, 30}}},
      {"width 0", three, 0, {0, 20 + 6 + 24 + 6 + 20}, {{0, 0}, {0, 26}, {0, 56}}},
  };
  for (const auto& c : cases) {
    auto out = flowLayout(c.children, c.width, 6);
    EXPECT_EQ(out.size, c.size) << c.name;
    EXPECT_EQ(out.positions, c.positions) << c.name;
  }
}

TEST_F(ProfileList, CardLookAndSummary) {
  ProfileItem p = item(QStringLiteral("Work"), true);
  p.proxyCount = 12;
  p.groupCount = 3;
  p.ruleCount = 40;
  EXPECT_EQ(ProfileCardLook::summary(p), QStringLiteral("12 proxies \u00b7 3 groups \u00b7 40 rules"));
  using A = ProfileCardLook::Accessory;
  EXPECT_EQ(ProfileCardLook::accessory(p, false), A::activeBadge);
  EXPECT_EQ(ProfileCardLook::hint(p), QStringLiteral("Turns this profile off"));
  const QDateTime now = QDateTime::currentDateTime();
  p.updatedAt = now.addSecs(-7200);
  EXPECT_EQ(ProfileCardLook::statusLine(p, now), QStringLiteral("Updated 2 hours ago"));
  p.lastError = QStringLiteral("HTTP 500");
  EXPECT_EQ(ProfileCardLook::accessory(p, false), A::errorBadge);
  EXPECT_EQ(ProfileCardLook::statusLine(p, now), QStringLiteral("HTTP 500"));
  EXPECT_EQ(ProfileCardLook::accessory(p, true), A::spinner);
  p.lastError.reset();
  p.updatedAt.reset();
  EXPECT_FALSE(ProfileCardLook::statusLine(p, now));
}

// A profile that updates itself says when it next will, after its last
// update; one without automatic updates or without a source says nothing.
TEST_F(ProfileList, CardSaysWhenTheNextUpdateComes) {
  const QDateTime now = QDateTime::currentDateTime();
  const QString link = QStringLiteral("https://example.com/sub.yaml");
  struct Case {
    const char* name;
    std::optional<QString> source;
    std::optional<double> interval;  // seconds
    qint64 updatedSecondsAgo;
    QString line;
  } cases[] = {
      {"every 6 hours, 2 hours ago", link, 6 * 3600, 7200, "Updated 2 hours ago \u00b7 next in 4 hours"},
      {"every 30 minutes, 10 minutes ago", link, 1800, 600, "Updated 10 minutes ago \u00b7 next in 20 minutes"},
      {"every day, just now", link, 86400, 10, "Updated just now \u00b7 next in 23 hours"},
      {"every 2 days", link, 2 * 86400, 3600, "Updated 1 hour ago \u00b7 next in 1 day"},
      {"overdue", link, 3600, 7200, "Updated 2 hours ago \u00b7 update due"},
      {"no automatic updates", link, std::nullopt, 7200, "Updated 2 hours ago"},
      {"interval of zero", link, 0, 7200, "Updated 2 hours ago"},
      {"no source", std::nullopt, 3600, 600, "Updated 10 minutes ago"},
  };
  for (const auto& c : cases) {
    ProfileItem p = item(QStringLiteral("Work"));
    p.sourceURL = c.source;
    p.autoUpdateInterval = c.interval;
    p.updatedAt = now.addSecs(-c.updatedSecondsAgo);
    EXPECT_EQ(ProfileCardLook::statusLine(p, now), c.line) << c.name;
  }
}

TEST_F(ProfileList, ActivationToastsAndAFailedUpdateShowsFourSeconds) {
  ProfileItem on = stored(QStringLiteral("On"), true), off = stored(QStringLiteral("Off"));
  ProfileListModel list(service, toasts);

  list.cardClicked(on);
  EXPECT_EQ(service.deactivations, 1);
  service.pendingDeactivate(ProfileChange::done);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("On is off"));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Your own rules are used."));
  toasts.dismiss();
  clock.advance(1000);

  list.cardClicked(off);
  service.pendingActivate(ProfileChange::refused, QStringLiteral("failed"));
  EXPECT_FALSE(toasts.current());  // no toast for a failed activation
  list.cardClicked(off);
  service.pendingActivate(ProfileChange::done, {});
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Off is active"));
  EXPECT_FALSE(toasts.current()->message);
  toasts.dismiss();
  clock.advance(1000);

  list.refresh(off);
  ProfileImportReport r = reportFor(off);
  r.proxies = 1;
  service.pendingUpdate(r, {});
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Updated Off"));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("1 proxies"));
  toasts.dismiss();
  clock.advance(1000);

  list.refresh(off);
  service.pendingUpdate(std::nullopt, QStringLiteral("The server could not be reached."));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::error);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Update failed"));
  EXPECT_EQ(toasts.current()->message, QStringLiteral("The server could not be reached."));
  EXPECT_DOUBLE_EQ(toasts.current()->duration, 4.0);
  clock.advance(3900);
  EXPECT_TRUE(toasts.current());
  clock.advance(200);
  EXPECT_FALSE(toasts.current());
}

TEST_F(ProfileList, DeleteAsksFirstAndRenameStoresAsTyped) {
  ProfileItem a = stored(QStringLiteral("My \"best\"")), b = stored(QStringLiteral("B"));
  ProfileListModel list(service, toasts);

  list.askDelete(a);
  EXPECT_TRUE(service.removed.empty());
  EXPECT_EQ(list.deleteTitle(), QStringLiteral("Delete \"My \"best\"\"?"));
  list.cancelDelete();
  list.confirmDelete();  // nothing pending: nothing deleted
  EXPECT_TRUE(service.removed.empty());
  list.askDelete(a);
  list.confirmDelete();
  EXPECT_EQ(service.removed, std::vector<QUuid>{a.id});
  EXPECT_FALSE(list.deleting());

  list.beginRename(a);
  list.setNewName(QStringLiteral("typed"));
  list.cancelRename();
  list.beginRename(b);
  EXPECT_EQ(list.newName(), QStringLiteral("B"));
  list.setNewName(QString());
  list.saveRename();
  ASSERT_EQ(service.renames.size(), 1u);
  EXPECT_EQ(service.renames[0].second, QString());

  service.exported.reset();
  list.exportProfile(a);
  EXPECT_FALSE(list.sharedFile());
}

TEST_F(ProfileDetail, IntervalLoadsAndSaves) {
  struct Case {
    std::optional<double> stored;
    bool autoUpdate;
    int minutes;
    int choice;
  } cases[] = {
      {86400, true, 1440, 4}, {90, true, 30, 0}, {0, true, 30, 0}, {-60, true, 30, 0},
      {28800, true, 480, -1},  // 8 hours: no matching choice, kept as stored
      {std::nullopt, false, 360, 2},
  };
  for (const auto& c : cases) {
    FakeProfileService fresh;
    ProfileItem p = item(QStringLiteral("P"));
    p.autoUpdateInterval = c.stored;
    p.wifiOnlyUpdates = true;
    fresh.items = {p};
    ProfileDetailModel detail(p.id, fresh, toasts);
    detail.load();
    EXPECT_EQ(detail.autoUpdate(), c.autoUpdate);
    EXPECT_EQ(detail.intervalMinutes(), c.minutes);
    EXPECT_EQ(detail.intervalChoiceIndex(), c.choice);
    EXPECT_TRUE(fresh.intervals.empty());  // loading writes nothing
  }
  ProfileItem p = stored(QStringLiteral("P"));
  ProfileDetailModel detail(p.id, service, toasts);
  detail.load();
  detail.setAutoUpdate(true);
  detail.setIntervalMinutes(720);
  detail.setAutoUpdate(false);
  ASSERT_EQ(service.intervals.size(), 3u);
  EXPECT_EQ(service.intervals[0].second, 21600.0);
  EXPECT_EQ(service.intervals[1].second, 43200.0);
  EXPECT_EQ(service.intervals[2].second, std::nullopt);
  EXPECT_TRUE(service.wifiOnly.empty());

  detail.updateNow();
  service.pendingUpdate(std::nullopt, QStringLiteral("timed out"));
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Update failed"));
  EXPECT_DOUBLE_EQ(toasts.current()->duration, 4.0);

  detail.remove();
  service.items.clear();
  EXPECT_EQ(detail.title(), QStringLiteral("Profile"));
  EXPECT_FALSE(detail.profile());
}

// Each record edit the store does not take: an error toast, the screen reads
// the stored record back, nothing is recorded as stored.
TEST_F(ProfileDetail, AnEditTheStoreRefusesIsToldAndTheStoredValuesStay) {
  struct Case {
    const char* name;
    std::function<void(ProfileDetailModel&)> edit;
  };
  const Case cases[] = {
      {"rename", [](ProfileDetailModel& d) { d.setName(QStringLiteral("typed")); d.rename(); }},
      {"auto update", [](ProfileDetailModel& d) { d.setAutoUpdate(false); }},
      {"interval", [](ProfileDetailModel& d) { d.setIntervalMinutes(720); }},
      {"wi-fi only", [](ProfileDetailModel& d) { d.setWifiOnly(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfileService fresh;
    ProfileItem p = item(QStringLiteral("P"));
    p.autoUpdateInterval = 86400;
    p.wifiOnlyUpdates = true;
    fresh.items = {p};
    fresh.refusesWrites = true;
    ToastCenter shown{clock};
    ProfileDetailModel detail(p.id, fresh, shown);
    detail.load();
    c.edit(detail);
    ASSERT_TRUE(shown.current());
    EXPECT_EQ(shown.current()->style, Toast::Style::error);
    EXPECT_EQ(shown.current()->title, QStringLiteral("Couldn't save the profile"));
    EXPECT_EQ(detail.name(), QStringLiteral("P"));
    EXPECT_TRUE(detail.autoUpdate());
    EXPECT_EQ(detail.intervalMinutes(), 1440);
    EXPECT_TRUE(detail.wifiOnly());
    EXPECT_TRUE(fresh.renames.empty() && fresh.intervals.empty() && fresh.wifiOnly.empty());
  }
}

TEST_F(ProfileList, ARenameTheStoreRefusesIsTold) {
  ProfileItem a = stored(QStringLiteral("A"));
  service.refusesWrites = true;
  ProfileListModel list(service, toasts);
  list.beginRename(a);
  list.setNewName(QStringLiteral("typed"));
  list.saveRename();
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->style, Toast::Style::error);
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Couldn't rename A"));
  EXPECT_EQ(service.items[0].name, QStringLiteral("A"));
  EXPECT_FALSE(list.renaming());
}

// A copy or a removal the store refuses: an error toast names the profile,
// and the list is as it was.
TEST_F(ProfileList, ACopyOrARemovalTheStoreRefusesIsTold) {
  const struct {
    const char* name;
    std::function<void(ProfileListModel&, ProfileDetailModel&, const ProfileItem&)> change;
    const char* toast;
  } cases[] = {
      {"duplicate", [](ProfileListModel& l, ProfileDetailModel&, const ProfileItem& p) { l.duplicate(p); },
       "Couldn't duplicate A | The copy could not be saved; nothing was changed."},
      {"delete from the list",
       [](ProfileListModel& l, ProfileDetailModel&, const ProfileItem& p) {
         l.askDelete(p);
         l.confirmDelete();
       },
       "Couldn't delete A | The shared directory could not be written; the profile is still there."},
      {"delete from its page", [](ProfileListModel&, ProfileDetailModel& d, const ProfileItem&) { d.remove(); },
       "Couldn't delete the profile | The shared directory could not be written; the profile is still there."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfileService fresh;
    ProfileItem a = item(QStringLiteral("A"));
    fresh.items = {a};
    fresh.refusesWrites = true;
    ToastCenter shown{clock};
    ProfileListModel list(fresh, shown);
    ProfileDetailModel detail(a.id, fresh, shown);
    c.change(list, detail, a);
    ASSERT_TRUE(shown.current());
    EXPECT_EQ(shown.current()->style, Toast::Style::error);
    EXPECT_EQ((shown.current()->title + QStringLiteral(" | ") + shown.current()->message.value_or(QString())).toStdString(),
              c.toast);
    ASSERT_EQ(fresh.items.size(), 1u);
    EXPECT_EQ(fresh.items[0].id, a.id);
    EXPECT_TRUE(fresh.duplicated.empty() && fresh.removed.empty());
    EXPECT_FALSE(list.deleting());
  }
}

// Switching a profile on or off or removing it, when the store refuses the
// change or the active routing profile cannot follow into the configuration
// that takes over: each screen tells which, instead of "is off".
TEST_F(ProfileList, ASwitchOrRemovalThatIsRefusedOrNotFollowedIsTold) {
  const QString notFollowed = routingNotFollowedText();
  using Step = std::function<void(ProfileListModel&, ProfileDetailModel&, FakeProfileService&, const ProfileItem&)>;
  const Step offFromList = [](ProfileListModel& l, ProfileDetailModel&, FakeProfileService&, const ProfileItem& p) {
    l.cardClicked(p);
  };
  const Step offFromPage = [](ProfileListModel&, ProfileDetailModel& d, FakeProfileService&, const ProfileItem&) {
    d.deactivate();
  };
  const Step onFromList = [](ProfileListModel& l, ProfileDetailModel&, FakeProfileService&, const ProfileItem& p) {
    ProfileItem off = p;
    off.isActive = false;
    l.cardClicked(off);
  };
  const Step onFromPage = [](ProfileListModel&, ProfileDetailModel& d, FakeProfileService&, const ProfileItem&) {
    d.activate();
  };
  const Step deleteFromList = [](ProfileListModel& l, ProfileDetailModel&, FakeProfileService&,
                                 const ProfileItem& p) {
    l.askDelete(p);
    l.confirmDelete();
  };
  const Step deleteFromPage = [](ProfileListModel&, ProfileDetailModel& d, FakeProfileService&, const ProfileItem&) {
    d.remove();
  };
  const struct {
    const char* name;
    Step step;
    ProfileChange outcome;
    Toast::Style style;
    QString toast;
  } cases[] = {
      {"off from the list, refused", offFromList, ProfileChange::refused, Toast::Style::error,
       QStringLiteral("Couldn't switch A off | The shared directory could not be written; the profile is still in use.")},
      {"off from its page, refused", offFromPage, ProfileChange::refused, Toast::Style::error,
       QStringLiteral("Couldn't switch A off | The shared directory could not be written; the profile is still in use.")},
      {"off from the list, not followed", offFromList, ProfileChange::routingNotFollowed, Toast::Style::warning,
       QStringLiteral("A is off | ") + notFollowed},
      {"off from its page, not followed", offFromPage, ProfileChange::routingNotFollowed, Toast::Style::warning,
       QStringLiteral("A is off | ") + notFollowed},
      {"on from the list, not followed", onFromList, ProfileChange::routingNotFollowed, Toast::Style::warning,
       QStringLiteral("A is active | ") + notFollowed},
      {"on from its page, not followed", onFromPage, ProfileChange::routingNotFollowed, Toast::Style::warning,
       QStringLiteral("A is active | ") + notFollowed},
      {"delete from the list, not followed", deleteFromList, ProfileChange::routingNotFollowed,
       Toast::Style::warning, QStringLiteral("Deleted A | ") + notFollowed},
      {"delete from its page, not followed", deleteFromPage, ProfileChange::routingNotFollowed,
       Toast::Style::warning, QStringLiteral("Deleted A | ") + notFollowed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeProfileService fresh;
    ProfileItem a = item(QStringLiteral("A"), true);
    fresh.items = {a};
    fresh.routingNotFollowed = c.outcome == ProfileChange::routingNotFollowed;
    ToastCenter shown{clock};
    ProfileListModel list(fresh, shown);
    ProfileDetailModel detail(a.id, fresh, shown);
    c.step(list, detail, fresh, a);
    if (fresh.pendingDeactivate) fresh.pendingDeactivate(c.outcome);
    if (fresh.pendingActivate) fresh.pendingActivate(c.outcome, {});
    ASSERT_TRUE(shown.current());
    EXPECT_EQ(shown.current()->style, c.style);
    EXPECT_EQ(shown.current()->title + QStringLiteral(" | ") + shown.current()->message.value_or(QString()), c.toast);
  }
}

// An import that is stored and made active while the active routing profile
// cannot follow it: the report shows it, above the rest.
TEST(ImportSheet, AnImportTheRoutingProfileCannotFollowIsToldOnItsReport) {
  FakeProfileService service;
  FakeScheduler clock;
  ToastCenter toasts{clock};
  ImportSheetModel sheet(service);
  sheet.setLink(QStringLiteral("https://a.example/sub"));
  sheet.importLink();
  ProfileImportReport report = reportFor(item(QStringLiteral("Sub")));
  report.routingProblem = routingNotFollowedText();
  service.pendingImport(report, {});
  ASSERT_TRUE(sheet.showReport());
  ImportReportModel shown(*sheet.report(), service, toasts, {});
  EXPECT_EQ(shown.routingProblem(), routingNotFollowedText());

  ImportReportModel plain(reportFor(item(QStringLiteral("Plain"))), service, toasts, {});
  EXPECT_FALSE(plain.routingProblem());
}

TEST_F(YamlViewer, LinesAndSearch) {
  auto lines = YamlViewerModel::numberedLines(QStringLiteral("a\r\nb\n"));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], (YamlViewerModel::Line{2, QString()}));
  EXPECT_EQ(lines[2], (YamlViewerModel::Line{3, QStringLiteral("b")}));
  EXPECT_EQ(YamlViewerModel::numberedLines(QString()).size(), 1u);
  const QString doc = QStringLiteral("proxies:\n  - name: Proxy\nrules:\n  - MATCH,PROXY\n");
  auto hits = YamlViewerModel::visibleLines(doc, QStringLiteral("PROXY"));
  ASSERT_EQ(hits.size(), 2u);  // "proxies" does not hold "proxy"
  EXPECT_EQ(hits[0], (YamlViewerModel::Line{2, QStringLiteral("  - name: Proxy")}));
  EXPECT_EQ(hits[1].first, 4);
  EXPECT_TRUE(YamlViewerModel::visibleLines(doc, QStringLiteral("nothing")).empty());
  EXPECT_EQ(YamlViewerModel::visibleLines(doc, QString()).size(), 5u);
}

TEST_F(YamlViewer, ARefusedSaveKeepsEditModeAndAGoodOneLeavesIt) {
  ProfileItem p = stored(QStringLiteral("P"));
  service.documents[p.id] = QStringLiteral("rules:\n  - MATCH,DIRECT\n");
  YamlViewerModel viewer(p.id, p.name, std::nullopt, service, toasts);
  viewer.loadText();
  viewer.beginEditing();
  EXPECT_TRUE(viewer.isEditing());
  viewer.cancelEditing();  // unchanged: leaves at once
  EXPECT_FALSE(viewer.isEditing());

  viewer.beginEditing();
  viewer.setDraft(QStringLiteral("::: not yaml"));
  viewer.cancelEditing();
  EXPECT_TRUE(viewer.confirmDiscard());
  viewer.keepEditing();
  EXPECT_EQ(viewer.draft(), QStringLiteral("::: not yaml"));
  viewer.setDraft(QString());
  EXPECT_FALSE(viewer.canSave());
  viewer.setDraft(QStringLiteral("  \n"));
  EXPECT_TRUE(viewer.canSave());
  viewer.setDraft(QStringLiteral("::: not yaml"));
  viewer.saveDraft();
  EXPECT_TRUE(viewer.isSaving());
  EXPECT_FALSE(viewer.canSave());
  service.pendingSave(EditedSaveFailure{true, QStringLiteral("ignored"), {{ReaderFinding::Severity::error,
                                                                             QStringLiteral("bad"), 1}}});
  EXPECT_TRUE(viewer.isEditing());
  EXPECT_FALSE(viewer.isSaving());
  EXPECT_EQ(viewer.saveError(), YamlViewerModel::unrecognizedMessage());
  EXPECT_EQ(viewer.saveFindings().size(), 1u);
  EXPECT_EQ(viewer.draft(), QStringLiteral("::: not yaml"));
  EXPECT_EQ(viewer.text(), QStringLiteral("rules:\n  - MATCH,DIRECT\n"));

  viewer.setDraft(QStringLiteral("rules:\n  - MATCH,REJECT\n"));
  viewer.saveDraft();
  service.pendingSave(std::nullopt);
  EXPECT_FALSE(viewer.isEditing());
  EXPECT_FALSE(viewer.saveError());
  EXPECT_EQ(viewer.text(), QStringLiteral("rules:\n  - MATCH,REJECT\n"));
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Config saved"));

  viewer.beginEditing();
  viewer.setDraft(QStringLiteral("changed"));
  viewer.cancelEditing();
  viewer.discardEdits();
  EXPECT_FALSE(viewer.isEditing());
  EXPECT_EQ(viewer.text(), QStringLiteral("rules:\n  - MATCH,REJECT\n"));
}

}  // namespace
}  // namespace vindle::app
