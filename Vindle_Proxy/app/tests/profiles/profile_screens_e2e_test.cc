// The profile screens over the real store: a Clash profile whose two proxy
// providers nginx serves on loopback is imported from the sheet, its report
// counts the providers' servers and names the proxy it skipped, the list
// shows its card, switching it off and on again is what the terminal
// program's engine configuration follows, and a rule edited in the YAML
// editor is what `profile export` writes (a document that does not read
// keeps edit mode and changes nothing). With the real helper running in a
// network namespace, a rule of the active profile moved from one ss-server
// peer to another in the editor reloads the tunnel, and the next download
// takes the new peer.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "app/shell/kit_cards.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_detail_page.h"
#include "app/profiles/profile_list_page.h"
#include "app/shell/widget_places.h"
#include "app/profiles/profile_services.h"
#include "app/tests/helper_reload.h"
#include "app/tests/tunnel_lab.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app_models/platform/qt_scheduler.h"
#include "app_models/testing/fakes.h"
#include "core_services/core_services.h"
#include "storage/config_repository.h"
#include "storage_fixture.h"
#include "testing/child_process.h"
#include "testing/local_nginx.h"
#include "vpn/helper/helper_connection.h"

namespace vindle::app {
namespace {

using vindle::testing::shell;

class ProfileScreensEndToEnd : public storage::testing::StorageTest {};

TEST_F(ProfileScreensEndToEnd, ImportActivateAndEditThroughTheScreens) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
  const auto www = root() / "www";
  std::filesystem::create_directories(www);
  vindle::testing::LocalNginx nginx;
  nginx.serveFiles(www);
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  std::ofstream(www / "a.txt") << "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.1:8388#HK-01\n";
  std::ofstream(www / "b.txt") << "ss://YWVzLTI1Ni1nY206cGFzcw@127.0.0.2:8388#JP-01\n";
  std::ofstream(www / "profile.yaml")
      << "proxies:\n"
         "  - {name: own, type: ss, server: 127.0.0.1, port: 1, cipher: aes-128-gcm, password: pw}\n"
         "  - {name: odd-one, type: foo, server: 127.0.0.1, port: 2}\n"
         "proxy-providers:\n"
         "  a: {type: http, url: \"" << nginx.http("/files/a.txt") << "\", path: ./a.txt}\n"
         "  b: {type: http, url: \"" << nginx.http("/files/b.txt") << "\", path: ./b.txt}\n"
         "proxy-groups:\n"
         "  - {name: Picked, type: select, proxies: [own], use: [a, b]}\n"
         "rules:\n"
         "  - MATCH,Picked\n";

  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  int activeChanges = 0;
  StoreProfileService service(processCoreServices(), [&] { ++activeChanges; });

