#include "app_models/profiles/profile_list_model.h"

#include "app_models/profiles/profile_import_texts.h"
#include "profiles/profile_store.h"

namespace vindle::app {

ProfileCardLook::Accessory ProfileCardLook::accessory(const ProfileItem& p, bool isUpdating) {
  if (isUpdating) return Accessory::spinner;
  if (p.lastError) return Accessory::errorBadge;
  if (p.isActive) return Accessory::activeBadge;
  return Accessory::none;
}

QString ProfileCardLook::summary(const ProfileItem& p) {
  storage::ProfileRecord record;
  record.proxyCount = p.proxyCount;
  record.groupCount = p.groupCount;
  record.ruleCount = p.ruleCount;
  return QString::fromStdString(profiles::profileSummary(record));
}

QString ProfileCardLook::relativeTime(const QDateTime& when, const QDateTime& now) {
  const qint64 seconds = when.secsTo(now);
  using L = ProfileListModel;
  if (seconds < 0) return L::tr("in the future");
  if (seconds < 60) return L::tr("just now");
  if (seconds < 3600) {
    const qint64 n = seconds / 60;
    return n == 1 ? L::tr("1 minute ago") : L::tr("%1 minutes ago").arg(n);
  }
  if (seconds < 86400) {
    const qint64 n = seconds / 3600;
    return n == 1 ? L::tr("1 hour ago") : L::tr("%1 hours ago").arg(n);
  }
  const qint64 days = std::max<qint64>(when.toLocalTime().date().daysTo(now.toLocalTime().date()), 1);
  if (days == 1) return L::tr("yesterday");
  return L::tr("%1 days ago").arg(days);
}

std::optional<QString> ProfileCardLook::statusLine(const ProfileItem& p, const QDateTime& now) {
  if (p.lastError) return *p.lastError;
  if (!p.updatedAt) return std::nullopt;
  using L = ProfileListModel;
  QString line = L::tr("Updated %1").arg(relativeTime(*p.updatedAt, now));
  // A profile that updates itself: when it next will.
  if (p.sourceURL && p.autoUpdateInterval && *p.autoUpdateInterval > 0) {
    const qint64 left = now.secsTo(p.updatedAt->addSecs(static_cast<qint64>(*p.autoUpdateInterval)));
    line += QStringLiteral(" \u00b7 ");
    if (left <= 0) {
      line += L::tr("update due");
    } else if (left < 3600) {
      const qint64 n = std::max<qint64>(left / 60, 1);
      line += n == 1 ? L::tr("next in 1 minute") : L::tr("next in %1 minutes").arg(n);
    } else if (left < 86400) {
      const qint64 n = left / 3600;
      line += n == 1 ? L::tr("next in 1 hour") : L::tr("next in %1 hours").arg(n);
    } else {
      const qint64 n = left / 86400;
      line += n == 1 ? L::tr("next in 1 day") : L::tr("next in %1 days").arg(n);
    }
  }
  return line;
}

QString ProfileCardLook::hint(const ProfileItem& p) {
  return p.isActive ? QObject::tr("Turns this profile off") : QObject::tr("Makes this profile active");
}

Toast profileActiveToast(const QString& name, ProfileChange outcome) {
  if (outcome == ProfileChange::routingNotFollowed)
    return Toast(Toast::Style::warning, ProfileListModel::tr("%1 is active").arg(name), routingNotFollowedText(), 6);
  return Toast(Toast::Style::success, ProfileListModel::tr("%1 is active").arg(name));
}

Toast profileOffToast(const QString& name, ProfileChange outcome) {
  switch (outcome) {
    case ProfileChange::done: break;
    case ProfileChange::refused: {
      Toast toast(Toast::Style::error, ProfileListModel::tr("Couldn't switch %1 off").arg(name),
                  ProfileListModel::tr("The shared directory could not be written; the profile is still in use."),
                  ProfileListModel::kFailureSeconds);
      toast.icon = QStringLiteral("exclamationmark.triangle.fill");
      return toast;
    }
    case ProfileChange::routingNotFollowed:
      return Toast(Toast::Style::warning, ProfileListModel::tr("%1 is off").arg(name), routingNotFollowedText(), 6);
  }
  return Toast(Toast::Style::success, ProfileListModel::tr("%1 is off").arg(name),
               ProfileListModel::tr("Your own rules are used."));
}

std::optional<Toast> profileRemovalToast(const QString& name, ProfileChange outcome) {
  switch (outcome) {
    case ProfileChange::done: return std::nullopt;
    case ProfileChange::refused: {
      Toast toast(Toast::Style::error, ProfileListModel::tr("Couldn't delete %1").arg(name),
                  ProfileListModel::tr("The shared directory could not be written; the profile is still there."), 6);
      toast.icon = QStringLiteral("exclamationmark.triangle.fill");
      return toast;
    }
    case ProfileChange::routingNotFollowed:
      return Toast(Toast::Style::warning, ProfileListModel::tr("Deleted %1").arg(name), routingNotFollowedText(), 6);
  }
  return std::nullopt;
}

Toast profileUpdateFailedToast(const QString& error) {
  return Toast(Toast::Style::error, ProfileListModel::tr("Update failed"), error, ProfileListModel::kFailureSeconds);
}

ProfileListModel::ProfileListModel(ProfileService& service, ToastCenter& toasts, QObject* parent)
    : QObject(parent), service_(service), toasts_(toasts) {
  service_.addObserver(this, [this] { emit changed(); });
}

QString ProfileListModel::footer() {
  return tr("The active profile's servers, groups and rules are used. Click a profile to switch, or click the active one "
            "to turn it off.");
}

void ProfileListModel::cardClicked(const ProfileItem& profile) {
  ToastCenter* toasts = &toasts_;
  const QString name = profile.name;
  if (profile.isActive) {
    service_.deactivate([toasts, name](ProfileChange outcome) { toasts->show(profileOffToast(name, outcome)); });
    return;
  }
  // A failed activation shows no toast: the card keeps showing what is stored.
  service_.activate(profile.id, [toasts, name](ProfileChange outcome, QString) {
    if (outcome != ProfileChange::refused) toasts->show(profileActiveToast(name, outcome));
  });
}

void ProfileListModel::refresh(const ProfileItem& profile) {
  ToastCenter* toasts = &toasts_;
  const QString name = profile.name;
  service_.update(profile.id, [toasts, name](std::optional<ProfileImportReport> report, QString error) {
    if (report) {
      toasts->show(Toast(Toast::Style::success, tr("Updated %1").arg(name), tr("%1 proxies").arg(report->proxies)));
    } else {
      toasts->show(profileUpdateFailedToast(error));
    }
  });
}

void ProfileListModel::refreshAll() {
  service_.updateAll([] {});
}

void ProfileListModel::exportProfile(const ProfileItem& profile) {
  sharedFile_ = service_.exportFile(profile.id);
  emit changed();
}

void ProfileListModel::duplicate(const ProfileItem& profile) {
  if (service_.duplicate(profile.id)) return;
  Toast toast(Toast::Style::error, tr("Couldn't duplicate %1").arg(profile.name),
              tr("The copy could not be saved; nothing was changed."), 6);
  toast.icon = QStringLiteral("exclamationmark.triangle.fill");
  toasts_.show(toast);
}

void ProfileListModel::beginRename(const ProfileItem& profile) {
  renaming_ = profile;
  newName_ = profile.name;
  emit changed();
}

void ProfileListModel::saveRename() {
  if (renaming_ && !service_.rename(renaming_->id, newName_)) {
    Toast toast(Toast::Style::error, tr("Couldn't rename %1").arg(renaming_->name),
                tr("The name could not be saved; nothing was changed."), 6);
    toast.icon = QStringLiteral("exclamationmark.triangle.fill");
    toasts_.show(toast);
  }
  renaming_.reset();
  emit changed();
}

void ProfileListModel::cancelRename() {
  renaming_.reset();
  emit changed();
}

void ProfileListModel::askDelete(const ProfileItem& profile) {
  deleting_ = profile;
  emit changed();
}

QString ProfileListModel::deleteTitle() const {
  return tr("Delete \"%1\"?").arg(deleting_ ? deleting_->name : QString());
}

QString ProfileListModel::deleteMessage() {
  return tr("The configuration file and its cached providers are removed from this device.");
}

void ProfileListModel::confirmDelete() {
  if (deleting_) {
    const ProfileItem profile = *deleting_;
    deleting_.reset();
    if (auto told = profileRemovalToast(profile.name, service_.remove(profile.id))) toasts_.show(*told);
  }
  emit changed();
}

void ProfileListModel::cancelDelete() {
  deleting_.reset();
  emit changed();
}

void ProfileListModel::shareClosed() {
  sharedFile_.reset();
  emit changed();
}

void ProfileListModel::setShowImport(bool show) {
  showImport_ = show;
  emit changed();
}

}  // namespace vindle::app
