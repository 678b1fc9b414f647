#include "app_models/shell/menu_commands_model.h"

#include "app_models/servers/server_list_model.h"

#include "support/named_value.h"

#include <utility>

namespace vindle::app {

namespace {

constexpr std::array<std::string_view, 3> kRoutingModeTitles = {QT_TR_NOOP("Config"), QT_TR_NOOP("Proxy"),
                                                                QT_TR_NOOP("Direct")};  // by the enumerators' numbers

}  // namespace

QString routingModeTitle(RoutingMode mode) {
  return QString::fromUtf8(nameAt(kRoutingModeTitles, mode, kRoutingModeTitles[0]));
}

const char* routingModeName(RoutingMode mode) { return nameAt(kRoutingModeTitles, mode, kRoutingModeTitles[0]).data(); }

MenuCommandsModel::MenuCommandsModel(Connection& connection, MainInterfaceModel& tabs, QObject* parent)
    : QObject(parent), connection_(connection), tabs_(tabs) {
  connection_.addObserver(this, [this] { emit changed(); });
}

QString MenuCommandsModel::connectTitle() const {
  return connection_.status() == ConnectionStatus::connected ? tr("Disconnect") : tr("Connect");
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