  // The sheet: the link, "Import", then the report.
  ProfileImportSheet sheet(service, toasts);
  auto* link = sheet.findChild<QLineEdit*>(QStringLiteral("subscriptionLink"));
  ASSERT_TRUE(link);
  QTest::keyClicks(link, QString::fromStdString(nginx.http("/files/profile.yaml")));
  auto* importRow = sheet.findChild<QAbstractButton*>(QStringLiteral("importLink"));
  ASSERT_TRUE(importRow && importRow->isEnabled());
  importRow->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.reportPage() != nullptr || sheet.model().errorMessage(); }, 60000));
  ASSERT_FALSE(sheet.model().errorMessage()) << sheet.model().errorMessage()->toStdString();
  const ProfileImportReport& report = *sheet.model().report();
  EXPECT_EQ(report.proxies, 3);  // own, and one from each provider
  ASSERT_EQ(report.proxyProviders.size(), 2u);
  for (const auto& p : report.proxyProviders) {
    EXPECT_EQ(p.count, 1) << p.name.toStdString();
    EXPECT_FALSE(p.lastError) << p.name.toStdString();
  }
  ASSERT_EQ(report.unsupportedProxies.size(), 1);
  EXPECT_TRUE(report.unsupportedProxies[0].startsWith(QStringLiteral("odd-one")));
  EXPECT_EQ(report.groups, QStringList{QStringLiteral("Picked")});
  auto* skipped = sheet.reportPage()->findChild<QWidget*>(QStringLiteral("skippedNodes"));
  ASSERT_TRUE(skipped);
  bool named = false;
  for (auto* label : skipped->findChildren<QLabel*>()) named = named || label->text().contains(QStringLiteral("odd-one"));
  EXPECT_TRUE(named);
  const QUuid id = report.profileID;

  // The list: one card; off, then on again, each followed by the engine.
  // The card is clicked where the walks click it: its named text area.
  ProfileListPage list(service, toasts, {});
  list.resize(560, 720);
  list.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
  QTreeView* view = list.view();
  auto card = [&] {
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      const QModelIndex index = view->model()->index(row, 0);
      if (index.data().toString() == report.profileName) return index;
    }
    return QModelIndex();
  };
  auto clickCard = [&] {
    const auto* parts = dynamic_cast<const NamedItemParts*>(view->itemDelegateForIndex(card()));
    ASSERT_TRUE(parts);
    const QRect cell = view->visualRect(card());
    for (const auto& part : parts->namedParts(cell, card())) {
      if (part.name == QStringLiteral("activateProfile.") + report.profileName) {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, cell.topLeft() + part.area.center());
        return;
      }
    }
    FAIL() << "no text area on the card";
  };
  auto isActive = [&] { return card().data(ProfileRowsModel::activeRole).toBool(); };
  ASSERT_TRUE(card().isValid());
  if (isActive()) {
    const int before = activeChanges;
    clickCard();
    ASSERT_TRUE(QTest::qWaitFor([&] { return activeChanges > before; }, 30000));
    QTest::qWait(0);
    ASSERT_TRUE(card().isValid() && !isActive());
  }
  const int before = activeChanges;
  clickCard();
  ASSERT_TRUE(QTest::qWaitFor([&] { return activeChanges > before; }, 30000));
  EXPECT_EQ(service.activeProfileID(), id);
  std::string config = shell(std::string(VINDLE_CLI_BINARY) + " engine-config 2>&1");
  EXPECT_NE(config.find("Picked"), std::string::npos) << config;
  EXPECT_NE(config.find("127.0.0.2"), std::string::npos) << "a provider's server is in the group";

  // The editor: a document that does not read is refused and nothing changes.
  YamlViewerPage viewer(id, report.profileName, std::nullopt, service, toasts, true);
  YamlViewerModel& yaml = viewer.model();
  const QString stored = yaml.text();
  ASSERT_TRUE(stored.contains(QStringLiteral("MATCH,Picked")));
  yaml.beginEditing();
  yaml.setDraft(QStringLiteral("proxies: [\n"));
  yaml.saveDraft();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !yaml.isSaving(); }, 30000));
  EXPECT_TRUE(yaml.isEditing());
  EXPECT_TRUE(yaml.saveError());
  EXPECT_EQ(service.document(id), stored);

  // A rule added and saved: the export holds it, and the active profile's
  // change is told (a running tunnel reloads on it).
  // The rule goes before MATCH, indented as the stored document has it.
  const qsizetype match = stored.indexOf(QStringLiteral("MATCH,Picked"));
  const qsizetype lineStart = stored.lastIndexOf(QLatin1Char('\n'), match) + 1;
  const QString prefix = stored.mid(lineStart, match - lineStart);
  QString edited = stored;
  edited.insert(lineStart, prefix + QStringLiteral("DOMAIN-SUFFIX,edited.example,Picked\n"));
  ASSERT_NE(edited, stored);
  yaml.setDraft(edited);
  const int beforeSave = activeChanges;
  yaml.saveDraft();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !yaml.isSaving(); }, 30000));
  EXPECT_FALSE(yaml.saveError()) << yaml.saveError()->toStdString();
  EXPECT_FALSE(yaml.isEditing());
  EXPECT_GT(activeChanges, beforeSave);
  std::string exported =
      shell(std::string(VINDLE_CLI_BINARY) + " profile export " + id.toString(QUuid::WithoutBraces).toStdString() +
          " --output " + (root() / "out.yaml").string() + " 2>&1");
  std::ifstream in(root() / "out.yaml");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("DOMAIN-SUFFIX,edited.example,Picked"), std::string::npos) << exported << text;
  config = shell(std::string(VINDLE_CLI_BINARY) + " engine-config 2>&1");
  EXPECT_NE(config.find("edited.example"), std::string::npos) << config;
}

class ProfileSaveReloadEndToEnd : public vindle::testing::TunnelLab {
 protected:
  void SetUp() override { openLabWithPeersAndWeb("vindle-pyaml"); }

  bool carried(int port) {
    return vindle::testing::readFile(root_ / ("ss-" + std::to_string(port) + ".log")).find("198.51.100.80") !=
           std::string::npos;
  }
};

