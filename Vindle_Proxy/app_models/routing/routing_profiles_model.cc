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

namespace {

QString notWrittenText() {
  return RoutingProfilesModel::tr("The configuration could not be written to the shared folder; nothing was changed.");
}

}  // namespace

void RoutingProfilesModel::setProfileActive(const QString& name, bool active) {
  const bool written = list_.setActive(name, active);
  reload();
  if (!written) {
    toasts_.show(Toast(Toast::Style::error,
                       (active ? tr("Couldn't turn on \u201c%1\u201d") : tr("Couldn't turn off \u201c%1\u201d")).arg(name),
                       notWrittenText()));
    return;
  }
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
  // The first removal that cannot be written stops the rest.
  for (const QString& name : names) {
    if (list_.remove(name)) continue;
    reload();
    toasts_.show(Toast(Toast::Style::error, tr("Couldn't remove \u201c%1\u201d").arg(name), notWrittenText()));
    return;
  }
  reload();
  if (names.empty()) return;
  toasts_.show(Toast(Toast::Style::warning, tr("Removed \u201c%1\u201d").arg(names.front()),
                     tr("Its rules were taken out of your config."), 3.2));
}

}  // namespace vindle::app
