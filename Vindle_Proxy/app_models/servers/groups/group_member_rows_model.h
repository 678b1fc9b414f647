#pragma once

// One policy group's members as an item model, keyed by member name: what
// each row shows (name, detail line, latency chip, the pick mark, the hop of
// a relay) in the order the group's screen sorts them. A probe starting or
// answering, or a new pick, changes the rows it touches only.

#include "app_models/servers/groups/group_screens_model.h"
#include "app_models/shell/keyed_list_model.h"

namespace vindle::app {

class GroupMemberRowsModel final : public KeyedListModel<MemberRow, QString> {
 public:
  enum Role {
    detailRole = Qt::UserRole + 1,  // "Shadowsocks · host:port", "Policy group", "Hop 2 · …"
    chipStateRole,                  // LatencyChip::State as int
    chipTextRole,                   // "42 ms", "timeout"
    chipBandRole,                   // ChipBand as int (measured chips)
    currentRole,                    // the member in use
    hopRole,                        // a relay's place from 1, else 0
  };

  explicit GroupMemberRowsModel(GroupDetailModel& detail, QObject* parent = nullptr);

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Follows the group's screen (also after another sort).
  void sync() { assign(detail_.members()); }

 private:
  QString keyOf(const MemberRow& row) const override { return row.name; }
  bool sameLook(const MemberRow& a, const MemberRow& b) const override;

  GroupDetailModel& detail_;
};

}  // namespace vindle::app
