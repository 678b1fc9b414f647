#include "app_models/shell/root_view_model.h"

#include <gtest/gtest.h>

#include <functional>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeIntents;
using testing::FakeScheduler;
using testing::MemoryPreferences;
using testing::RecordingLog;
using testing::RecordingRootServices;

class RootView : public ::testing::Test {
 protected:
  RootViewModel& make(bool onboarded = true) {
    model = std::make_unique<RootViewModel>(RootViewServices{connection, launch, mainInterface, intents, preferences,
                                                             scheduler, log, services, services, services, services,
                                                             services},
                                            onboarded);
    return *model;
  }
  std::vector<QString> take() { return std::exchange(services.calls, {}); }

  FakeConnection connection;
  FakeIntents intents;
  MemoryPreferences preferences;
  FakeScheduler scheduler;
  RecordingLog log;
  RecordingRootServices services;
  AppLaunch launch{connection, intents, preferences, log};
  MainInterfaceModel mainInterface{preferences};
  std::unique_ptr<RootViewModel> model;
};

TEST_F(RootView, OpenTabTakesOnlyWholeNumbersAndMoreBecomesSettings) {
  auto& root = make();
  struct Case {
    QVariant object;
    int expected;
  } cases[] = {
      {QVariant(3), tab::kSettings},        {QVariant(9), tab::kAbout},
      {QVariant(QStringLiteral("2")), tab::kAbout},  // a string: unchanged
      {QVariant(), tab::kAbout},            {QVariant(qlonglong(1)), tab::kServers},
  };
  for (const auto& c : cases) {
    root.openTabRequested(c.object);
    EXPECT_EQ(mainInterface.selectedTab(), c.expected) << c.object.toString().toStdString();
  }
}

TEST_F(RootView, WhatsNewIsOfferedOncePerReleaseAndOnlyAfterOnboarding) {
  {
    auto& root = make(/*onboarded=*/false);
    root.rootDidAppear();
    EXPECT_FALSE(root.showWhatsNew());
    root.onboardingFinished();  // the sheet waits for the next start
    EXPECT_FALSE(root.showWhatsNew());
    EXPECT_FALSE(preferences.string(QString::fromLatin1(RootViewModel::kWhatsNewKey)));
  }
  preferences.setString(QString::fromLatin1(RootViewModel::kWhatsNewKey), QStringLiteral("older-feature"));
  auto& root = make();
  root.rootDidAppear();
  EXPECT_TRUE(root.showWhatsNew());
  EXPECT_EQ(preferences.string(QString::fromLatin1(RootViewModel::kWhatsNewKey)), QStringLiteral("clash-yaml"));
  root.whatsNewClosed();
  auto& next = make();
  next.rootDidAppear();
  EXPECT_FALSE(next.showWhatsNew());
}

TEST_F(RootView, ProfileChangeTakesTheStoredModeOnlyWhenItDiffersAndAlwaysReloads) {
  auto& root = make();
  struct Case {
    const char* stored;
    std::vector<QString> calls;
  } cases[] = {
      {"Config", {QStringLiteral("reload")}},  // already the mode
      {"Proxy", {QStringLiteral("routing:1"), QStringLiteral("reload")}},
      {"proxy", {QStringLiteral("reload")}},  // not a stored value
      {"Direct", {QStringLiteral("routing:2"), QStringLiteral("reload")}},
  };
  for (const auto& c : cases) {
    intents.routing = QString::fromLatin1(c.stored);
    connection.calls.clear();
    root.activeProfileChanged();
    EXPECT_EQ(connection.calls, c.calls) << c.stored;
  }
  connection.calls.clear();
  root.groupSelectionChanged();
  EXPECT_EQ(connection.calls, std::vector<QString>{QStringLiteral("reload")});
}

TEST_F(RootView, FollowsThePostedNotificationsWhileItLives) {
  AppNotifications notifications;
  make().follow(notifications);
  intents.routing = QStringLiteral("Direct");
  struct Case {
    const char* name;
    std::function<void()> post;
    std::vector<QString> calls;
    int tab;
  } cases[] = {
      {"group member chosen", [&] { emit notifications.groupSelectionChanged(QStringLiteral("Auto")); },
       {QStringLiteral("reload")}, tab::kConnect},
      {"profile activated", [&] { emit notifications.activeProfileChanged(); },
       {QStringLiteral("routing:2"), QStringLiteral("reload")}, tab::kConnect},
      {"open a tab", [&] { emit notifications.openTabRequested(QVariant(tab::kServers)); }, {}, tab::kServers},
      {"more opens settings", [&] { emit notifications.openTabRequested(QVariant(3)); }, {}, tab::kSettings},
  };
  for (const auto& c : cases) {
    connection.calls.clear();
    c.post();
    EXPECT_EQ(connection.calls, c.calls) << c.name;
    EXPECT_EQ(mainInterface.selectedTab(), c.tab) << c.name;
  }
  // A window that closed follows nothing.
  model.reset();
  connection.calls.clear();
  emit notifications.activeProfileChanged();
  emit notifications.groupSelectionChanged(QStringLiteral("Auto"));
  EXPECT_TRUE(connection.calls.empty());
}

