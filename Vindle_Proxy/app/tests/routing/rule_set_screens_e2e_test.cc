// The rule-set screens over the real store and downloads from nginx on
// loopback (its test CA given through the download options, as the terminal
// program's --ca gives it): a rewrite list added by address shows the hosts
// it would decrypt and each script's size and SHA-256 before anything is
// stored; once approved the entry's decryption hosts hold them, a changed
// script waits for consent again while the approved copy keeps running, a
// failed refresh keeps the cached copy, and removal takes the hosts back. An
// override module fetched from an "HTTPS://" address shows the same digests
// as `module import`; a rule list switched on is what `rules list` reports.
// Each runs once over a seeded entry and once over the real defaults (an
// empty store).
#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

#include "app/profiles/profile_detail_page.h"
#include "app/routing/rule_sets/rule_lists_page.h"
#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app/servers/fitted_tree_view.h"
#include "app_models/routing/rule_sets/rule_list_rows_model.h"
#include "app/routing/rule_sets/consent_dialog.h"
#include "app/routing/rule_sets/override_modules_page.h"
#include "app/routing/rule_sets/remote_resources_page.h"
#include "app/routing/rule_sets/rewrite_sets_page.h"
#include "app/routing/rule_sets/rule_set_stores.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"
#include "app_models/shell/toast_center.h"
#include "core_services/core_services.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/rewrite_subscriptions.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "storage_fixture.h"
#include "support/json.h"
#include "testing/child_process.h"
#include "testing/local_nginx.h"

namespace vindle::app {
namespace {

using vindle::testing::shell;

std::string cli(const std::string& args) { return shell(std::string(VINDLE_CLI_BINARY) + " " + args + " 2>&1"); }

QString sha256(const std::string& bytes) {
  return QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
}

// The decryption hosts of the entry installs go to.
std::vector<std::string> decryptedHosts() {
  auto& configs = CoreServiceAccess::process().configs();
  for (const auto& wanted : {configs.activeConfigID(), configs.defaultConfigID()}) {
    for (const auto& e : configs.entries()) {
      if (wanted && e.id == *wanted) return e.configuration.httpsDecryption.hostnames;
    }
  }
  auto entries = configs.entries();
  return entries.empty() ? std::vector<std::string>{} : entries.front().configuration.httpsDecryption.hostnames;
}

bool contains(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

bool shows(QWidget& root, const QString& text) {
  for (auto* label : root.findChildren<QLabel*>()) {
    if (label->text().contains(text) || label->toolTip().contains(text)) return true;
  }
  return false;
}

class RuleSetScreensEndToEnd : public storage::testing::StorageTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    if (!vindle::testing::LocalNginx::available()) GTEST_SKIP() << "nginx is needed";
    www_ = root() / "www";
    std::filesystem::create_directories(www_);
    nginx_.serveFiles(www_);
    std::string why;
    ASSERT_TRUE(nginx_.start(&why)) << why;
    options_.caFile = nginx_.caFile();
    if (!realDefaults()) {
      // A stored entry that already decrypts one host.
      auto& configs = CoreServiceAccess::process().configs();
      storage::ConfigEntry entry = configs.ensureDefaultEntry();
      entry.configuration.httpsDecryption.enabled = true;
      entry.configuration.httpsDecryption.hostnames = {"kept.example"};
      configs.saveEntry(entry);
    }
  }
  bool realDefaults() const { return GetParam(); }
  void put(const std::string& name, const std::string& text) { std::ofstream(www_ / name, std::ios::binary) << text; }

