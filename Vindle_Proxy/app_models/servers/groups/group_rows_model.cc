#include "app_models/servers/groups/group_rows_model.h"

namespace vindle::app {

namespace {

bool sameChip(const std::optional<LatencyChip>& a, const std::optional<LatencyChip>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return a->state == b->state && a->text == b->text && a->band == b->band && a->accessibleLabel == b->accessibleLabel;
}

}  // namespace

GroupRowsModel::GroupRowsModel(GroupListModel& list, QObject* parent) : KeyedListModel(parent), list_(list) {
  sync();
  QObject::connect(&list_, &GroupListModel::changed, this, [this] { sync(); });
}

bool GroupRowsModel::sameLook(const GroupCard& a, const GroupCard& b) const {
  return a.tag == b.tag && a.typeName == b.typeName && a.current == b.current && a.memberCount == b.memberCount &&
         a.accessibleLabel == b.accessibleLabel && a.icon == b.icon && sameChip(a.chip, b.chip);
}

Qt::ItemFlags GroupRowsModel::flags(const QModelIndex& index) const {
  return rowAt(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren : Qt::NoItemFlags;
}

QVariant GroupRowsModel::data(const QModelIndex& index, int role) const {
  const GroupCard* row = rowAt(index);
  if (!row) return {};
  const LatencyChip chip = row->chip.value_or(LatencyChip{});
  switch (role) {
    case Qt::DisplayRole: return row->tag;
    case Qt::AccessibleTextRole: return row->accessibleLabel;
    case Qt::AccessibleDescriptionRole: return chip.accessibleLabel.isEmpty() ? QVariant() : QVariant(chip.accessibleLabel);
    case typeRole: return row->typeName;
    case currentRole: return row->current;
    case chipStateRole: return int(chip.state);
    case chipTextRole: return chip.text;
    case chipBandRole: return int(chip.band);
    case latencyRole:
      return chip.state == LatencyChip::State::measured ? QVariant(qlonglong(chip.milliseconds)) : QVariant();
    case memberCountRole: return row->memberCount;
    case iconRole: return row->icon;
    default: return {};
  }
}

}  // namespace vindle::app
