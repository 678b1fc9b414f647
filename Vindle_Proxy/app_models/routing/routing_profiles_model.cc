#include "app_models/routing/routing_profiles_model.h"

#include <algorithm>

#include "app_models/shell/toast_center.h"

namespace vindle::app {

RoutingProfilesModel::RoutingProfilesModel(RoutingProfileList& list, ToastCenter& toasts, QObject* parent)
    : QObject(parent), list_(list), toasts_(toasts) {}

void RoutingProfilesModel::reload() {
  profiles_ = list_.profiles();
  std::stable_sort(profiles_.begin(), profiles_.end(),
                   [](const auto& a, const auto& b) { return a.importedAt > b.importedAt; });
  emit changed();
}

QString RoutingProfilesModel::subtitle(const RoutingProfileSummary& profile) {
  const QString rules = profile.ruleCount == 1 ? tr("1 rule") : tr("%1 rules").arg(profile.ruleCount);
  return tr("%1 \u00b7 %2").arg(rules, profile.finalDirect ? tr("unmatched goes direct")
                                                           : tr("unmatched goes through the proxy"));
}

void RoutingProfilesModel::setProfileActive(const QString& name, bool active) {
  list_.setActive(name, active);
  reload();
  toasts_.show(Toast(Toast::Style::success,
                     QStringLiteral("\u201c%1\u201d").arg(name) + (active ? tr(" is active") : tr(" turned off")),
                     tr("Reconnect for changes to take effect.")));
}

void RoutingProfilesModel::deleteProfiles(const std::set<int>& positions) {
  std::vector<QString> names;
  for (int position : positions) {
    if (position >= 0 && position < static_cast<int>(profiles_.size())) {
      names.push_back(profiles_[static_cast<std::size_t>(position)].name);
    }
  }
  for (const QString& name : names) list_.remove(name);
  reload();
  if (names.empty()) return;
  toasts_.show(Toast(Toast::Style::warning, tr("Removed \u201c%1\u201d").arg(names.front()),
                     tr("Its rules were taken out of your config."), 3.2));
}

}  // namespace vindle::app