TEST_F(RootView, GroupProbesRunOnlyWhileConnectedWithOneTickerAtATime) {
  make();
  connection.publish(ConnectionStatus::connecting);
  connection.publish(ConnectionStatus::connected);
  connection.notify();  // another value changed: still one ticker
  connection.publish(ConnectionStatus::disconnected);
  connection.publish(ConnectionStatus::connected);
  auto calls = take();
  std::erase(calls, QStringLiteral("review"));
  EXPECT_EQ(calls, (std::vector<QString>{QStringLiteral("probes:resume"), QStringLiteral("probes:suspend"),
                                         QStringLiteral("probes:resume")}));
}

TEST_F(RootView, ReviewIsConsideredFourSecondsAfterAConnectionThatStillHolds) {
  make();
  connection.publish(ConnectionStatus::connected);
  scheduler.advance(3999);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), QStringLiteral("review")), 0);
  scheduler.advance(1);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), QStringLiteral("review")), 1);

  // Dropped within the delay: not asked.
  connection.publish(ConnectionStatus::disconnected);
  connection.publish(ConnectionStatus::connected);
  scheduler.advance(2000);
  connection.publish(ConnectionStatus::disconnected);
  scheduler.advance(5000);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), QStringLiteral("review")), 1);
}

// A tunnel that comes back from reasserting (a network change) is the same
// connection; only a connection that came up from down is considered.
TEST_F(RootView, ReviewIsNotConsideredWhenTheTunnelComesBackFromReasserting) {
  make();
  connection.publish(ConnectionStatus::connecting);
  connection.publish(ConnectionStatus::connected);
  scheduler.advance(4000);
  for (int change = 0; change < 5; ++change) {
    connection.publish(ConnectionStatus::reasserting);
    connection.publish(ConnectionStatus::connected);
    scheduler.advance(4000);
  }
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), QStringLiteral("review")), 1);
  connection.publish(ConnectionStatus::disconnected);
  connection.publish(ConnectionStatus::connected);
  scheduler.advance(4000);
  EXPECT_EQ(std::count(services.calls.begin(), services.calls.end(), QStringLiteral("review")), 2);
}

TEST_F(RootView, AConnectionAlreadyUpWhenTheWindowOpensStartsProbesButNoReview) {
  connection.publish(ConnectionStatus::connected);
  make();
  scheduler.advance(10000);
  EXPECT_EQ(take(), std::vector<QString>{QStringLiteral("probes:resume")});
}

TEST_F(RootView, UrlsAreLoggedRedactedAndRouted) {
  auto& root = make();
  root.pendingUrl(QStringLiteral("https://user:secret@example.org/sub/token?key=abc#frag"));
  root.pendingUrl(QString());
  root.urlOpened(QStringLiteral("vindleproxy://connect"));
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("url:https://user:secret@example.org/sub/token?key=abc#frag"),
                                          QStringLiteral("url:vindleproxy://connect")}));
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_TRUE(log.lines[0].startsWith(QStringLiteral("Lifecycle pendingURL: https://")));
  for (const auto& line : log.lines) {
    EXPECT_FALSE(line.contains(QStringLiteral("secret")));
    EXPECT_FALSE(line.contains(QStringLiteral("abc")));
  }
  EXPECT_TRUE(log.lines[1].startsWith(QStringLiteral("Lifecycle onOpenURL: ")));
}

TEST_F(RootView, PendingActionIsCarriedOutOnceBetweenLaunchAndActivation) {
  auto& root = make();
  intents.intent = PendingIntent{QStringLiteral("connect")};
  root.runLaunchTask();
  root.becameActive();
  EXPECT_EQ(connection.calls, std::vector<QString>{QStringLiteral("connect")});
  EXPECT_EQ(take(), (std::vector<QString>{QStringLiteral("profiles"), QStringLiteral("profiles"),
                                          QStringLiteral("clipboard")}));
}

TEST_F(RootView, BecomingActiveLooksAtTheClipboardOnlyWithNothingInFront) {
  const std::vector<QString> looks{QStringLiteral("profiles"), QStringLiteral("clipboard")};
  const std::vector<QString> noLook{QStringLiteral("profiles")};
  {
    auto& root = make(/*onboarded=*/false);
    root.becameActive();
    EXPECT_EQ(take(), noLook) << "the onboarding covers the window";
    root.onboardingFinished();
    root.becameActive();
    EXPECT_EQ(take(), looks) << "once the onboarding is done";
  }
  {
    auto& root = make();
    root.rootDidAppear();
    ASSERT_TRUE(root.showWhatsNew());
    root.becameActive();
    EXPECT_EQ(take(), noLook) << "the sheet of new features is open";
    root.whatsNewClosed();
    root.becameActive();
    EXPECT_EQ(take(), looks) << "after the sheet";
    root.becameActive();
    EXPECT_EQ(take(), looks) << "every activation looks again";
  }
}

}  // namespace
}  // namespace vindle::app
