#include "app_models/profiles/profile_rows_model.h"

#include "app_models/profiles/subscription_usage.h"

namespace vindle::app {

ProfileRowsModel::ProfileRowsModel(ProfileListModel& list, std::function<QDateTime()> now, QObject* parent)
    : KeyedListModel(parent), list_(list), now_(std::move(now)) {
  sync();
  QObject::connect(&list_, &ProfileListModel::changed, this, [this] { sync(); });
}

void ProfileRowsModel::sync() {
  std::vector<ProfileRow> next;
  for (ProfileItem& profile : list_.profiles()) {
    const bool updating = list_.isUpdating(profile.id);
    next.push_back(ProfileRow{std::move(profile), updating});
  }
  assign(std::move(next));
}

bool ProfileRowsModel::sameLook(const ProfileRow& a, const ProfileRow& b) const {
  const ProfileItem& x = a.profile;
  const ProfileItem& y = b.profile;
  return a.updating == b.updating && x.name == y.name && x.sourceURL == y.sourceURL && x.format == y.format &&
         x.updatedAt == y.updatedAt && x.autoUpdateInterval == y.autoUpdateInterval && x.proxyCount == y.proxyCount &&
         x.groupCount == y.groupCount && x.ruleCount == y.ruleCount && x.providerCount == y.providerCount &&
         x.lastError == y.lastError && x.traffic == y.traffic && x.isActive == y.isActive &&
         x.webPageURL == y.webPageURL;
}

const ProfileItem* ProfileRowsModel::profile(const QModelIndex& index) const {
  const ProfileRow* row = rowAt(index);
  return row ? &row->profile : nullptr;
}

Qt::ItemFlags ProfileRowsModel::flags(const QModelIndex& index) const {
  return rowAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant ProfileRowsModel::data(const QModelIndex& index, int role) const {
  const ProfileRow* row = rowAt(index);
  if (!row) return {};
  const ProfileItem& p = row->profile;
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return p.name;
    case idRole: return p.id.toString(QUuid::WithoutBraces);
    case summaryRole: return ProfileCardLook::summary(p);
    case statusRole: {
      const auto status = ProfileCardLook::statusLine(p, now_());
      return status ? QVariant(*status) : QVariant();
    }
    case statusIsErrorRole: return ProfileCardLook::statusIsError(p);
    case accessoryRole: return int(ProfileCardLook::accessory(p, row->updating));
    case activeRole: return p.isActive;
    case updatingRole: return row->updating;
    case subscribedRole: return p.sourceURL.has_value();
    case quotaRole: {
      const auto quota = SubscriptionUsage::cardQuotaText(p.traffic);
      return quota ? QVariant(*quota) : QVariant();
    }
    case usedFractionRole: return p.traffic ? SubscriptionUsage::usedFraction(*p.traffic) : 0.0;
    case Qt::AccessibleDescriptionRole: return ProfileCardLook::hint(p);
    default: return {};
  }
}

}  // namespace vindle::app
