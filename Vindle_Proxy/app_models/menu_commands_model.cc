#include "app_models/menu_commands_model.h"

#include "app_models/server_list_model.h"

#include <utility>

namespace vindle::app {

QString routingModeTitle(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::config: return QStringLiteral(QT_TR_NOOP("Config"));
    case RoutingMode::proxy: return QStringLiteral(QT_TR_NOOP("Proxy"));
    case RoutingMode::direct: return QStringLiteral(QT_TR_NOOP("Direct"));
  }
  return QStringLiteral(QT_TR_NOOP("Config"));
}

MenuCommandsModel::MenuCommandsModel(Connection& connection, MainInterfaceModel& tabs, QObject* parent)
    : QObject(parent), connection_(connection), tabs_(tabs) {
  connection_.addObserver(this, [this] { emit changed(); });
}

QString MenuCommandsModel::connectTitle() const {
  return connection_.status() == ConnectionStatus::connected ? QStringLiteral(QT_TR_NOOP("Disconnect"))
                                                             : QStringLiteral(QT_TR_NOOP("Connect"));
}

void MenuCommandsModel::chooseRoutingMode(RoutingMode mode) {
  // The controller ignores a mode that does not change.
  connection_.setRoutingMode(mode);
}

void MenuCommandsModel::addServer() {
  pendingAddServer_ = true;
  // The server list opens its add sheet when it next comes into view, or at
  // once when it is on screen already.
  ServerListModel::pendingAddServer() = true;
  tabs_.addServerRequested();
  emit addServerRequested();
}

bool MenuCommandsModel::takeAddServerRequest() { return std::exchange(pendingAddServer_, false); }

}  // namespace vindle::app
