#include "app_models/shell/status_footer_model.h"

#include <QCoreApplication>

namespace vindle::app {

FooterStatus footerStatus(ConnectionStatus status, bool isLoading) {
  const QString connecting = QStringLiteral(QT_TR_NOOP("Connecting\u2026"));
  switch (status) {
    case ConnectionStatus::connected: return {QStringLiteral(QT_TR_NOOP("Connected")), ColourToken::success};
    case ConnectionStatus::connecting:
    case ConnectionStatus::reasserting:
    case ConnectionStatus::disconnecting: return {connecting, ColourToken::warning};
    case ConnectionStatus::invalid:
    case ConnectionStatus::disconnected: break;
  }
  if (isLoading) return {connecting, ColourToken::warning};
  return {QStringLiteral(QT_TR_NOOP("Not Connected")), ColourToken::textSecondary};
}

StatusFooterModel::StatusFooterModel(Connection& connection, ServerDirectory& servers, const FlagLookup& flags,
                                     QObject* parent)
    : QObject(parent),
      connection_(connection),
      servers_(servers),
      flags_(flags),
      lastStatus_(connection.status()),
      lastConnectedName_(connection.connectedServerName()) {
  connection_.addObserver(this, [this] { onConnectionChanged(); });
  servers_.setObserver([this] {
    refreshServer();
    emit changed();
  });
  refreshServer();
}

StatusFooterModel::~StatusFooterModel() { servers_.setObserver({}); }

void StatusFooterModel::onConnectionChanged() {
  auto status = connection_.status();
  auto name = connection_.connectedServerName();
  if (status != lastStatus_ || name != lastConnectedName_) {
    lastStatus_ = status;
    lastConnectedName_ = name;
    refreshServer();
  }
  emit changed();
}

void StatusFooterModel::refreshServer() {
  // Under an active profile the tunnel follows the profile's pick, which is
  // the default server (what the connect page's card shows too); otherwise
  // it keeps the server it was started with until the next connect.
  if (connection_.status() == ConnectionStatus::connected && !servers_.followsActiveProfile()) {
    auto name = connection_.connectedServerName();
    if (name && !name->isEmpty()) {
      serverName_ = *name;
      serverHost_ = connection_.connectedServerHost().value_or(QString());
      return;
    }
  }
  auto server = servers_.defaultServer();
  serverName_ = server ? server->name : QString();
  serverHost_ = server ? server->host : QString();
}

QString StatusFooterModel::displayName() const {
  return serverName_.isEmpty() ? QStringLiteral(QT_TR_NOOP("No Server Selected")) : serverName_;
}

QString StatusFooterModel::flag() const {
  if (!serverHost_.isEmpty()) {
    if (auto flag = flags_.flagForHost(serverHost_)) return *flag;
  }
  return QStringLiteral("\U0001F310");
}

QString StatusFooterModel::statusText() const {
  return QCoreApplication::translate("StatusFooter", footerStatus(connection_.status(), connection_.isLoading())
                                                         .text.toUtf8()
                                                         .constData());
}

ColourToken StatusFooterModel::statusColour() const {
  return footerStatus(connection_.status(), connection_.isLoading()).colour;
}

QString StatusFooterModel::buttonSymbol() const {
  return connection_.status() == ConnectionStatus::connected ? QStringLiteral("stop.circle.fill")
                                                             : QStringLiteral("bolt.circle.fill");
}

ColourToken StatusFooterModel::buttonColour() const {
  return connection_.status() == ConnectionStatus::connected ? ColourToken::danger : ColourToken::accent;
}

QString StatusFooterModel::buttonToolTip() const {
  return connection_.status() == ConnectionStatus::connected ? tr("Disconnect") : tr("Connect");
}

bool StatusFooterModel::buttonEnabled() const {
  return !serverName_.isEmpty() || connection_.status() == ConnectionStatus::connected;
}

void StatusFooterModel::toggle() {
  if (buttonEnabled()) connection_.toggle();
}

}  // namespace vindle::app
