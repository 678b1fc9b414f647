// The Shield tab's screens in the gallery: each with data, empty and failing.

#include <QApplication>
#include <QDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/gallery/gallery_pictures.h"
#include "app/shield/region_suggestion_card.h"
#include "app/shield/region_suggestion_sheet.h"
#include "app/shield/regional_rules_page.h"
#include "app/shield/rule_store_page.h"
#include "app/shield/shield_page.h"
#include "app/shield/streaming_check_page.h"
#include "app/shield/streaming_mode_page.h"
#include "app_models/testing/fake_shield.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {

namespace {

bool write(QWidget& page, const QDir& out, const QString& name, int* rendered) {
  QApplication::processEvents();
  return writePagePicture(page, QSize(560, 900), out, name, rendered);
}

RegionSource fixedRegion(std::optional<QString> code) { return {[code] { return code; }, [] { return std::nullopt; }}; }

}  // namespace

bool renderShieldScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  auto all = [](const QString&) { return true; };
  // The hub: a fresh installation, then with packs, sets and blocking off.
  {
    testing::FakeShieldServices services;
    ShieldHubModel model(services, all);
    ShieldPage page(model, {});
    ok &= write(page, out, QStringLiteral("shield-hub-empty") + suffix, rendered);
    services.adBlock = false;
    services.packs = {"block-ads", "unblock-whatsapp", "region-tr-direct"};
    services.rewriteRecords = 1;
    services.regionalRules = 1843;
    model.refreshStatus();
    ok &= write(page, out, QStringLiteral("shield-hub") + suffix, rendered);
    // Only the rows whose screens are built.
    ShieldHubModel some(services, [](const QString& id) { return id != "modules" && id != "rewriteSubscriptions"; });
    ShieldPage partial(some, {});
    ok &= write(partial, out, QStringLiteral("shield-hub-partial") + suffix, rendered);
  }
  // The rule store for Türkiye with two packs installed, and with no region.
  {
    testing::FakeShieldServices services;
    services.packs = {"block-ads", "region-tr-direct"};
    RuleStoreModel model(services, QStringLiteral("TR"));
    RuleStorePage page(model);
    ok &= write(page, out, QStringLiteral("rule-store") + suffix, rendered);
    testing::FakeShieldServices none;
    RuleStoreModel empty(none, std::nullopt);
    RuleStorePage emptyPage(empty);
    ok &= write(emptyPage, out, QStringLiteral("rule-store-empty") + suffix, rendered);
    // A pack the active configuration could not take.
    page.show();
    services.refuseWrites = true;
    model.togglePack(QStringLiteral("unblock-whatsapp"));
    ok &= writeOpenAlert(page, QStringLiteral("rulePackNotSaved"), out, QStringLiteral("rule-store-not-saved") + suffix,
                         rendered);
    page.hide();
  }
  // Streaming presets: two applied with the capsule, and none applied.
  {
    testing::FakeShieldServices services;
    testing::FakeServerStore servers;
    ProxyServer london;
    london.id = Uuid::random();
    london.name = "\U0001F1EC\U0001F1E7 | London";
    servers.list = {london};
    testing::FakeScheduler clock;
    StreamingModeModel model(services, servers, clock);
    StreamingModePage page(model);
    page.resize(560, 900);
    ok &= write(page, out, QStringLiteral("streaming-mode-empty") + suffix, rendered);
    model.toggle(QStringLiteral("netflix"));
    model.toggle(QStringLiteral("bbc"));
    ok &= write(page, out, QStringLiteral("streaming-mode") + suffix, rendered);
    // A preset the configuration could not take: the capsule says so.
    services.refuseWrites = true;
    model.toggle(QStringLiteral("disney"));
    ok &= write(page, out, QStringLiteral("streaming-mode-not-saved") + suffix, rendered);
  }
  // The streaming check: disconnected, finished with results, finished
  // without any, and running.
  {
    testing::FakeStreamingChecker checker;
    testing::FakeConnection connection;
    StreamingCheckModel model(checker, connection);
    StreamingCheckPage page(model);
    ok &= write(page, out, QStringLiteral("streaming-test-disconnected") + suffix, rendered);
    connection.publish(ConnectionStatus::connected);
    model.run();
    ok &= write(page, out, QStringLiteral("streaming-test-running") + suffix, rendered);
    checker.answer({{"netflix", StreamingStatus::available, QStringLiteral("DE")},
                    {"disney", StreamingStatus::unavailable, std::nullopt},
                    {"youtube", StreamingStatus::available, QStringLiteral("DE")},
                    {"bbc", StreamingStatus::blocked, std::nullopt},
                    {"primevideo", StreamingStatus::inconclusive, std::nullopt}});
    ok &= write(page, out, QStringLiteral("streaming-test") + suffix, rendered);
    model.run();
    checker.answer({});
    ok &= write(page, out, QStringLiteral("streaming-test-empty") + suffix, rendered);
  }
  // Regional rules: fetched, a refused list, and switched off.
  {
    testing::FakeShieldServices services;
    services.regionalRules = 1843;
    services.regionalUpdated = QDateTime::currentDateTime().addSecs(-2 * 3600);
    services.policies = {{"telegram", "Direct"}};
    RegionalRulesModel model(services);
    RegionalRulesPage page(model, {});
    model.reload();
    model.updateNow();
    services.answerFetch({true, 1843, {}, {}});
    ok &= write(page, out, QStringLiteral("regional-rules") + suffix, rendered);
    model.updateNow();
    services.answerFetch({true, 1210, {QStringLiteral("Telegram")}, {}});
    ok &= write(page, out, QStringLiteral("regional-rules-failed") + suffix, rendered);
    model.setEnabled(false);
    ok &= write(page, out, QStringLiteral("regional-rules-off") + suffix, rendered);
    // Switching back on, refused by the settings file.
    page.show();
    services.refuseWrites = true;
    model.setEnabled(true);
    ok &= writeOpenAlert(page, QStringLiteral("regionalNotSaved"), out,
                         QStringLiteral("regional-rules-not-saved") + suffix, rendered);
    page.hide();
  }
  // The suggestion card for Iran and its sheet, and the encrypted-DNS offer.
  {
    testing::FakeShieldServices services;
    testing::MemoryPreferences prefs;
    RegionSuggestionModel model(services, prefs, fixedRegion(QStringLiteral("IR")));
    QWidget frame;
    auto* layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addWidget(new RegionSuggestionCard(model, &frame));
    RegionSuggestionModel dnsModel(services, prefs, fixedRegion(std::nullopt));
    layout->addWidget(new RegionSuggestionCard(dnsModel, &frame));
    layout->addStretch(1);
    ok &= writePagePicture(frame, QSize(560, 300), out, QStringLiteral("region-suggestion") + suffix, rendered);
    if (auto offer = model.offer()) {
      RegionSuggestionSheet sheet(model, *offer);
      ok &= writePagePicture(sheet, QSize(520, 460), out, QStringLiteral("region-suggestion-sheet") + suffix,
                             rendered);
      // Turned on while the configuration cannot be written.
      services.refuseWrites = true;
      sheet.show();
      if (auto* accept = sheet.findChild<QPushButton*>(QStringLiteral("suggestionAccept"))) accept->click();
      ok &= writeOpenAlert(sheet, QStringLiteral("suggestionNotSaved"), out,
                           QStringLiteral("region-suggestion-not-saved") + suffix, rendered);
      sheet.hide();
      services.refuseWrites = false;
    }
  }
  return ok;
}

}  // namespace vindle::app