TEST_F(ProfileSaveReloadEndToEnd, ARuleSavedInTheEditorMovesTheRunningTunnel) {
  using namespace std::chrono_literals;
  ASSERT_NO_FATAL_FAILURE(importProfile(
      "proxies:\n"
      "  - {name: first, type: ss, server: 203.0.113.1, port: 8388, cipher: aes-256-gcm, password: lab-secret}\n"
      "  - {name: second, type: ss, server: 203.0.113.1, port: 8389, cipher: aes-256-gcm, password: lab-secret}\n"
      "rules:\n"
      "  - IP-CIDR,198.51.100.80/32,first\n"
      "  - MATCH,DIRECT\n"));
  ASSERT_NO_FATAL_FAILURE(connectLab());
  ASSERT_TRUE(vindle::testing::waitFor([&] { return fetch() == "marker\n"; }, 20s)) << vpnLog();
  EXPECT_TRUE(carried(8388)) << "the first peer carried it";
  EXPECT_FALSE(carried(8389));

  // The program's wiring: the active profile's change has a running tunnel
  // reload, as the program's shell does.
  testing::HelperReload reload(controlSocket());
  StoreProfileService service(processCoreServices(), [&] { reload.request(); });
  const auto id = service.activeProfileID();
  ASSERT_TRUE(id);

  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  YamlViewerPage viewer(*id, QStringLiteral("lab"), std::nullopt, service, toasts, true);
  YamlViewerModel& yaml = viewer.model();
  const QString stored = yaml.text();
  const QString rule = QStringLiteral("IP-CIDR,198.51.100.80/32,first");
  ASSERT_TRUE(stored.contains(rule)) << stored.toStdString();
  yaml.beginEditing();
  QString edited = stored;
  edited.replace(rule, QStringLiteral("IP-CIDR,198.51.100.80/32,second"));
  yaml.setDraft(edited);
  yaml.saveDraft();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !yaml.isSaving(); }, 30000));
  ASSERT_FALSE(yaml.saveError()) << yaml.saveError()->toStdString();
  EXPECT_FALSE(yaml.isEditing());
  ASSERT_TRUE(QTest::qWaitFor([&] { return reload.reloaded.has_value(); }, 30000)) << vpnLog();
  EXPECT_TRUE(*reload.reloaded) << vpnLog();

  ASSERT_TRUE(vindle::testing::waitFor([&] { return fetch() == "marker\n" && carried(8389); }, 30s))
      << vpnLog() << vindle::testing::readFile(root_ / "ss-8389.log");
  verb("disconnect");
}

