#include "app_models/shell/connect_screen_model.h"

#include <gtest/gtest.h>

#include "app_models/inspection/connection_globe.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/sample_server.h"

namespace vindle::app {
namespace {

using testing::FakeConnection;
using testing::FakeFlags;
using testing::FakeScheduler;
using testing::FakeServerStore;
using testing::MemoryPreferences;
using testing::RecordingSounds;

class ConnectScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    ProxyServer server = testing::sampleServer("  Tokyo 1\n", "203.0.113.5", 8388, ProxyProtocol::trojan);
    server.latency = 120;
    store.list = {server};
    store.defaultId = server.id;
  }
  QStringList toastTitles() {
    QStringList titles;
    while (toasts.current()) {
      titles << toasts.current()->title + QStringLiteral("|") + toasts.current()->message.value_or(QString());
      toasts.dismiss();
      clock.advance(300);
    }
    return titles;
  }
  FakeConnection connection;
  FakeServerStore store;
  FakeScheduler clock;
  ToastCenter toasts{clock};
  RecordingSounds sounds;
  MemoryPreferences preferences;
  FakeFlags flags;
};

TEST_F(ConnectScreen, FormattersFollowTheTables) {
  struct Bytes {
    double in;
    const char* out;
  } bytes[] = {{0, "0 B"},          {12.4, "12 B"},           {1023, "1023 B"},       {1024, "1.0 KB"},
               {1536, "1.5 KB"},    {1048575, "1024.0 KB"},   {1048576, "1.0 MB"},    {5368709120.0, "5120.0 MB"},
               {std::nan(""), "0 B"}, {-5, "0 B"}};
  for (const auto& b : bytes) EXPECT_EQ(ConnectScreenModel::byteText(b.in), QString::fromLatin1(b.out)) << b.in;
  struct Duration {
    double in;
    const char* out;
  } durations[] = {{0, "00:00"}, {59.9, "00:59"}, {61, "01:01"}, {3725, "62:05"}};
  for (const auto& d : durations) EXPECT_EQ(ConnectScreenModel::durationText(d.in), QString::fromLatin1(d.out));
  EXPECT_EQ(ConnectScreenModel::protocolAccent("SSH"), "cyan");
  EXPECT_EQ(ConnectScreenModel::protocolAccent("Hysteria2"), "orange");
  EXPECT_EQ(ConnectScreenModel::protocolAccent("ShadowsocksR"), "cyan");
  EXPECT_EQ(ConnectScreenModel::protocolAccent("OpenConnect"), "brand");
}

TEST_F(ConnectScreen, FeedbackFollowsEachStatusChange) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  screen.shown();
  struct Step {
    ConnectionStatus status;
    std::vector<QString> toasts;
    size_t sounds;
  } steps[] = {
      {ConnectionStatus::connecting, {}, 0},
      {ConnectionStatus::connected, {"Connected|Tokyo 1"}, 0},
      {ConnectionStatus::disconnecting, {}, 0},
      {ConnectionStatus::disconnected, {"Disconnected|"}, 0},
      {ConnectionStatus::connecting, {}, 0},
      {ConnectionStatus::disconnected, {}, 1},  // a failed attempt: the failure sound, no toast
      {ConnectionStatus::reasserting, {}, 1},
      {ConnectionStatus::disconnected, {}, 2},
  };
  for (const auto& step : steps) {
    connection.publish(step.status);
    QStringList titles = toastTitles();
    EXPECT_EQ(std::vector<QString>(titles.begin(), titles.end()), step.toasts) << int(step.status);
    EXPECT_EQ(sounds.played.size(), step.sounds) << int(step.status);
  }
  preferences.setBoolean("feedback.connectSoundEnabled", false);
  connection.publish(ConnectionStatus::connecting);
  connection.publish(ConnectionStatus::disconnected);
  EXPECT_EQ(sounds.played.size(), 2u);
}

