#include "app_models/shield/network_security_monitor.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace vindle::app {
namespace {

TEST(NetworkSecurity, OnlyAKnownOpenWifiIsNamedAndLeavingWifiClearsIt) {
  NetworkSecurityMonitor monitor;
  QSignalSpy changes(&monitor, &NetworkSecurityMonitor::changed);
  struct Step {
    WifiState state;
    bool onWiFi;
    std::optional<QString> unsecured;
  } steps[] = {
      {{false, std::nullopt, std::nullopt}, false, std::nullopt},      // no network
      {{true, QStringLiteral("Cafe"), true}, true, QStringLiteral("Cafe")},
      {{true, QStringLiteral("Home"), false}, true, std::nullopt},     // encrypted
      {{true, QStringLiteral("Lobby"), std::nullopt}, true, std::nullopt},  // unknown: no warning
      {{true, QStringLiteral("Cafe"), true}, true, QStringLiteral("Cafe")},
      {{false, std::nullopt, std::nullopt}, false, std::nullopt},      // to Ethernet
  };
  for (const auto& step : steps) {
    monitor.update(step.state);
    EXPECT_EQ(monitor.onWiFi(), step.onWiFi);
    EXPECT_EQ(monitor.unsecuredSSID(), step.unsecured);
  }
  monitor.update({false, std::nullopt, std::nullopt});  // the same path again still tells
  EXPECT_EQ(changes.count(), 7);
}

}  // namespace
}  // namespace vindle::app
