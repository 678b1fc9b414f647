#include "app_models/menu_commands_model.h"

#include <utility>

namespace vindle::app {

QString routingModeTitle(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::config: return QStringLiteral("Config");
    case RoutingMode::proxy: return QStringLiteral("Proxy");
    case RoutingMode::direct: return QStringLiteral("Direct");
  }
  return QStringLiteral("Config");
}

MenuCommandsModel::MenuCommandsModel(Connection& connection, MainInterfaceModel& tabs, QObject* parent)
    : QObject(parent), connection_(connection), tabs_(tabs) {
  connection_.addObserver(this, [this] { emit changed(); });
}

QString MenuCommandsModel::connectTitle() const {
  return connection_.status() == ConnectionStatus::connected ? QStringLiteral("Disconnect")
                                                             : QStringLiteral("Connect");
}

void MenuCommandsModel::chooseRoutingMode(RoutingMode mode) {
  // The controller ignores a mode that does not change.
  connection_.setRoutingMode(mode);
}

void MenuCommandsModel::addServer() {
  pendingAddServer_ = true;
  tabs_.addServerRequested();
}

bool MenuCommandsModel::takeAddServerRequest() { return std::exchange(pendingAddServer_, false); }

}  // namespace vindle::app
