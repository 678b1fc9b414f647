#include "app_models/shell/prompts_model.h"

namespace vindle::app {

PromptsModel::PromptsModel(Connection& connection, QObject* parent) : QObject(parent), connection_(connection) {
  connection_.addObserver(this, [this] { onConnectionChanged(); });
}

void PromptsModel::onConnectionChanged() {
  if (!connection_.pendingExtensionApproval()) approvalAnswered_ = false;
  emit changed();
}

PromptsModel::Prompt PromptsModel::current() const {
  if (connection_.pendingExtensionApproval() && !approvalAnswered_) return Prompt::extensionApproval;
  if (connection_.showNotificationPriming()) return Prompt::notificationPriming;
  return Prompt::none;
}

QString PromptsModel::title() const {
  switch (current()) {
    case Prompt::extensionApproval: return QStringLiteral(QT_TR_NOOP("Allow the Vindle Proxy Tunnel Helper"));
    case Prompt::notificationPriming: return QStringLiteral(QT_TR_NOOP("Stay informed"));
    case Prompt::none: break;
  }
  return {};
}

QString PromptsModel::message() const {
  switch (current()) {
    case Prompt::extensionApproval:
      // The helper is approved through the desktop's authentication dialog.
      return QStringLiteral(QT_TR_NOOP(
          "Vindle Proxy needs your permission to install its tunnel helper. Approve it in the authentication dialog "
          "of your desktop (an administrator password may be asked for), then connect again."));
    case Prompt::notificationPriming:
      return QStringLiteral(QT_TR_NOOP(
          "Allow notifications so we can alert you if the VPN disconnects \u2014 you're never left unprotected "
          "without knowing."));
    case Prompt::none: break;
  }
  return {};
}

QStringList PromptsModel::buttons() const {
  switch (current()) {
    case Prompt::extensionApproval:
      return {QStringLiteral(QT_TR_NOOP("Install Helper")), QStringLiteral(QT_TR_NOOP("Not Now"))};
    case Prompt::notificationPriming:
      return {QStringLiteral(QT_TR_NOOP("Enable Alerts")), QStringLiteral(QT_TR_NOOP("Not Now"))};
    case Prompt::none: break;
  }
  return {};
}

void PromptsModel::choose(int index) {
  switch (current()) {
    case Prompt::extensionApproval:
      approvalAnswered_ = true;
      if (index == 0) connection_.openExtensionSettings();
      emit changed();
      return;
    case Prompt::notificationPriming:
      if (index == 0) connection_.acceptNotificationPriming();
      else connection_.declineNotificationPriming();
      return;
    case Prompt::none: return;
  }
}

}  // namespace vindle::app
