#include "app_models/shell/launch_alerts.h"

#include <QCoreApplication>

#include <utility>

#include "app_models/shell/shared_directory_texts.h"

namespace vindle::app {

namespace {
// Marked for the string tables; translated where they are shown.
constexpr const char* kStorageTitle = QT_TR_NOOP("Changes Can\u2019t Be Saved");
constexpr const char* kStorageLead =
    QT_TR_NOOP("Servers, profiles and rules can\u2019t be saved until this is put right: ");
}  // namespace

LaunchAlerts::LaunchAlerts(bool greeting, std::function<void(bool)> holdConnectAlerts)
    : greeting_(greeting), hold_(std::move(holdConnectAlerts)) {
  update();
}

QString LaunchAlerts::storageAlertTitle() { return QCoreApplication::translate("LaunchAlerts", kStorageTitle); }

std::optional<QString> LaunchAlerts::storageAlert(const std::optional<storage::SharedDirectoryProblem>& problem) {
  if (!problem) return std::nullopt;
  storageOpen_ = true;
  update();
  return QCoreApplication::translate("LaunchAlerts", kStorageLead) + sharedDirectoryText(*problem);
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
