#pragma once

// Whether the current network is Wi-Fi, and the name of the Wi-Fi network
// when it is open (no encryption), for the dashboard's warning. Where the
// desktop cannot say (no network manager on the system bus), nothing is
// claimed: never a false warning.

#include <QObject>
#include <QString>

#include <optional>

namespace vindle::app {

struct WifiState {
  bool onWiFi = false;
  std::optional<QString> ssid;
  std::optional<bool> open;  // none: unknown
};

class NetworkSecurityMonitor final : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  bool onWiFi() const { return onWiFi_; }
  const std::optional<QString>& unsecuredSSID() const { return unsecured_; }
  // One reading of the network path.
  void update(const WifiState& state);

 signals:
  void changed();

 private:
  bool onWiFi_ = false;
  std::optional<QString> unsecured_;
  std::optional<QString> lastSSID_;
};

}  // namespace vindle::app
