// The gallery's pages of the rule-set screens: rewrite sets (with the
// consent before an install), override modules (with the preview), rule
// subscriptions and a profile's remote resources; each with data, empty and
// failing.

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMessageBox>
#include <QPixmap>

#include "app/gallery/gallery_pictures.h"
#include "app/routing/rule_sets/rule_lists_page.h"
#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app/routing/rule_sets/consent_dialog.h"
#include "app/routing/rule_sets/override_modules_page.h"
#include "app/routing/rule_sets/remote_resources_page.h"
#include "app/routing/rule_sets/rewrite_sets_page.h"
#include "app_models/testing/fake_rule_sets.h"
#include "app_models/testing/fakes.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

namespace {

bool write(QWidget& page, const QDir& out, const QString& name, int* rendered) {
  return writePagePicture(page, QSize(560, 900), out, name, rendered);
}

// The dialog `page` shows (consent, alert), as its own picture.
template <typename Dialog>
bool writeDialog(QWidget& page, const char* objectName, const QDir& out, const QString& name, int* rendered) {
  page.show();
  QApplication::processEvents();
  auto* dialog = page.findChild<Dialog*>(QLatin1String(objectName));
  if (!dialog) {
    std::fprintf(stderr, "vindle-ui-gallery: no %s on %s\n", objectName, qPrintable(name));
    return false;
  }
  QApplication::processEvents();
  const bool ok = writePagePicture(*dialog, dialog->size().expandedTo(QSize(600, 560)), out, name, rendered);
  dialog->close();
  page.hide();
  return ok;
}

const QString kHash = QStringLiteral("3f9a1c0e5b7d2a4f8e6c1b0a9d8e7f6a5b4c3d2e1f0a9b8c7d6e5f4a3b2c1d0e");

InstallConsent sampleConsent(int token) {
  InstallConsent c;
  c.token = token;
  c.name = QStringLiteral("App Ads Rewrite");
  c.source = QStringLiteral("https://rules.example.org/rewrite/app-ads.conf");
  c.size = 18432;
  c.sha256 = kHash;
  c.hostsAdded = {QStringLiteral("api.weather.example"), QStringLiteral("ads.video.example"),
                  QStringLiteral("*.tracker.example")};
  c.scripts = {{QStringLiteral("https://rules.example.org/scripts/strip-ads.js"), 2311, kHash, {}},
               {QStringLiteral("https://rules.example.org/scripts/weather.js"), 5120,
                QStringLiteral("a0b1c2d3e4f5a6b7c8d9e0f1a2b3c4d5e6f7a8b9c0d1e2f3a4b5c6d7e8f9a0b1"),
                {QStringLiteral("stop it")}}};
  c.hooks = {{QStringLiteral("strip-ads.js"), QStringLiteral("http-response · ^https://ads\\.video\\.example/v1/feed")}};
  c.rewrites = {{QStringLiteral("^https://api\\.weather\\.example/ads"), QStringLiteral("reject")}};
  c.failed = {QStringLiteral("https://rules.example.org/scripts/gone.js: HTTP 404")};
  c.warnings = {QStringLiteral("2 header rewrites were skipped.")};
  return c;
}

using Category = RewriteSetService::CatalogueEntry::Category;

std::vector<RewriteSetService::CatalogueEntry> sampleCatalogue() {
  return {{"app-ads", "App Ads", "Removes ads inside popular apps.", "https://rules.example.org/app-ads.conf",
           "example-rules", "api.video.example, ads.example, 12 hosts", Category::adBlocking},
          {"telemetry", "Telemetry", "Strips analytics and crash-report uploads.",
           "https://rules.example.org/telemetry.conf", "privacy-lists", "analytics.example, 4 hosts", Category::privacy},
          {"weather", "Weather Pro", "Shows the hourly forecast without the upsell.",
           "https://rules.example.org/weather.conf", "weather-fans", "api.weather.example", Category::enhancement}};
}

bool renderRewriteSets(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    testing::FakeRewriteSets sets;
    sets.entries = sampleCatalogue();
    sets.decryptionValue = RewriteSetService::Decryption{true, 6};
    sets.stored = {{"A", "App Ads", "https://rules.example.org/app-ads.conf", QStringLiteral("app-ads"), 14, 5, false},
                   {"B", "own-list", "https://my.example.net/lists/own-rewrites.conf", std::nullopt, 1, 1, false}};
    RewriteSetsModel model(sets);
    RewriteSetsPage page(model, [] {});
    ok &= write(page, out, QStringLiteral("rewrite-sets") + suffix, rendered);
    model.setCustomURL(QStringLiteral("https://rules.example.org/rewrite/app-ads.conf"));
    model.addCustom();
    sets.held[7] = model.customURL();
    sets.preparing(sampleConsent(7));
    ok &= writeDialog<QDialog>(page, "installConsent", out, QStringLiteral("rewrite-sets-consent") + suffix, rendered);
  }
  {
    testing::FakeRewriteSets sets;
    RewriteSetsModel model(sets);
    RewriteSetsPage page(model, [] {});
    ok &= write(page, out, QStringLiteral("rewrite-sets-empty") + suffix, rendered);
  }
  {
    // An update run: one set failed to download, one changed and waits.
    testing::FakeRewriteSets sets;
    sets.entries = sampleCatalogue();
    sets.decryptionValue = RewriteSetService::Decryption{true, 0};
    const QString own = QStringLiteral("https://my.example.net/lists/own-rewrites.conf");
    sets.stored = {{"A", "App Ads", "https://rules.example.org/app-ads.conf", QStringLiteral("app-ads"), 14, 5, true},
                   {"B", "own-list", own, std::nullopt, 3, 1, false}};
    RewriteSetsModel model(sets);
    RewriteSetsPage page(model, [] {});
    model.updateAll();
    RewriteSetService::Update changed{sets.stored[0].url, RewriteSetService::Update::Kind::awaitingConsent, {},
                                      sets.consentFor(sets.stored[0].url)};
    RewriteSetService::Update failed{own, RewriteSetService::Update::Kind::failed,
                                     QStringLiteral("Could not download it: HTTP 503"), {}};
    sets.updating({changed, failed});
    ok &= write(page, out, QStringLiteral("rewrite-sets-failed") + suffix, rendered);
    model.setCustomURL(QStringLiteral("ftp://files.example/list.conf"));
    model.addCustom();
    sets.preparing(QStringLiteral("That does not look like a valid link."));
    ok &= writeDialog<QMessageBox>(page, "rewriteAlert", out, QStringLiteral("rewrite-sets-error") + suffix, rendered);
  }
  {
    // A removal the store refused: the set stays listed.
    testing::FakeRewriteSets sets;
    sets.entries = sampleCatalogue();
    sets.decryptionValue = RewriteSetService::Decryption{true, 5};
    sets.stored = {{"A", "App Ads", "https://rules.example.org/app-ads.conf", QStringLiteral("app-ads"), 14, 5, false}};
    RewriteSetsModel model(sets);
    RewriteSetsPage page(model, [] {});
    sets.refuseWrites = true;
    model.remove(QStringLiteral("A"));
    ok &= writeDialog<QMessageBox>(page, "rewriteAlert", out, QStringLiteral("rewrite-sets-not-removed") + suffix,
                                   rendered);
  }
  return ok;
}