  std::filesystem::path www_;
  vindle::testing::LocalNginx nginx_;
  net::HttpNetworkingOptions options_;
};

TEST_P(RuleSetScreensEndToEnd, RewriteSetConsentInstallUpdateAndRemoval) {
  const std::string script = "$done({body: $response.body.replace(/ads/g, '')});\n";
  put("strip.js", script);
  const std::string scriptURL = nginx_.https("/files/strip.js");
  put("list.conf", "hostname = ads.one.example, api.two.example\n"
                   "^https://ads\\.one\\.example/banner url reject\n"
                   "^https://api\\.two\\.example/feed url script-response-body " + scriptURL + "\n");
  const QString listURL = QString::fromStdString(nginx_.https("/files/list.conf"));

  int entryChanges = 0;
  StoreRewriteSets service(CoreServiceAccess::process().settings(), CoreServiceAccess::process().configs(), options_,
                           [&] { ++entryChanges; });
  RewriteSetsModel model(service);
  RewriteSetsPage page(model, {});
  page.show();
  EXPECT_EQ(model.hasCurrentEntry(), !realDefaults());
  EXPECT_FALSE(model.decryptionReady() && realDefaults());

  // The consent: hosts and the script's size and digest, nothing stored yet.
  model.setCustomURL(listURL);
  model.addCustom();
  ASSERT_TRUE(QTest::qWaitFor([&] { return model.consent() || model.errorText(); }, 60000));
  ASSERT_FALSE(model.errorText()) << model.errorText()->toStdString();
  const InstallConsent consent = *model.consent();
  EXPECT_EQ(consent.hostsAdded, (QStringList{"ads.one.example", "api.two.example"}));
  ASSERT_EQ(consent.scripts.size(), 1u);
  EXPECT_EQ(consent.scripts[0].url.toStdString(), scriptURL);
  EXPECT_EQ(consent.scripts[0].size, qint64(script.size()));
  EXPECT_EQ(consent.scripts[0].sha256, sha256(script));
  auto* dialog = page.findChild<ConsentDialog*>(QStringLiteral("installConsent"));
  ASSERT_TRUE(dialog);
  EXPECT_TRUE(shows(*dialog, sha256(script)));
  EXPECT_TRUE(shows(*dialog, QStringLiteral("api.two.example")));
  EXPECT_EQ(cli("rewrites list --json"), "[]\n") << "nothing is stored before consent";
  EXPECT_FALSE(contains(decryptedHosts(), "ads.one.example"));
  EXPECT_EQ(entryChanges, 0);

  // Approved: the record, the decryption hosts and the terminal program agree.
  auto* confirm = dialog->findChild<QPushButton*>(QStringLiteral("consentConfirm"));
  ASSERT_TRUE(confirm);
  confirm->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.consent(); }, 10000));
  ASSERT_EQ(model.installed().size(), 1u);
  EXPECT_TRUE(model.customURL().isEmpty());
  EXPECT_GE(entryChanges, 1);
  const auto hosts = decryptedHosts();
  EXPECT_TRUE(contains(hosts, "ads.one.example") && contains(hosts, "api.two.example"));
  EXPECT_EQ(contains(hosts, "kept.example"), !realDefaults());
  EXPECT_TRUE(model.decryptionReady());
  EXPECT_EQ(model.decryptionDetail(),
            QStringLiteral("HTTPS decryption is on for %1 hosts.").arg(realDefaults() ? 2 : 3));
  const Json listed = Json::parse(cli("rewrites list --json"));
  ASSERT_EQ(listed.size(), 1u);
  const RewriteSetService::Record record = model.installed()[0];
  EXPECT_EQ(listed[0]["id"].get<std::string>(), record.id.toStdString());
  EXPECT_EQ(listed[0]["url"].get<std::string>(), listURL.toStdString());
  EXPECT_EQ(listed[0]["scripts"][scriptURL].get<std::string>(), sha256(script).toStdString());
  EXPECT_EQ(RewriteSetsModel::counts(record), "2 rules · 2 hosts");
  const auto directory = *CoreServiceAccess::process().settings().storeDirectory();
  const auto localCopy = rewrites::remoteScriptPath(directory, scriptURL);
  EXPECT_EQ(read(localCopy), script);

  // A changed script: the approved copy keeps running until the person agrees.
  const std::string changed = script + "// changed\n";
  put("strip.js", changed);
  model.updateAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isRefreshing(); }, 60000));
  ASSERT_TRUE(model.installed()[0].awaitingConsent);
  EXPECT_NE(cli("rewrites list").find(rewrites::kAwaitingConsent), std::string::npos);
  EXPECT_EQ(read(localCopy), script);
  model.review(record.id);
  ASSERT_TRUE(model.consent());
  ASSERT_EQ(model.consent()->scripts.size(), 1u);
  EXPECT_EQ(model.consent()->scripts[0].sha256, sha256(changed));
  model.approve();
  EXPECT_EQ(read(localCopy), changed);
  EXPECT_FALSE(model.installed()[0].awaitingConsent);

  // A refresh that fails keeps the cached copy.
  std::filesystem::remove(www_ / "list.conf");
  model.updateAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isRefreshing(); }, 60000));
  EXPECT_TRUE(model.status(model.installed()[0]).startsWith(QStringLiteral("Using cached copy — "))) <<
      model.status(model.installed()[0]).toStdString();
  EXPECT_TRUE(contains(decryptedHosts(), "api.two.example"));

  // Removal takes back what only the set added.
  model.remove(model.installed()[0].id);
  EXPECT_TRUE(model.installed().empty());
  const auto after = decryptedHosts();
  EXPECT_FALSE(contains(after, "ads.one.example") || contains(after, "api.two.example"));
  EXPECT_EQ(contains(after, "kept.example"), !realDefaults());
  EXPECT_EQ(model.decryptionReady(), !realDefaults());
  EXPECT_EQ(cli("rewrites list --json"), "[]\n");
}

