#include "app_models/shell/connection_notices.h"

#include <gtest/gtest.h>

#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

struct RecordingNotifier final : DesktopNotifier {
  void notify(const QString& summary, const QString& body) override { sent << summary + QStringLiteral(": ") + body; }
  QStringList sent;
};

TEST(ConnectionNotices, OnlyWhileTheWindowIsHiddenAndOncePerFailure) {
  struct Step {
    const char* name;
    bool shown;
    ConnectionStatus status;
    std::optional<QString> error;
    QStringList expected;  // what this step sends
  } steps[] = {
      {"a failure with the window shown", true, ConnectionStatus::disconnected, QStringLiteral("Server unreachable"), {}},
      {"the window hidden: the same failure again", false, ConnectionStatus::disconnected,
       QStringLiteral("Server unreachable"), {}},
      {"a new failure while hidden", false, ConnectionStatus::disconnected, QStringLiteral("Handshake refused"),
       {"Connection failed: Handshake refused"}},
      {"connecting says nothing", false, ConnectionStatus::connecting, std::nullopt, {}},
      {"connected", false, ConnectionStatus::connected, std::nullopt, {"Connected: Traffic goes through Tokyo."}},
      {"a reconnect", false, ConnectionStatus::reasserting, std::nullopt, {}},
      {"back up after a reconnect", false, ConnectionStatus::connected, std::nullopt, {}},
      {"down", false, ConnectionStatus::disconnected, std::nullopt,
       {"Disconnected: Traffic no longer goes through the tunnel."}},
      {"up with the window shown", true, ConnectionStatus::connected, std::nullopt, {}},
  };
  testing::FakeConnection connection;
  RecordingNotifier notifier;
  ConnectionNotices notices(connection, notifier);
  for (const auto& step : steps) {
    notifier.sent.clear();
    notices.setWindowShown(step.shown);
    connection.error = step.error;
    connection.publish(step.status, false, step.status == ConnectionStatus::connected
                                               ? std::optional<QString>(QStringLiteral("Tokyo"))
                                               : std::nullopt);
    EXPECT_EQ(notifier.sent, step.expected) << step.name;
  }
}

// "Connected" names what carries the traffic: the server the tunnel was
// started with, the active profile's rules when it names none, and only in
// Direct mode the tunnel's own DNS and ad-block.
TEST(ConnectionNotices, ConnectedSaysWhatCarriesTheTraffic) {
  struct Case {
    const char* name;
    RoutingMode mode;
    std::optional<QString> server;
    const char* body;
  } cases[] = {
      {"a server", RoutingMode::proxy, QStringLiteral("Edge SS"), "Connected: Traffic goes through Edge SS."},
      {"a profile's pick", RoutingMode::config, std::nullopt, "Connected: Traffic follows the active profile's rules."},
      {"an empty name", RoutingMode::config, QString(), "Connected: Traffic follows the active profile's rules."},
      {"direct", RoutingMode::direct, QStringLiteral("Edge SS"), "Connected: Direct mode: ad-block and DNS only."},
  };
  for (const auto& c : cases) {
    testing::FakeConnection connection;
    connection.setRoutingMode(c.mode);
    RecordingNotifier notifier;
    ConnectionNotices notices(connection, notifier);
    notices.setWindowShown(false);
    connection.publish(ConnectionStatus::connected, false, c.server);
    EXPECT_EQ(notifier.sent, QStringList{QString::fromUtf8(c.body)}) << c.name;
  }
}

}  // namespace
}  // namespace vindle::app
