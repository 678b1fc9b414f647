#pragma once

// The profile list as an item model, keyed by profile id: what each card
// shows (name, the "12 proxies · 3 groups · 40 rules" line, the quota, the
// status line, the accessory: spinner, error or active badge). An update starting or
// ending, or a profile made active, changes the rows it touches only.

#include <QDateTime>
#include <QUuid>

#include <functional>

#include "app_models/shell/keyed_list_model.h"
#include "app_models/profiles/profile_list_model.h"

namespace vindle::app {

struct ProfileRow {
  ProfileItem profile;
  bool updating = false;
};

class ProfileRowsModel final : public KeyedListModel<ProfileRow, QUuid> {
 public:
  enum Role {
    idRole = Qt::UserRole + 1,  // the profile's id as text
    summaryRole,                // "12 proxies · 3 groups · 40 rules"
    statusRole,                 // "Updated 5 min ago", the last error; absent when neither is known
    statusIsErrorRole,
    accessoryRole,              // ProfileCardLook::Accessory as int
    activeRole,
    updatingRole,
    subscribedRole,             // it has a subscription URL (it can be updated)
    quotaRole,                  // "4 GiB / 10 GiB" of the provider's quota; absent without one
    usedFractionRole,           // the used share of that quota, 0 to 1
  };

  // `now` gives the time the status lines are written against.
  explicit ProfileRowsModel(ProfileListModel& list, std::function<QDateTime()> now = &QDateTime::currentDateTime,
                            QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // The profile of a row, null for any other index.
  const ProfileItem* profile(const QModelIndex& index) const;
  void sync();

 private:
  QUuid keyOf(const ProfileRow& row) const override { return row.profile.id; }
  bool sameLook(const ProfileRow& a, const ProfileRow& b) const override;

  ProfileListModel& list_;
  std::function<QDateTime()> now_;
};

}  // namespace vindle::app
