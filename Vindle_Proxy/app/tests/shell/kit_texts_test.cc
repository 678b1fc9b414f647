// The kit's rows, tiles, placeholders and help sheets show the texts their
// pages hand them: translated once by the page (its literals, its tables, its
// model's texts), and names as they stand. A translator that brackets every
// text it is asked for shows which texts went through the string tables, and
// how often.
#include <QCoreApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "app/inspection/data_screens.h"
#include "app/lan/data_privacy_page.h"
#include "app/profiles/config/general_settings_page.h"
#include "app/profiles/import_report_page.h"
#include "app/profiles/profile_dns_page.h"
#include "app/settings/data_home_page.h"
#include "app/shell/destinations.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/profiles/config_section_models.h"
#include "app_models/shell/toast_center.h"
#include "app_models/testing/fake_data_services.h"
#include "app_models/testing/fake_local_server.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class BracketingStringTables final : public QTranslator {
 public:
  bool isEmpty() const override { return false; }
  QString translate(const char*, const char* source, const char*, int) const override {
    return QStringLiteral("[") + QString::fromUtf8(source) + QStringLiteral("]");
  }
};

// Every text shown by the labels named `name` under `page`.
QStringList labelTexts(const QWidget& page, const char* name) {
  QStringList texts;
  for (const QLabel* label : page.findChildren<QLabel*>(QString::fromLatin1(name))) texts << label->text();
  return texts;
}

// Markup in a name must show as typed, never as rich text.
const QString kName = QStringLiteral("<b>Office</b> & Co");

class KitTexts : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(QCoreApplication::installTranslator(&translator_)); }
  void TearDown() override { QCoreApplication::removeTranslator(&translator_); }

  BracketingStringTables translator_;
  testing::FakeScheduler clock_;
  ToastCenter toasts_{clock_};
  testing::FakeProfileService profiles_;
  testing::MemoryLogStore logs_;
  testing::MemoryVpnLog vpnLog_;
  testing::FixedSystemFacts system_;
  testing::MemoryDiagnosticsSettings diagnostics_;
  testing::FakeLocalServer::State localServer_;
  GeneralSettings general_;
};

