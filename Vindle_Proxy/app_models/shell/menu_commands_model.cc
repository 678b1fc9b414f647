#include "app_models/shell/menu_commands_model.h"

#include "app_models/servers/server_list_model.h"

#include "support/named_value.h"

#include <utility>

namespace vindle::app {

QString routingModeTitle(RoutingMode mode) {
  static constexpr std::array<std::string_view, 3> kTitles = {QT_TR_NOOP("Config"), QT_TR_NOOP("Proxy"),
                                                              QT_TR_NOOP("Direct")};  // by the enumerators' numbers
  return QString::fromUtf8(nameAt(kTitles, mode, kTitles[0]));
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
