#pragma once

// The visible policy groups as an item model, keyed by tag: what each row
// shows (tag, type, the member in use or a relay's hops, that member's
// latency chip, the member count, the group's symbol). A probe of one
// group's member, or a new pick, changes the rows it touches only.

#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/shell/keyed_list_model.h"

namespace vindle::app {

class GroupRowsModel final : public KeyedListModel<GroupCard, QString> {
 public:
  enum Role {
    typeRole = Qt::UserRole + 1,  // "Select", "Fallback", ...
    currentRole,                  // the member in use, a relay's "A → B", "—"
    chipStateRole,                // LatencyChip::State as int; none without a chip
    chipTextRole,                 // "42 ms", "timeout"
    chipBandRole,                 // ChipBand as int (measured chips)
    latencyRole,                  // the member in use's milliseconds; none unless measured
    memberCountRole,
    iconRole,                     // the group's symbol
  };

  explicit GroupRowsModel(GroupListModel& list, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void sync() { assign(list_.cards()); }

 private:
  QString keyOf(const GroupCard& row) const override { return row.tag; }
  bool sameLook(const GroupCard& a, const GroupCard& b) const override;

  GroupListModel& list_;
};

}  // namespace vindle::app
