#include "app_models/settings/onboarding_model.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class Onboarding : public ::testing::Test, public testing::OnboardingRig {};

TEST_F(Onboarding, FourContinuesReachTheReadyPageAndTheKeyIsStoredBeforeTheFlag) {
  QStringList buttons;
  for (int i = 0; i < 5; ++i) {
    buttons << model.mainButtonTitle();
    if (i < 4) model.mainButton();
  }
  EXPECT_EQ(buttons, (QStringList{"Continue", "Continue", "Continue", "Continue", "Get Started"}));
  EXPECT_EQ(model.currentPage(), OnboardingModel::ready);
  model.goToNextPageAfterImport();  // never past the last page
  EXPECT_EQ(model.currentPage(), OnboardingModel::ready);
  std::optional<bool> storedWhenTold;
  QObject::connect(&model, &OnboardingModel::completed,
                   [&] { storedWhenTold = preferences.boolean("hasCompletedOnboarding"); });
  model.mainButton();
  EXPECT_EQ(storedWhenTold, true);
}

TEST_F(Onboarding, FreeServersRunOnceAtATimeAndMoveOnWhenServersCame) {
  model.goToNextPage();
  model.startFreeNodeImport();
  EXPECT_EQ(model.freeNodesSubtitle(), QString::fromUtf8("Preparing\u2026"));
  model.startFreeNodeImport();  // a second tap while it runs is ignored
  EXPECT_EQ(fakes.freeRuns, 1);
  fakes.freeProgress("Testing 12 servers");
  EXPECT_EQ(model.freeNodesSubtitle(), "Testing 12 servers");
  fakes.freeDone(0, QStringLiteral("No feed answered"));
  EXPECT_EQ(model.importError(), QStringLiteral("No feed answered"));
  EXPECT_EQ(model.currentPage(), OnboardingModel::firstServer);
  model.startFreeNodeImport();
  EXPECT_FALSE(model.importError());
  fakes.freeDone(3, std::nullopt);
  EXPECT_EQ(model.currentPage(), OnboardingModel::adBlocker);
}

// Free servers stored while their default could not be: the onboarding
// moves on, and the toast says the default was not saved.
TEST_F(Onboarding, FreeServersWhoseDefaultCouldNotBeStoredAreTold) {
  model.goToNextPage();
  model.startFreeNodeImport();
  fakes.freeDone(3, QStringLiteral("The servers were added, but the default server could not be saved."));
  EXPECT_EQ(model.currentPage(), OnboardingModel::adBlocker);
  EXPECT_FALSE(model.importError());
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, "Free servers added");
  EXPECT_EQ(toasts.current()->message, "The servers were added, but the default server could not be saved.");
}

// A DNS choice the settings file refused: told, and the stored one stays
// selected.
TEST_F(Onboarding, ADnsChoiceTheStoreRefusesIsToldAndNotShownAsChosen) {
  fakes.dnsRefused = true;
  auto presets = model.dnsPresets();
  ASSERT_EQ(presets.size(), 3u);
  model.selectDnsPreset("adguard");
  EXPECT_TRUE(model.isSelected(presets[0]));
  EXPECT_FALSE(model.isSelected(presets[2]));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->title, "DNS not changed");
}

TEST_F(Onboarding, APastedLinkMovesOnOnlyOnceTheServerIsStored) {
  model.goToNextPage();
  EXPECT_FALSE(model.importPastedLink(QStringLiteral("no-scheme-here")));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, QStringLiteral("Re-copy the link from its source and try again."));
  EXPECT_TRUE(model.importPastedLink(QStringLiteral("  ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo \n")));
  EXPECT_EQ(model.currentPage(), OnboardingModel::firstServer);  // still testing
  EXPECT_EQ(model.serversReadyText(), "");
  prober.answer(30);
  EXPECT_EQ(model.currentPage(), OnboardingModel::adBlocker);
  EXPECT_EQ(model.serversReadyText(), "1 server ready!");
}

TEST_F(Onboarding, AdBlockDnsAndReadyTexts) {
  EXPECT_EQ(model.adBlockSubtitle(), "Click to activate community-maintained rules");
  model.activateAdBlock();
  EXPECT_EQ(model.adBlockSubtitle(), QString::fromUtf8("Downloading latest rules\u2026"));
  model.activateAdBlock();
  EXPECT_EQ(fakes.adBlockRuns, 1);
  fakes.adBlockDone(48210, std::nullopt);
  EXPECT_EQ(model.adBlockSubtitle(), QString::fromUtf8("Active \u2014 48210 block rules loaded"));

  auto presets = model.dnsPresets();
  ASSERT_EQ(presets.size(), 3u);
  EXPECT_EQ(OnboardingModel::dnsPresetBadge(presets[0]), "RECOMMENDED");
  EXPECT_EQ(OnboardingModel::dnsPresetSubtitle(presets[2]), "Blocks ads & trackers at the DNS level");
  EXPECT_TRUE(model.isSelected(presets[0]));
  model.selectDnsPreset("adguard");
  EXPECT_TRUE(model.isSelected(presets[2]));

  EXPECT_EQ(model.readyHeadline(), "Zero-Config Start");
  EXPECT_TRUE(model.showAddServersLaterNote());
  connection.publish(ConnectionStatus::connected);
  EXPECT_EQ(model.readyHeadline(), QString::fromUtf8("Ad-Block Active! \U0001F6E1\uFE0F"));
  EXPECT_FALSE(model.showAddServersLaterNote());
}