TEST_F(ConnectScreen, AScreenMadeWhileConnectedSaysNothingUntilTheStatusChanges) {
  connection.publish(ConnectionStatus::connected);
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  connection.notify();  // another published value
  EXPECT_TRUE(toastTitles().isEmpty());
  connection.publish(ConnectionStatus::disconnected);
  EXPECT_TRUE(toastTitles().isEmpty());  // the screen still held "disconnected" as the last status
}

// A failure found while the first-start onboarding covers the window waits
// for it: the alert comes once the onboarding is over, the error kept.
TEST_F(ConnectScreen, AnAlertWaitsWhileTheOnboardingCoversTheWindow) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  int changes = 0;
  QObject::connect(&screen, &ConnectScreenModel::changed, [&] { ++changes; });
  screen.setAlertsHeld(true);
  connection.error = QStringLiteral("The tunnel helper is not running.");
  connection.publish(ConnectionStatus::disconnected);
  EXPECT_FALSE(screen.alertMessage());
  EXPECT_EQ(connection.lastError(), QStringLiteral("The tunnel helper is not running."));
  const int before = changes;
  screen.setAlertsHeld(false);
  EXPECT_GT(changes, before);
  EXPECT_EQ(screen.alertMessage(), QStringLiteral("The tunnel helper is not running."));
  screen.alertAnswered();
  EXPECT_FALSE(screen.alertMessage());
}

TEST_F(ConnectScreen, ConnectShowsConnectingAtOnceAndTogglesTheTunnel) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  EXPECT_EQ(screen.phase(), ConnectPhase::disconnected);
  screen.connectTapped();
  EXPECT_EQ(screen.phase(), ConnectPhase::connecting);
  EXPECT_EQ(connection.calls, std::vector<QString>{"toggle"});
  connection.publish(ConnectionStatus::connected);
  EXPECT_EQ(screen.phase(), ConnectPhase::connected);
  connection.publish(ConnectionStatus::disconnected, /*loading=*/true);
  EXPECT_EQ(screen.phase(), ConnectPhase::connecting);
}

TEST_F(ConnectScreen, TheSmartRouteNoteLastsOnlyWhileTheTunnelIsUp) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  connection.fallback = QStringLiteral("Traffic check failed; rules route around the proxy.");
  struct Case {
    ConnectionStatus status;
    bool shown;
  } cases[] = {{ConnectionStatus::connected, true},     {ConnectionStatus::reasserting, true},
               {ConnectionStatus::disconnecting, false}, {ConnectionStatus::disconnected, false},
               {ConnectionStatus::connecting, false},    {ConnectionStatus::invalid, false}};
  for (const auto& c : cases) {
    connection.publish(c.status);
    EXPECT_EQ(screen.smartRouteNote().has_value(), c.shown) << static_cast<int>(c.status);
  }
}

