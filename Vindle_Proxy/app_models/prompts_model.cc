#include "app_models/prompts_model.h"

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
    case Prompt::extensionApproval: return QStringLiteral("Allow the Vindle Proxy Network Extension");
    case Prompt::notificationPriming: return QStringLiteral("Stay informed");
    case Prompt::none: break;
  }
  return {};
}

QString PromptsModel::message() const {
  switch (current()) {
    case Prompt::extensionApproval:
      return QStringLiteral(
          "Vindle Proxy needs your permission to install its network extension. Open System Settings \u203A General "
          "\u203A Login Items & Extensions \u203A Network Extensions and turn on Vindle Proxy, then connect again.");
    case Prompt::notificationPriming:
      return QStringLiteral(
          "Allow notifications so we can alert you if the VPN disconnects \u2014 you're never left unprotected "
          "without knowing.");
    case Prompt::none: break;
  }
  return {};
}

QStringList PromptsModel::buttons() const {
  switch (current()) {
    case Prompt::extensionApproval: return {QStringLiteral("Open System Settings"), QStringLiteral("Not Now")};
    case Prompt::notificationPriming: return {QStringLiteral("Enable Alerts"), QStringLiteral("Not Now")};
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
