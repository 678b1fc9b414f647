#pragma once

// Reads the active Wi-Fi network from NetworkManager on the system bus and
// feeds the security monitor on start and on every change NetworkManager
// announces. Without NetworkManager the monitor hears "not on Wi-Fi".

#include <QObject>

#include "app_models/network_security_monitor.h"

namespace vindle::app {

class NetworkManagerWifi final : public QObject {
  Q_OBJECT
 public:
  explicit NetworkManagerWifi(NetworkSecurityMonitor& monitor, QObject* parent = nullptr);
  WifiState read() const;

 private slots:
  void refresh();

 private:
  NetworkSecurityMonitor& monitor_;
};

}  // namespace vindle::app