bool renderModules(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  {
    testing::FakeModules modules;
    OverrideModulesModel model(modules, toasts);
    OverrideModulesPage page(model);
    ok &= write(page, out, QStringLiteral("modules") + suffix, rendered);
    model.parse(QStringLiteral("name: x"));
    ok &= write(page, out, QStringLiteral("modules-fetching") + suffix, rendered);
    InstallConsent c = sampleConsent(3);
    c.name = QStringLiteral("Weather Tweaks");
    c.description = QStringLiteral("Hides the upsell banner and adds the hourly forecast.");
    c.rules = {QStringLiteral("DOMAIN-SUFFIX, ads.weather.example"), QStringLiteral("IP-CIDR, 10.0.0.0/8")};
    c.withoutSource = {QStringLiteral("radar-tiles")};
    c.warnings = {QStringLiteral("IP-CIDR,10.0.0.0/8,DIRECT sends a broad range of traffic DIRECT, outside the tunnel.")};
    modules.preparing(c);
    ok &= writeDialog<QDialog>(page, "installConsent", out, QStringLiteral("modules-preview") + suffix, rendered);
  }
  {
    testing::FakeModules modules;
    OverrideModulesModel model(modules, toasts);
    OverrideModulesPage page(model);
    model.fetch(QStringLiteral("http://mods.example/module.stoverride"));
    ok &= writeDialog<QMessageBox>(page, "moduleAlert", out, QStringLiteral("modules-failed") + suffix, rendered);
  }
  {
    // An import the store refused.
    testing::FakeModules modules;
    OverrideModulesModel model(modules, toasts);
    OverrideModulesPage page(model);
    model.parse(QStringLiteral("name: x"));
    InstallConsent c = sampleConsent(4);
    c.name = QStringLiteral("Weather Tweaks");
    modules.preparing(c);
    modules.refuseWrites = true;
    if (auto* preview = page.findChild<QDialog*>(QStringLiteral("installConsent"))) preview->accept();
    if (modules.installed.empty()) {
      std::fprintf(stderr, "vindle-ui-gallery: the module preview did not import\n");
      ok = false;
    }
    ok &= writeDialog<QMessageBox>(page, "moduleAlert", out, QStringLiteral("modules-not-written") + suffix, rendered);
  }
  return ok;
}