TEST(OnboardingScan, AQRCodeFromAPictureGoesTheRoadOfAPastedLink) {
  struct Row {
    const char* name;
    std::optional<QString> text;  // none: the picture held no QR code
    std::optional<QString> toastTitle;
    std::optional<QString> toastMessage;
    bool imports;
  } rows[] = {
      {"no QR code in the picture", std::nullopt, "Scanning failed", "No QR code was found in the picture.", false},
      {"a word, not a link", "no-scheme-here", std::nullopt, "Re-copy the link from its source and try again.", false},
      {"a protocol no server here speaks", "gopher://example.org", std::nullopt,
       "Pick a server that uses a supported protocol, or add it manually.", false},
      {"a link with blanks around it", " ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388#Tokyo\n", std::nullopt,
       std::nullopt, true},
  };
  for (const auto& row : rows) {
    testing::OnboardingRig rig;
    rig.model.goToNextPage();
    int asked = 0;
    QObject::connect(&rig.model, &OnboardingModel::scanRequested, [&] { ++asked; });
    rig.model.scanQRCode();
    EXPECT_EQ(asked, 1) << row.name;
    EXPECT_TRUE(rig.model.showingScanner()) << row.name;
    rig.model.handleScanResult(row.text);
    EXPECT_FALSE(rig.model.showingScanner()) << row.name;
    if (row.toastMessage) {
      ASSERT_TRUE(rig.toasts.current()) << row.name;
      EXPECT_EQ(rig.toasts.current()->style, Toast::Style::error) << row.name;
      if (row.toastTitle) {
        EXPECT_EQ(rig.toasts.current()->title, *row.toastTitle) << row.name;
      }
      EXPECT_EQ(rig.toasts.current()->message, row.toastMessage) << row.name;
    }
    EXPECT_EQ(rig.prober.waiting.size(), row.imports ? 1u : 0u) << row.name << ": the server is tested first";
    if (!row.imports) continue;
    EXPECT_EQ(rig.model.currentPage(), OnboardingModel::firstServer) << row.name << ": not before it is stored";
    rig.prober.answer(40);
    EXPECT_EQ(rig.store.servers().size(), 1u) << row.name;
    EXPECT_EQ(rig.model.currentPage(), OnboardingModel::adBlocker) << row.name;
  }
  testing::OnboardingRig rig;
  rig.model.scanQRCode();
  rig.model.scanCancelled();  // no picture chosen
  EXPECT_FALSE(rig.model.showingScanner());
  EXPECT_FALSE(rig.toasts.current());
  EXPECT_TRUE(rig.prober.waiting.empty());
}

TEST_F(Onboarding, TheReadyPageConnectsAndCelebratesOnlyATunnelItBroughtUp) {
  auto celebrating = [&] { return model.showCelebration(); };
  EXPECT_EQ(model.readyButtonState(), ConnectPhase::disconnected);

  // A connect that fails: no celebration, now or when a later connect from
  // elsewhere succeeds.
  connection.publish(ConnectionStatus::disconnected);  // e.g. an old error cleared first
  model.connectFromReadyPage();
  EXPECT_EQ(connection.calls, std::vector<QString>{QStringLiteral("toggle")});
  connection.publish(ConnectionStatus::connecting, true);
  EXPECT_EQ(model.readyButtonState(), ConnectPhase::connecting);
  connection.publish(ConnectionStatus::disconnected);
  EXPECT_FALSE(celebrating());
  connection.publish(ConnectionStatus::connected);
  EXPECT_FALSE(celebrating()) << "the tray's connect is not the ready page's";
  EXPECT_EQ(model.readyButtonState(), ConnectPhase::connected);

  // Pressed while connected: a disconnect, never a celebration.
  model.connectFromReadyPage();
  connection.publish(ConnectionStatus::disconnecting);
  connection.publish(ConnectionStatus::disconnected);
  connection.publish(ConnectionStatus::connected);
  EXPECT_FALSE(celebrating());
  connection.publish(ConnectionStatus::disconnected);

  // A connect that comes up: two seconds of celebration.
  model.connectFromReadyPage();
  connection.publish(ConnectionStatus::disconnected);  // before the attempt began
  connection.publish(ConnectionStatus::connecting, true);
  EXPECT_FALSE(celebrating());
  connection.publish(ConnectionStatus::connected);
  EXPECT_TRUE(celebrating());
  EXPECT_EQ(model.readyHeadline(), QString::fromUtf8("Ad-Block Active! \U0001F6E1\uFE0F"));
  clock.advance(OnboardingModel::kCelebrationMs - 1);
  EXPECT_TRUE(celebrating());
  clock.advance(1);
  EXPECT_FALSE(celebrating());
  connection.publish(ConnectionStatus::connected);  // a later status of the same tunnel
  EXPECT_FALSE(celebrating());
}

}  // namespace
}  // namespace vindle::app
