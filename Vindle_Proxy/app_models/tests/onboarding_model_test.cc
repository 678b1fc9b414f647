#include "app_models/onboarding_model.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class Onboarding : public ::testing::Test {
 protected:
  testing::MemoryPreferences preferences;
  testing::FakeServerStore store;
  testing::FakeProber prober;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::RecordingLog log;
  ServerImportController imports{store, prober, toasts, log};
  testing::FakeConnection connection;
  testing::FakeOnboardingServices fakes;
  OnboardingModel model{
      OnboardingServices{preferences, store, imports, toasts, connection, fakes, fakes, fakes}};
};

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

}  // namespace
}  // namespace vindle::app