TEST_F(ConnectScreen, StatisticsSampleOncePerSecondAndZeroWhenNotConnected) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  screen.shown();
  connection.publish(ConnectionStatus::connected);
  connection.duration = 61;
  clock.advance(1000);
  ASSERT_EQ(connection.statsWaiting.size(), 1u);
  EXPECT_EQ(screen.uptime(), "01:01");
  connection.answerStats(R"({"txBytes":52,"rxBytes":1800,"txSpeed":1536,"rxSpeed":12.4,"activeConnections":3})");
  EXPECT_EQ(screen.txSpeed(), "1.5 KB/s");
  EXPECT_EQ(screen.rxSpeed(), "12 B/s");
  EXPECT_EQ(screen.activeConnections(), 3);
  EXPECT_EQ(screen.totalData(), "1.8 KB");
  ASSERT_EQ(screen.txHistory().size(), 20u);
  EXPECT_EQ(screen.txHistory().back(), 1536);
  EXPECT_EQ(screen.txHistory().front(), 0);

  struct Reply {
    const char* text;
    const char* tx;
    int connections;
    const char* total;
  } replies[] = {
      {R"({"txSpeed":100})", "100 B/s", 3, "0 B"},                      // missing members
      {R"({"txSpeed":"fast","activeConnections":2.5})", "100 B/s", 3, "0 B"},
      {R"({"txSpeed":-1})", "0 B/s", 3, "0 B"},                         // never negative
      {R"({"rxSpeed":1e400,"txBytes":-7})", "0 B/s", 3, "0 B"},         // never NaN or infinite
      {"status: running", "0 B/s", 3, "0 B"},                           // not JSON: nothing changes
  };
  for (const auto& r : replies) {
    clock.advance(1000);
    connection.answerStats(QString::fromLatin1(r.text));
    EXPECT_EQ(screen.txSpeed(), QString::fromLatin1(r.tx)) << r.text;
    EXPECT_EQ(screen.activeConnections(), r.connections) << r.text;
    EXPECT_EQ(screen.totalData(), QString::fromLatin1(r.total)) << r.text;
  }
  for (double v : screen.rxHistory()) EXPECT_TRUE(std::isfinite(v));

  // A sample in flight when the tunnel goes down never brings the cards back.
  clock.advance(1000);
  connection.publish(ConnectionStatus::disconnected);
  EXPECT_EQ(screen.txSpeed(), "0 B/s");  // at once
  connection.answerStats(R"({"txSpeed":9999,"rxSpeed":9999,"txBytes":1,"rxBytes":1,"activeConnections":7})");
  EXPECT_EQ(screen.txSpeed(), "0 B/s");
  clock.advance(1000);
  EXPECT_EQ(screen.activeConnections(), 0);
  EXPECT_EQ(screen.uptime(), "00:00");
  EXPECT_EQ(screen.totalData(), "0 B");
  EXPECT_TRUE(connection.statsWaiting.empty());  // none asked while not connected
}

TEST_F(ConnectScreen, ServerCardAndRoutingChip) {
  ConnectScreenModel screen(connection, store, toasts, sounds, preferences, clock, flags);
  screen.shown();
  ServerCardState card = screen.serverCard();
  EXPECT_FALSE(card.localMode);
  EXPECT_EQ(card.name, "Tokyo 1");
  EXPECT_EQ(card.address, "203.0.113.5:8388");
  EXPECT_EQ(card.protocol, "Trojan");
  EXPECT_EQ(card.chip, ServerCardState::Chip::selected);
  EXPECT_EQ(card.latencyText, "120 ms");
  EXPECT_EQ(card.latencyBand, ServerCardState::Latency::fair);
  EXPECT_EQ(card.flag, QString::fromUtf8("\U0001F310"));
  // The globe's destination: no country known, then the name's flag, then
  // the address's country.
  EXPECT_EQ(screen.destinationFlag(), QString());
  store.list[0].name = "\U0001F1EF\U0001F1F5 Tokyo 1";
  screen.reloadServers();
  EXPECT_EQ(globe::routeFor(QStringLiteral("en_GB"), screen.destinationFlag(), false).to,
            globe::countryCentre(QStringLiteral("JP")));
  store.list[0].name = "Frankfurt";
  store.list[0].host = "203.0.113.7";
  screen.reloadServers();
  EXPECT_EQ(screen.destinationFlag(), QString::fromUtf8("\U0001F1E9\U0001F1EA"));
  store.list[0].latency = -1;
  screen.reloadServers();
  EXPECT_EQ(screen.serverCard().latencyText, "Offline");
  store.list[0].latency = 0;
  screen.reloadServers();
  EXPECT_EQ(screen.serverCard().latencyText, "Click to test");
  store.defaultId.reset();
  screen.reloadServers();
  EXPECT_TRUE(screen.serverCard().localMode);

  EXPECT_EQ(screen.routingChipText(), "Config");
  screen.chooseRoutingMode(RoutingMode::config);  // the same mode: nothing written, nothing reloaded
  EXPECT_TRUE(connection.calls.empty());
  screen.chooseRoutingMode(RoutingMode::direct);
  EXPECT_EQ(connection.calls, std::vector<QString>{"routing:2"});
  EXPECT_EQ(screen.routingChipText(), "Direct");
}

}  // namespace
}  // namespace vindle::app