TEST_F(KitTexts, RowsOfThePagesComeTranslatedOnceAndNamesAsTheyStand) {
  Destinations destinations;
  registerDataScreens(destinations, {logs_, vpnLog_, system_, diagnostics_});
  const QUuid dnsProfile = profiles_.addDocument(
      QStringLiteral("dns:\n  enable: true\n  nameserver-policy:\n    'geosite:cn': [223.5.5.5]\n"));
  ProfileImportReport report;
  report.profileID = QUuid::createUuid();
  report.profileName = QStringLiteral("Home");
  report.proxies = 3;
  report.proxyProviders = {{QStringLiteral("office"), kName, 8, std::nullopt}};
  ImportReportModel importReport(report, profiles_, toasts_, [] {});
  auto localServers = [this](LocalShare) { return std::make_unique<testing::FakeLocalServer>(localServer_); };

  struct Case {
    const char* name;
    std::function<QWidget*()> page;
    const char* label;
    QStringList shown;  // among what the labels named `label` show
  };
  const Case cases[] = {
      {"chevron rows of the page's own literals", [&] { return new DataHomePage(destinations, {}); }, "rowTitle",
       {QStringLiteral("[Statistics]"), QStringLiteral("[Diagnostics]")}},
      {"value rows of the page's own literals",
       [&] { return destinations.make(QString::fromLatin1(data_destination::kDiagnostics), nullptr); }, "rowTitle",
       {QStringLiteral("[Address]"), QStringLiteral("[Route Table]"), QStringLiteral("[Proxy Settings]")}},
      {"statistic tiles of the page's own literals",
       [&] { return new ImportReportPage(importReport, profiles_, toasts_); }, "statLabel",
       {QStringLiteral("[Proxies]"), QStringLiteral("[Providers]")}},
      {"chevron rows of the page's table", [&] { return new DataPrivacyPage(localServers); }, "rowTitle",
       {QStringLiteral("[Wi-Fi Upload]"), QStringLiteral("[Certificate Server]"), QStringLiteral("[Log Export]")}},
      {"value rows of the model's texts", [&] { return new ProfileDnsPage(dnsProfile, profiles_); }, "rowTitle",
       {QStringLiteral("[Enabled]")}},
      {"a domain of a nameserver policy is a name", [&] { return new ProfileDnsPage(dnsProfile, profiles_); },
       "rowTitle", {QStringLiteral("geosite:cn")}},
      {"a provider's name is a name", [&] { return new ImportReportPage(importReport, profiles_, toasts_); },
       "rowTitle", {kName}},
      {"a provider's count is the model's text",
       [&] { return new ImportReportPage(importReport, profiles_, toasts_); }, "rowValue",
       {QStringLiteral("[8 entries]")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> page(c.page());
    ASSERT_TRUE(page);
    page->show();
    QCoreApplication::processEvents();  // pages that load their model on show
    const QStringList texts = labelTexts(*page, c.label);
    const std::string all = texts.join(QStringLiteral(" | ")).toStdString();
    for (const QString& text : c.shown) EXPECT_TRUE(texts.contains(text)) << text.toStdString() << " in " << all;
    EXPECT_FALSE(texts.join(QString()).contains(QStringLiteral("[["))) << "translated twice: " << all;
  }
}

TEST_F(KitTexts, AHelpSheetFromThePagesTableComesTranslated) {
  GeneralSettingsModel model(SectionBinding<GeneralSettings>{&general_, {}});
  QWidget window;
  auto* page = new GeneralSettingsPage(model, &window);
  window.show();
  HelpButton* help = nullptr;
  for (auto* button : page->findChildren<HelpButton*>()) {
    if (button->accessibleName() == QStringLiteral("[Help: %1]").arg(QStringLiteral("[IPv6]"))) help = button;
  }
  ASSERT_TRUE(help);
  help->click();
  ASSERT_TRUE(help->showingHelp());
  EXPECT_EQ(help->sheet()->findChild<QLabel*>(QStringLiteral("helpTitle"))->text(), QStringLiteral("[IPv6]"));
  const QString explanation = help->sheet()->findChild<QLabel*>(QStringLiteral("helpExplanation"))->text();
  EXPECT_TRUE(explanation.startsWith(QStringLiteral("[Enables IPv6 DNS resolution"))) << explanation.toStdString();
  help->sheet()->reject();
}

// Each kit piece given a name (a server's, a profile's) shows it as typed:
// neither looked up in the string tables nor read as markup.
TEST_F(KitTexts, EveryKitPieceShowsANameAsItStands) {
  struct Case {
    const char* name;
    std::function<QWidget*()> make;
    const char* label;
  };
  const Case cases[] = {
      {"value row", [] { return new ValueRow(kName, QStringLiteral("1")); }, "rowTitle"},
      {"value row's value", [] { return new ValueRow(QStringLiteral("Server"), kName); }, "rowValue"},
      {"chevron row", [] { return new ChevronRow(kName); }, "rowTitle"},
      {"disclosure group", [] { return new DisclosureGroup(kName, new QWidget); }, "disclosureTitle"},
      {"statistic tile", [] { return new StatTile(kName, QStringLiteral("1"), std::nullopt, palette::info()); },
       "statLabel"},
      {"empty state's title", [] { return new EmptyStateView(QStringLiteral("tray"), kName, kName); },
       "emptyStateTitle"},
      {"empty state's subtitle", [] { return new EmptyStateView(QStringLiteral("tray"), kName, kName); },
       "emptyStateSubtitle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<QWidget> piece(c.make());
    auto* label = piece->findChild<QLabel*>(QString::fromLatin1(c.label));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), kName);
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
  }
  EmptyStateView withAction(QStringLiteral("tray"), kName, std::nullopt, kName, [] {});
  EXPECT_EQ(withAction.findChild<QPushButton*>(QStringLiteral("emptyStateAction"))->text(), kName);

  QWidget window;
  auto* help = new HelpButton(kName, kName, &window);
  window.show();
  help->click();
  ASSERT_TRUE(help->showingHelp());
  auto* title = help->sheet()->findChild<QLabel*>(QStringLiteral("helpTitle"));
  EXPECT_EQ(title->text(), kName);
  EXPECT_EQ(help->sheet()->findChild<QLabel*>(QStringLiteral("helpExplanation"))->text(), kName);
  help->sheet()->reject();
}

}  // namespace
}  // namespace vindle::app
