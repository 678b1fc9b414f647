#include "app_models/routing/rule_sets/rule_list_rows_model.h"

namespace vindle::app {

RuleListRowsModel::RuleListRowsModel(RuleListsModel& lists, QObject* parent) : KeyedListModel(parent), lists_(lists) {
  sync();
  QObject::connect(&lists_, &RuleListsModel::changed, this, [this] { sync(); });
}

void RuleListRowsModel::sync() {
  std::vector<RuleSubscriptionRow> rows;
  auto section = [&](const QString& name, const QString& title, const QString& symbol,
                     const std::vector<RuleListsModel::Entry>& entries) {
    if (entries.empty()) return;
    RuleSubscriptionRow heading;
    heading.kind = RuleSubscriptionRow::Kind::heading;
    heading.key = QStringLiteral("heading:") + name;
    heading.title = title;
    heading.symbol = symbol;
    rows.push_back(heading);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      RuleSubscriptionRow row;
      row.key = QStringLiteral("entry:%1:%2").arg(name, e.id);
      row.title = e.name;
      row.summary = e.summary;
      row.detail = RuleListsModel::detail(e);
      row.id = e.id;
      row.on = lists_.isOn(e.id);
      row.first = i == 0;
      row.last = i + 1 == entries.size();
      rows.push_back(row);
    }
  };
  section(QStringLiteral("region"), QObject::tr("For your region"), QStringLiteral("sparkles"), lists_.regional());
  using O = RuleListsModel::Entry::Origin;
  for (O origin : {O::clash, O::surge, O::quantumult, O::community}) {
    section(QString::number(int(origin)), RuleListsModel::originHeader(origin), RuleListsModel::originSymbol(origin),
            lists_.section(origin));
  }
  assign(std::move(rows));
}

bool RuleListRowsModel::sameLook(const RuleSubscriptionRow& a, const RuleSubscriptionRow& b) const {
  return a.kind == b.kind && a.key == b.key && a.title == b.title && a.symbol == b.symbol && a.summary == b.summary &&
         a.detail == b.detail && a.id == b.id && a.on == b.on && a.first == b.first && a.last == b.last;
}

Qt::ItemFlags RuleListRowsModel::flags(const QModelIndex& index) const {
  const RuleSubscriptionRow* row = rowAt(index);
  if (!row) return Qt::NoItemFlags;
  if (row->kind == RuleSubscriptionRow::Kind::heading) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
}

QVariant RuleListRowsModel::data(const QModelIndex& index, int role) const {
  const RuleSubscriptionRow* row = rowAt(index);
  if (!row) return {};
  const bool entry = row->kind == RuleSubscriptionRow::Kind::entry;
  switch (role) {
    case Qt::DisplayRole: return row->title;
    case Qt::CheckStateRole: return entry ? QVariant(row->on ? Qt::Checked : Qt::Unchecked) : QVariant();
    case Qt::AccessibleDescriptionRole:
      return entry ? QVariant(row->on ? QObject::tr("subscribed") : QObject::tr("not subscribed")) : QVariant();
    case kindRole: return int(row->kind);
    case symbolRole: return row->symbol;
    case summaryRole: return row->summary;
    case detailRole: return row->detail;
    case idRole: return row->id;
    case firstRole: return row->first;
    case lastRole: return row->last;
    default: return {};
  }
}

}  // namespace vindle::app
