#pragma once

// Reads the network the computer is on from NetworkManager on the system bus:
// the active Wi-Fi network for the security monitor, and the kind of network
// (Wi-Fi with its name, a modem, wired, none) for the network rules of policy
// groups. Both are read on start and on every change NetworkManager
// announces. Without NetworkManager the kernel's links are read instead and
// watched over netlink: Wi-Fi is then known without its name, and the
// monitor hears "not on Wi-Fi". The program's own tunnel device never counts.

#include <QDBusConnection>
#include <QObject>

#include "app_models/shield/network_security_monitor.h"
#include "model/policy_group.h"

class QSocketNotifier;

namespace vindle::app {

class NetworkManagerWifi final : public QObject {
  Q_OBJECT
 public:
  explicit NetworkManagerWifi(NetworkSecurityMonitor& monitor, QObject* parent = nullptr);
  // On `bus` (tests give a private one); `monitor` may be null.
  NetworkManagerWifi(NetworkSecurityMonitor* monitor, const QDBusConnection& bus, QObject* parent = nullptr);
  ~NetworkManagerWifi() override;

  WifiState read() const;
  // The network as last read.
  const NetworkCondition& condition() const { return condition_; }
  // The network now: from NetworkManager while it is on the bus, else from
  // the kernel's links.
  NetworkCondition readCondition() const;

 signals:
  void conditionChanged();  // `condition()` holds another network

 private slots:
  void refresh();

 private:
  bool managerPresent() const;
  void watchLinks();
  void scheduleRefresh();

  NetworkSecurityMonitor* monitor_ = nullptr;
  QDBusConnection bus_;
  NetworkCondition condition_ = NetworkCondition::none();
  int netlink_ = -1;
  QSocketNotifier* linkEvents_ = nullptr;
  bool refreshPending_ = false;
};

// The kernel's links (netlink), the program's own tunnel device and every
// other tunnel marked as such; no Wi-Fi name.
NetworkCondition conditionFromKernelLinks();

}  // namespace vindle::app
