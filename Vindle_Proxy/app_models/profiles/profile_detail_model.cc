#include "app_models/profiles/profile_detail_model.h"

#include <algorithm>
#include <cmath>

#include "app_models/profiles/profile_list_model.h"

namespace vindle::app {

ProfileDetailModel::ProfileDetailModel(QUuid profileID, ProfileService& service, ToastCenter& toasts, QObject* parent)
    : QObject(parent), profileID_(profileID), service_(service), toasts_(toasts) {
  service_.addObserver(this, [this] { emit changed(); });
}

const std::vector<std::pair<QString, int>>& ProfileDetailModel::intervalChoices() {
  static const std::vector<std::pair<QString, int>> choices = {
      {tr("30 minutes"), 30}, {tr("1 hour"), 60}, {tr("6 hours"), 360}, {tr("12 hours"), 720}, {tr("24 hours"), 1440}};
  return choices;
}

int ProfileDetailModel::minutesFromInterval(double seconds) {
  const double minutes = std::trunc(seconds / 60.0);
  if (!(minutes >= 30)) return 30;
  return minutes > 1e9 ? 1000000000 : int(minutes);
}

std::optional<ProfileItem> ProfileDetailModel::profile() const {
  for (auto& p : service_.profiles())
    if (p.id == profileID_) return p;
  return std::nullopt;
}

QString ProfileDetailModel::title() const {
  auto p = profile();
  return p ? p->name : tr("Profile");
}

int ProfileDetailModel::intervalChoiceIndex() const {
  const auto& choices = intervalChoices();
  for (std::size_t i = 0; i < choices.size(); ++i)
    if (choices[i].second == intervalMinutes_) return int(i);
  return -1;
}

void ProfileDetailModel::load() {
  auto p = profile();
  if (!p) return;
  name_ = p->name;
  autoUpdate_ = p->autoUpdateInterval.has_value();
  if (p->autoUpdateInterval) intervalMinutes_ = minutesFromInterval(*p->autoUpdateInterval);
  wifiOnly_ = p->wifiOnlyUpdates;
  emit changed();
}

void ProfileDetailModel::notStored() {
  Toast toast(Toast::Style::error, tr("Couldn't save the profile"), tr("The change could not be saved; nothing was changed."),
              6);
  toast.icon = QStringLiteral("exclamationmark.triangle.fill");
  toasts_.show(toast);
  load();
}

void ProfileDetailModel::rename() {
  if (!service_.rename(profileID_, name_)) notStored();
}

void ProfileDetailModel::setAutoUpdate(bool on) {
  autoUpdate_ = on;
  if (!service_.setAutoUpdateInterval(profileID_,
                                      on ? std::optional<double>(double(intervalMinutes_) * 60.0) : std::nullopt))
    return notStored();
  emit changed();
}

void ProfileDetailModel::setIntervalMinutes(int minutes) {
  intervalMinutes_ = minutes;
  if (!service_.setAutoUpdateInterval(profileID_, double(minutes) * 60.0)) return notStored();
  emit changed();
}

void ProfileDetailModel::setWifiOnly(bool on) {
  wifiOnly_ = on;
  if (!service_.setWifiOnlyUpdates(profileID_, on)) return notStored();
  emit changed();
}

void ProfileDetailModel::activate() {
  auto p = profile();
  if (!p) return;
  service_.activate(profileID_, [toasts = &toasts_, name = p->name](ProfileChange outcome, QString) {
    toasts->show(profileActiveToast(name, outcome));
  });
}

void ProfileDetailModel::deactivate() {
  auto p = profile();
  if (!p) return;
  service_.deactivate([toasts = &toasts_, name = p->name](ProfileChange outcome) {
    toasts->show(profileOffToast(name, outcome));
  });
}

void ProfileDetailModel::updateNow() {
  auto p = profile();
  if (!p) return;
  service_.update(profileID_, [toasts = &toasts_, name = p->name](std::optional<ProfileImportReport> report,
                                                                  QString error) {
    if (report)
      toasts->show(Toast(Toast::Style::success, QStringLiteral("Updated ") + name));
    else
      toasts->show(profileUpdateFailedToast(error));
  });
}

std::optional<QString> ProfileDetailModel::exportFile() { return service_.exportFile(profileID_); }

void ProfileDetailModel::remove() {
  const auto p = profile();
  const QString name = p ? p->name : QString();
  const ProfileChange outcome = service_.remove(profileID_);
  if (outcome == ProfileChange::refused) {
    Toast toast(Toast::Style::error, tr("Couldn't delete the profile"),
                tr("The shared directory could not be written; the profile is still there."), 6);
    toast.icon = QStringLiteral("exclamationmark.triangle.fill");
    toasts_.show(toast);
    return;
  }
  if (auto told = profileRemovalToast(name, outcome)) toasts_.show(*told);
}

void ProfileDetailModel::setShowYAML(bool show) {
  showYAML_ = show;
  emit changed();
}

}  // namespace vindle::app