TEST_P(RuleSetScreensEndToEnd, ModuleFromAnHttpsAddressMatchesTheTerminalProgram) {
  const std::string code = "console.log('hook');\n";
  put("hook.js", code);
  put("fix.stoverride", "name: Fixes\nhttp:\n  mitm: [hooked.example]\nscript:\n"
                        "  - {name: hook, match: ^https://hooked\\.example/, type: response}\n"
                        "script-providers:\n  hook: {url: " + nginx_.https("/files/hook.js") + "}\n");
  std::string address = nginx_.https("/files/fix.stoverride");
  address.replace(0, 5, "HTTPS");  // the scheme in capitals is still https

  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  StoreModules service(CoreServiceAccess::process().settings(), CoreServiceAccess::process().configs(), options_);
  OverrideModulesModel model(service, toasts);

  // Plain http is refused before anything is fetched.
  model.fetch(QString::fromStdString(nginx_.http("/files/fix.stoverride")));
  EXPECT_EQ(model.errorMessage(), QStringLiteral("Enter a valid https URL."));
  EXPECT_FALSE(model.isFetching());
  model.clearError();

  model.fetch(QString::fromStdString(address));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isFetching(); }, 60000));
  ASSERT_FALSE(model.errorMessage()) << model.errorMessage()->toStdString();
  ASSERT_TRUE(model.pending());
  EXPECT_EQ(model.pending()->hostsAdded, QStringList{"hooked.example"});
  ASSERT_EQ(model.pending()->scripts.size(), 1u);
  EXPECT_EQ(model.pending()->scripts[0].sha256, sha256(code));
  EXPECT_FALSE(contains(decryptedHosts(), "hooked.example"));

  // The terminal program's preview names the same code and digest.
  const std::string preview = cli("module import " + nginx_.https("/files/fix.stoverride") + " --ca " +
                                  nginx_.caFile().string());
  EXPECT_NE(preview.find(sha256(code).toStdString()), std::string::npos) << preview;
  EXPECT_NE(preview.find("hooked.example"), std::string::npos) << preview;
  EXPECT_NE(preview.find("Nothing changed"), std::string::npos) << preview;

  model.install();
  EXPECT_TRUE(contains(decryptedHosts(), "hooked.example"));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, QStringLiteral("Imported Fixes"));
}

TEST_P(RuleSetScreensEndToEnd, RuleListSwitchesAgreeWithRulesList) {
  StoreRuleLists service(CoreServiceAccess::process().settings(), CoreServiceAccess::process().configs());
  RuleListsModel model(service, QStringLiteral("RU"));
  ASSERT_FALSE(model.regional().empty());
  const QString id = model.regional()[0].id;
  RuleListsPage page(model);
  page.resize(500, 700);
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  // The list's row, found by its id, clicked in its middle.
  auto click = [&] {
    QAbstractItemModel* rows = page.view()->model();
    for (int r = 0; r < rows->rowCount(); ++r) {
      const QModelIndex row = rows->index(r, 0);
      if (row.data(RuleListRowsModel::idRole).toString() != id) continue;
      QTest::mouseClick(page.view()->viewport(), Qt::LeftButton, {}, page.view()->visualRect(row).center());
      return true;
    }
    return false;
  };
  auto installed = [&] {
    const Json listed = Json::parse(cli("rules list --json"));
    for (const auto& l : listed["lists"]) {
      if (l["id"].get<std::string>() == id.toStdString()) return l["installed"].get<bool>();
    }
    ADD_FAILURE() << "rules list does not name " << id.toStdString();
    return false;
  };
  EXPECT_FALSE(installed());
  ASSERT_TRUE(click());
  EXPECT_TRUE(model.isOn(id));
  EXPECT_TRUE(installed());
  ASSERT_TRUE(click());
  EXPECT_FALSE(model.isOn(id));
  EXPECT_FALSE(installed());
}

// A profile's "Providers" row leads to its remote resources once the
// program links it; without the link it stays a plain count.
TEST(ProfileProvidersRow, LeadsToTheProfilesRemoteResources) {
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  testing::FakeProfileService profiles;
  ProfileItem item;
  item.id = QUuid::createUuid();
  item.name = QStringLiteral("Work");
  item.providerCount = 2;
  profiles.items = {item};
  ProfileDetailPage page(item.id, profiles, toasts);
  EXPECT_FALSE(page.findChild<QAbstractButton*>(QStringLiteral("viewProviders")));
  std::vector<QUuid> opened;
  page.setProvidersLink([&](const QUuid& id) { opened.push_back(id); });
  auto* row = page.findChild<QAbstractButton*>(QStringLiteral("viewProviders"));
  ASSERT_TRUE(row);
  row->click();
  EXPECT_EQ(opened, std::vector<QUuid>{item.id});
}

INSTANTIATE_TEST_SUITE_P(SeededAndRealDefaults, RuleSetScreensEndToEnd, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "RealDefaults" : "SeededEntry"; });

}  // namespace
}  // namespace vindle::app
