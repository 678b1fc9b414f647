#pragma once

// The menu bar's commands: Settings…, the Connection menu (connect or
// disconnect, routing mode) and the Servers menu (add server, update
// subscriptions). No item is ever disabled.

#include <QObject>
#include <QString>

#include "app_models/shell/main_interface_model.h"
#include "app_models/shell/services.h"

namespace vindle::app {

inline constexpr RoutingMode kAllRoutingModes[] = {RoutingMode::config, RoutingMode::proxy, RoutingMode::direct};
// "Config", "Proxy", "Direct" (localisation keys).
QString routingModeTitle(RoutingMode mode);
// The same title as a marked literal, for tr().
const char* routingModeName(RoutingMode mode);

class MenuCommandsModel final : public QObject {
  Q_OBJECT
 public:
  MenuCommandsModel(Connection& connection, MainInterfaceModel& tabs, QObject* parent = nullptr);

  // "Disconnect" while connected, "Connect" in every other state (keys).
  QString connectTitle() const;
  RoutingMode routingMode() const { return connection_.routingMode(); }

  void toggleConnection() { connection_.toggle(); }
  void chooseRoutingMode(RoutingMode mode);
  // Marks the request for the server list and brings the Servers tab.
  void addServer();
  bool pendingAddServerRequest() const { return pendingAddServer_; }
  // The server list takes the request when it acts on it.
  bool takeAddServerRequest();

 signals:
  void changed();
  void settingsRequested();
  void updateSubscriptionsRequested();
  void addServerRequested();

 private:
  Connection& connection_;
  MainInterfaceModel& tabs_;
  bool pendingAddServer_ = false;
};

}  // namespace vindle::app