std::vector<RuleListService::Entry> sampleRuleLists() {
  using O = RuleListService::Entry::Origin;
  using P = RuleListService::Entry::Purpose;
  return {{"blocked", "Blocked Sites → Proxy",
           "The standard Clash list of sites that need a proxy. ~27,000 domains, refreshed daily.", "list-maker",
           "GPL-3.0", O::clash, P::proxy, {}},
          {"cn-direct", "Mainland Sites → Direct",
           "Keeps domestic sites off the proxy so banking and delivery apps keep working.", "list-maker", "GPL-3.0",
           O::clash, P::direct, {"CN"}},
          {"ads", "Ads & Trackers → Block", "The ad and tracker list most Clash users already run.", "list-maker",
           "GPL-3.0", O::clash, P::block, {}},
          {"in-app", "In-App Ads → Block", "Ad and analytics endpoints used inside mobile apps rather than on the web.",
           "ad-rules", "CC BY-SA 4.0", O::surge, P::block, {}},
          {"telegram", "Telegram", "Telegram's domains and data-centre IP ranges.", "media-rules", "GPL-2.0",
           O::quantumult, P::proxy, {}},
          {"ru", "Blocked in Russia → Proxy", "Domains blocked by Russian ISPs, routed through the proxy.", "ru-lists",
           "GPL-3.0", O::community, P::proxy, {"RU"}}};
}

bool renderRuleLists(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    testing::FakeRuleLists lists;
    lists.entries = sampleRuleLists();
    lists.on = {QStringLiteral("cn-direct"), QStringLiteral("ads")};
    RuleListsModel model(lists, QStringLiteral("CN"));
    RuleListsPage page(model);
    ok &= write(page, out, QStringLiteral("rule-lists") + suffix, rendered);
  }
  {
    // No region, and a catalogue this build does not ship.
    testing::FakeRuleLists lists;
    RuleListsModel model(lists, QString());
    RuleListsPage page(model);
    ok &= write(page, out, QStringLiteral("rule-lists-empty") + suffix, rendered);
  }
  {
    // A switch the store refused: the list stays off.
    testing::FakeRuleLists lists;
    lists.entries = sampleRuleLists();
    lists.on = {QStringLiteral("ads")};
    RuleListsModel model(lists, QStringLiteral("CN"));
    RuleListsPage page(model);
    lists.refuseWrites = true;
    model.toggle(QStringLiteral("blocked"));
    ok &= writeDialog<QMessageBox>(page, "ruleListAlert", out, QStringLiteral("rule-lists-not-switched") + suffix,
                                   rendered);
  }
  return ok;
}

bool renderRemoteResources(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  const QUuid id = QUuid::createUuid();
  const QDateTime now = QDateTime::currentDateTime();
  testing::FakeRemoteResources service;
  service.byProfile[id] = {{"HK-Nodes", false, "proxy · http · every 24 hours", 24, now.addSecs(-2 * 3600), std::nullopt},
                           {"JP-Nodes", false, "proxy · http", 11, now.addDays(-1), std::nullopt},
                           {"reject", true, "rule · domain · every 24 hours", 120, now.addSecs(-300), std::nullopt}};
  {
    RemoteResourcesModel model(service, toasts, id);
    RemoteResourcesPage page(model);
    ok &= write(page, out, QStringLiteral("remote-resources") + suffix, rendered);
  }
  {
    RemoteResourcesModel model(service, toasts, QUuid::createUuid());
    RemoteResourcesPage page(model);
    ok &= write(page, out, QStringLiteral("remote-resources-empty") + suffix, rendered);
  }
  {
    service.byProfile[id][0].lastError = QStringLiteral("The server returned HTTP 503.");
    service.byProfile[id][2].lastError = QStringLiteral("connection refused");
    service.byProfile[id][2].count = 0;
    RemoteResourcesModel model(service, toasts, id);
    RemoteResourcesPage page(model);
    model.updateAll();
    ok &= write(page, out, QStringLiteral("remote-resources-failed") + suffix, rendered);
  }
  return ok;
}

}  // namespace

bool renderRuleSetScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = renderRewriteSets(out, suffix, rendered);
  ok &= renderModules(out, suffix, rendered);
  ok &= renderRuleLists(out, suffix, rendered);
  ok &= renderRemoteResources(out, suffix, rendered);
  return ok;
}

}  // namespace vindle::app
