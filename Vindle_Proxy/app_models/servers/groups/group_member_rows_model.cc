#include "app_models/servers/groups/group_member_rows_model.h"

namespace vindle::app {

GroupMemberRowsModel::GroupMemberRowsModel(GroupDetailModel& detail, QObject* parent)
    : KeyedListModel(parent), detail_(detail) {
  sync();
  QObject::connect(&detail_, &GroupDetailModel::changed, this, [this] { sync(); });
}

bool GroupMemberRowsModel::sameLook(const MemberRow& a, const MemberRow& b) const {
  return a.name == b.name && a.detail == b.detail && a.current == b.current && a.hop == b.hop &&
         a.chip.state == b.chip.state && a.chip.text == b.chip.text && a.chip.band == b.chip.band &&
         a.chip.accessibleLabel == b.chip.accessibleLabel;
}

Qt::ItemFlags GroupMemberRowsModel::flags(const QModelIndex& index) const {
  return rowAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant GroupMemberRowsModel::data(const QModelIndex& index, int role) const {
  const MemberRow* row = rowAt(index);
  if (!row) return {};
  switch (role) {
    case Qt::DisplayRole: return row->name;
    case Qt::AccessibleTextRole: return row->current ? QObject::tr("%1, selected").arg(row->name) : row->name;
    case Qt::AccessibleDescriptionRole:
      if (row->chip.state == LatencyChip::State::probing) return QObject::tr("Testing");
      return row->chip.accessibleLabel.isEmpty() ? QVariant() : QVariant(row->chip.accessibleLabel);
    case Qt::ToolTipRole: return row->chip.accessibleLabel.isEmpty() ? QVariant() : QVariant(row->chip.accessibleLabel);
    case detailRole: return row->detail;
    case chipStateRole: return int(row->chip.state);
    case chipTextRole: return row->chip.text;
    case chipBandRole: return int(row->chip.band);
    case currentRole: return row->current;
    case hopRole: return row->hop;
    default: return {};
  }
}

}  // namespace vindle::app