// A rules-only ".conf" file (a curated one by its link, a curated one chosen
// as a file, one of the person's own pasted) imported from the sheet becomes
// the configuration entry that `config import` makes of the same text, and
// the report names it; a ".conf" profile with servers still becomes a
// profile, and a text no reader knows is still refused.
TEST_F(ProfileScreensEndToEnd, ARulesOnlyConfFileBecomesAConfigurationEntry) {
  if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
  const std::filesystem::path curated = CURATED_FIXTURES;
  const auto www = root() / "www";
  std::filesystem::create_directories(www);
  std::filesystem::copy_file(curated / "ad_block_top500.conf", www / "ad_block_top500.conf");
  vindle::testing::LocalNginx nginx;
  nginx.serveFiles(www);
  std::string why;
  ASSERT_TRUE(nginx.start(&why)) << why;
  const auto own = root() / "own_rules.conf";
  const char* ownRules = "[Rule]\nDOMAIN-SUFFIX,example.com,DIRECT\nFINAL,DIRECT\n";
  std::ofstream(own) << ownRules;
  const auto servers = root() / "servers.conf";
  std::ofstream(servers) << "[Proxy]\n"
                            "HK = ss, 127.0.0.1, 8388, encrypt-method=aes-128-gcm, password=pw\n"
                            "[Proxy Group]\n"
                            "Pick = select, HK\n"
                            "[Rule]\n"
                            "FINAL,Pick\n";

  enum class Via { link, file, pasted };
  struct Case {
    const char* name;
    Via via;
    std::string source;       // the link, the file, or the pasted file's path
    std::string cliArgument;  // what `config import` is given; empty: not an entry
    std::optional<QString> error;
  } cases[] = {
      {"curated file by its link", Via::link, nginx.http("/files/ad_block_top500.conf"),
       nginx.http("/files/ad_block_top500.conf"), std::nullopt},
      {"curated file chosen", Via::file, (curated / "mainland_china.conf").string(),
       (curated / "mainland_china.conf").string(), std::nullopt},
      {"own rules pasted", Via::pasted, own.string(), "-", std::nullopt},
      {"a profile with servers", Via::file, servers.string(), "", std::nullopt},
      {"no reader knows it", Via::pasted, "", "",
       QStringLiteral("The subscription is not in a format Vindle Proxy understands.")},
  };

  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  StoreProfileService service(processCoreServices(), [] {});
  auto& configs = processCoreServices().configs;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t entriesBefore = configs.entryHeads().size();
    const std::size_t profilesBefore = service.profiles().size();
    ProfileImportSheet sheet(service, toasts);
    sheet.show();
    switch (c.via) {
      case Via::link: {
        auto* link = sheet.findChild<QLineEdit*>(QStringLiteral("subscriptionLink"));
        ASSERT_TRUE(link);
        QTest::keyClicks(link, QString::fromStdString(c.source));
        auto* importRow = sheet.findChild<QAbstractButton*>(QStringLiteral("importLink"));
        ASSERT_TRUE(importRow && importRow->isEnabled());
        importRow->click();
        break;
      }
      case Via::file: sheet.model().importFile(QString::fromStdString(c.source)); break;
      case Via::pasted:
        sheet.model().setPastedText(c.source.empty() ? QStringLiteral("just some words\n")
                                                     : QString::fromUtf8(ownRules));
        sheet.model().importPasted();
        break;
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.reportPage() != nullptr || sheet.model().errorMessage(); }, 60000));
    if (c.error) {
      ASSERT_TRUE(sheet.model().errorMessage());
      EXPECT_EQ(*sheet.model().errorMessage(), *c.error);
      EXPECT_EQ(configs.entryHeads().size(), entriesBefore);
      EXPECT_EQ(service.profiles().size(), profilesBefore);
      continue;
    }
    ASSERT_FALSE(sheet.model().errorMessage()) << sheet.model().errorMessage()->toStdString();
    const ProfileImportReport& report = *sheet.model().report();
    auto* primary = sheet.reportPage()->findChild<QPushButton*>(QStringLiteral("reportPrimary"));
    ASSERT_TRUE(primary);
    if (c.cliArgument.empty()) {
      // Servers: a profile, told as one.
      EXPECT_FALSE(report.configEntryID);
      EXPECT_EQ(report.proxies, 1);
      EXPECT_EQ(service.profiles().size(), profilesBefore + 1);
      EXPECT_FALSE(sheet.reportPage()->findChild<QWidget*>(QStringLiteral("configEntry")));
      continue;
    }
    ASSERT_TRUE(report.configEntryID);
    EXPECT_TRUE(report.profileID.isNull());
    EXPECT_EQ(service.profiles().size(), profilesBefore);
    const auto id = Uuid::parse(report.configEntryID->toString(QUuid::WithoutBraces).toStdString());
    ASSERT_TRUE(id);
    auto entry = configs.entry(*id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(report.profileName, QString::fromStdString(entry->name));
    EXPECT_EQ(report.rules, int(entry->configuration.rules.size()));
    EXPECT_GT(report.rules, 0);
    EXPECT_EQ(int(report.groups.size()), int(entry->configuration.proxyGroups.size()));
    // The report page tells it: the entry's card, and one "Done".
    EXPECT_TRUE(sheet.reportPage()->findChild<QWidget*>(QStringLiteral("configEntry")));
    EXPECT_EQ(primary->text(), QStringLiteral("Done"));
    EXPECT_TRUE(sheet.reportPage()->findChild<QPushButton*>(QStringLiteral("viewYAML"))->isHidden());
    EXPECT_FALSE(sheet.reportPage()->findChild<QPushButton*>(QStringLiteral("reportDone")));

    // The terminal program's import of the same text makes the same entry.
    const std::string out =
        c.cliArgument == "-"
            ? shell("printf '%s' '" + std::string(ownRules) + "' | " + VINDLE_CLI_BINARY + " config import -")
            : shell(std::string(VINDLE_CLI_BINARY) + " config import '" + c.cliArgument + "'");
    const auto cliID = Uuid::parse(out.substr(0, out.find(' ')));
    ASSERT_TRUE(cliID) << out;
    auto cliEntry = configs.entry(*cliID);
    ASSERT_TRUE(cliEntry) << out;
    EXPECT_EQ(cliEntry->name, entry->name);
    EXPECT_TRUE(cliEntry->configuration == entry->configuration);
    EXPECT_EQ(configs.entryHeads().size(), entriesBefore + 2);
  }
}

}  // namespace
}  // namespace vindle::app
