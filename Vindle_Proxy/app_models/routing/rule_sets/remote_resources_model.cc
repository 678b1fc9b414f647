#include "app_models/routing/rule_sets/remote_resources_model.h"

#include <QPointer>

#include "app_models/profiles/profile_list_model.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {

RemoteResourcesModel::RemoteResourcesModel(RemoteResourceService& service, ToastCenter& toasts, QUuid profile,
                                           QObject* parent)
    : QObject(parent), service_(service), toasts_(toasts), profile_(profile) {}

void RemoteResourcesModel::load() {
  proxy_.clear();
  rule_.clear();
  if (!profile_.isNull()) {
    for (auto& p : service_.providers(profile_)) (p.rule ? rule_ : proxy_).push_back(std::move(p));
  }
  emit changed();
}

std::optional<QString> RemoteResourcesModel::countText(const Provider& provider) {
  if (provider.lastError) return std::nullopt;
  return QString::number(provider.count);
}

std::optional<QString> RemoteResourcesModel::statusLine(const Provider& provider, const QDateTime& now) {
  if (provider.lastError) {
    return provider.count > 0 ? tr("Using cached copy — %1").arg(*provider.lastError) : *provider.lastError;
  }
  if (provider.updatedAt) return tr("Updated %1").arg(ProfileCardLook::relativeTime(*provider.updatedAt, now));
  return std::nullopt;
}

void RemoteResourcesModel::updateAll() {
  if (profile_.isNull()) return;
  ++updating_;
  emit changed();
  QPointer<RemoteResourcesModel> self(this);
  service_.updateProfile(profile_, [self](QString error) {
    if (!self) return;
    if (error.isEmpty()) {
      self->toasts_.show(Toast(Toast::Style::success, tr("Providers updated")));
    } else {
      self->toasts_.show(Toast(Toast::Style::error, tr("Update failed"), error, 4));
    }
    self->load();
    --self->updating_;
    emit self->changed();
  });
}

}  // namespace vindle::app
