#include "app_models/tray/quit_guard.h"

#include <QSignalSpy>

#include <algorithm>

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeScheduler;

// A quit with the tunnel down goes at once; with it up the person is asked,
// and each answer does what it says.
TEST(QuitGuard, AsksWhileTheTunnelIsUpAndFollowsTheAnswer) {
  struct Case {
    const char* name;
    ConnectionStatus status;
    bool asks;
    std::optional<QuitGuard::Answer> answer;
    bool quitsAtOnce;
    bool disconnects;
  } cases[] = {
      {"down", ConnectionStatus::disconnected, false, std::nullopt, true, false},
      {"stopping already", ConnectionStatus::disconnecting, false, std::nullopt, true, false},
      {"up, cancel", ConnectionStatus::connected, true, QuitGuard::Answer::cancel, false, false},
      {"up, keep it", ConnectionStatus::connected, true, QuitGuard::Answer::keepRunning, true, false},
      {"connecting, keep it", ConnectionStatus::connecting, true, QuitGuard::Answer::keepRunning, true, false},
      {"up, disconnect", ConnectionStatus::connected, true, QuitGuard::Answer::disconnectAndQuit, false, true},
  };
  for (const auto& c : cases) {
    FakeConnection connection;
    FakeScheduler scheduler;
    connection.publish(c.status);
    QuitGuard guard(connection, scheduler);
    QSignalSpy asked(&guard, &QuitGuard::askRequested);
    QSignalSpy quits(&guard, &QuitGuard::quitNow);
    EXPECT_EQ(guard.question().has_value(), c.asks) << c.name;
    guard.quit();
    EXPECT_EQ(asked.count(), c.asks ? 1 : 0) << c.name;
    if (c.answer) guard.answer(*c.answer);
    EXPECT_EQ(quits.count(), c.quitsAtOnce ? 1 : 0) << c.name;
    EXPECT_EQ(std::count(connection.calls.begin(), connection.calls.end(), QStringLiteral("disconnect")), c.disconnects ? 1 : 0)
        << c.name;
  }
}

// "Disconnect and Quit" quits once the tunnel is down, or after the bound
// when the helper does not answer; a second Quit meanwhile asks nothing.
TEST(QuitGuard, DisconnectAndQuitWaitsForTheTunnelWithABound) {
  for (bool answered : {true, false}) {
    FakeConnection connection;
    FakeScheduler scheduler;
    connection.publish(ConnectionStatus::connected);
    QuitGuard guard(connection, scheduler);
    QSignalSpy asked(&guard, &QuitGuard::askRequested);
    QSignalSpy quits(&guard, &QuitGuard::quitNow);
    guard.quit();
    guard.answer(QuitGuard::Answer::disconnectAndQuit);
    EXPECT_TRUE(guard.waitingForDisconnect());
    guard.quit();
    EXPECT_EQ(asked.count(), 1);
    connection.publish(ConnectionStatus::disconnecting);
    EXPECT_EQ(quits.count(), 0);
    if (answered) {
      connection.publish(ConnectionStatus::disconnected);
      EXPECT_EQ(quits.count(), 1);
    } else {
      scheduler.advance(QuitGuard::kDisconnectWaitMs - 1);
      EXPECT_EQ(quits.count(), 0);
      scheduler.advance(1);
      EXPECT_EQ(quits.count(), 1);
    }
    scheduler.advance(QuitGuard::kDisconnectWaitMs);
    connection.publish(ConnectionStatus::disconnected);
    EXPECT_EQ(quits.count(), 1) << "quits once";
  }
}

}  // namespace
}  // namespace vindle::app
