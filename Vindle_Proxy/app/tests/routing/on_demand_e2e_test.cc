// On-demand rules run by the program against the real tunnel helper: the
// helper carries traffic in a client network namespace (an ss-server peer on
// the far side); NetworkManager (python3-dbusmock on a private bus) then
// reports the Wi-Fi network "HomeNet", and rules that disconnect there stop
// the running tunnel.

#include <QApplication>
#include <QDBusConnection>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "app/platform/network_manager_wifi.h"
#include "app/routing/on_demand_runner.h"
#include "app/tests/mock_session_bus.h"
#include "app/tests/tunnel_lab.h"
#include "testing/child_process.h"

namespace vindle {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class OnDemandEndToEnd : public testing::TunnelLab {
 protected:
  void SetUp() override {
    openLab("vindle-odm", {"/usr/bin/ss-server", "/usr/bin/curl"});
    if (IsSkipped() || HasFatalFailure()) return;
    startPeer("aes-256-gcm");
    ASSERT_TRUE(farListensOn("203.0.113.1:8388"));
  }

  bool connected() {
    const std::string status = verb("status");
    return status.find("Connected") != std::string::npos && status.find("Not Connected") == std::string::npos;
  }
};

TEST_F(OnDemandEndToEnd, DisconnectRulesStopTheRunningTunnelOnHomeWifi) {
  app::testing::MockSessionBus bus;
  if (!bus.start()) GTEST_SKIP() << "dbus-daemon and python3-dbusmock are needed";
  ASSERT_NO_FATAL_FAILURE(importProfile(
      "proxies:\n"
      "  - {name: only, type: ss, server: 203.0.113.1, port: 8388, cipher: aes-256-gcm, password: lab-secret}\n"
      "rules:\n"
      "  - MATCH,only\n"));
  int status = 0;
  std::string started = verb("connect --no-health-check", &status);
  ASSERT_EQ(status, 0) << started << vpnLog();
  ASSERT_TRUE(testing::waitFor([&] { return connected(); }, 20s)) << vpnLog();

  const app::testing::ScopedBusConnection connection(bus.address, QStringLiteral("on-demand-e2e"));
  ASSERT_TRUE(connection.isConnected());
  ASSERT_TRUE(bus.startTemplate(connection, QStringLiteral("networkmanager"),
                                QStringLiteral("org.freedesktop.NetworkManager")));
  app::NetworkManagerWifi network(nullptr, connection);
  // The rules "Cellular Only" stores: disconnect on any network.
  vpn::TunnelPreferences preferences;
  preferences.onDemandEnabled = true;
  preferences.onDemandRules = {{vpn::OnDemandRule::Action::disconnect, vpn::OnDemandRule::Interface::any, {}}};
  int disconnects = 0;
  app::OnDemandRunner runner(
      network, {[&] { return std::optional<vpn::TunnelPreferences>(preferences); },
                [&] { return connected() ? vpn::VPNStatus::connected : vpn::VPNStatus::disconnected; },
                [] {},
                [&] {
                  ++disconnects;
                  verb("disconnect");
                }});
  ASSERT_TRUE(bus.python(QStringLiteral(
      "nm = bus.get_object('org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager')\n"
      "mock = dbus.Interface(nm, 'org.freedesktop.DBus.Mock')\n"
      "wifi = mock.AddWiFiDevice('wlan0', 'wlan0', 100)\n"
      "ap = mock.AddAccessPoint(wifi, 'home', 'HomeNet', '00:11:22:33:44:55', 2, 2437, 54000, 80, 0x100)\n"
      "c = mock.AddWiFiConnection(wifi, 'home', 'HomeNet', 'wpa-psk')\n"
      "mock.AddActiveConnection([wifi], c, ap, 'home', 2)\n")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return network.condition() == NetworkCondition::wifi("HomeNet"); }, 60000));
  EXPECT_EQ(disconnects, 1);
  EXPECT_TRUE(testing::waitFor([&] { return !connected(); }, 20s)) << vpnLog();
  // The helper's tunnel device is gone from the namespace.
  EXPECT_TRUE(testing::waitFor([&] { return in("ip -o link show").find(": vindle") == std::string::npos; }, 20s))
      << in("ip -o link show");
}

}  // namespace
}  // namespace vindle
