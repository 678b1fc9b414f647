#include "app_models/launch_alerts.h"

#include <QCoreApplication>

#include <utility>

namespace vindle::app {

LaunchAlerts::LaunchAlerts(bool greeting, std::function<void(bool)> holdConnectAlerts)
    : greeting_(greeting), hold_(std::move(holdConnectAlerts)) {
  update();
}

QString LaunchAlerts::storageAlertTitle() {
  return QCoreApplication::translate("LaunchAlerts", "Changes Can\u2019t Be Saved");
}

std::optional<QString> LaunchAlerts::storageAlert(const std::optional<std::string>& problem) {
  if (!problem) return std::nullopt;
  storageOpen_ = true;
  update();
  return QCoreApplication::translate("LaunchAlerts",
                                     "Servers, profiles and rules can\u2019t be saved until this is put right: ") +
         QString::fromStdString(*problem);
}

void LaunchAlerts::storageAlertAnswered() {
  storageOpen_ = false;
  update();
}

void LaunchAlerts::greetingFinished() {
  greeting_ = false;
  update();
}

void LaunchAlerts::update() {
  const bool hold = greeting_ || storageOpen_;
  if (hold == held_) return;
  held_ = hold;
  if (hold_) hold_(hold);
}

}  // namespace vindle::app
