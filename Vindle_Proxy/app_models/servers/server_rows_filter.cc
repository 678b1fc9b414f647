#include "app_models/servers/server_rows_filter.h"

#include <utility>

#include "app_models/servers/server_labels.h"
#include "app_models/servers/server_rows_model.h"

namespace vindle::app {

bool serverMatchesSearch(const ProxyServer& server, const QString& text) {
  if (text.isEmpty()) return true;
  auto has = [&](const QString& field) { return field.contains(text, Qt::CaseInsensitive); };
  return has(QString::fromStdString(server.name)) || has(QString::fromStdString(server.host)) ||
         has(protocolName(server.type)) || (server.remark && has(QString::fromStdString(*server.remark)));
}

ServerRowsFilter::ServerRowsFilter(ServerRowsModel& rows, QObject* parent)
    : QSortFilterProxyModel(parent), rows_(rows) {
  setRecursiveFilteringEnabled(true);
  setSortLocaleAware(true);
  setSortCaseSensitivity(Qt::CaseInsensitive);
  setSourceModel(&rows);
}

void ServerRowsFilter::setSearchText(const QString& text) {
  if (search_ == text) return;
  search_ = text;
  invalidateFilter();
}

void ServerRowsFilter::setOrder(Order order) {
  if (order_ == order) return;
  order_ = order;
  // Column -1 keeps the source's order: the sections and stored order.
  // The role a change of which re-sorts the rows.
  setSortRole(order == Order::latency ? int(ServerRowsModel::latencyRole) : int(Qt::DisplayRole));
  if (order == Order::protocol) sort(-1);
  else {
    invalidate();
    sort(0, Qt::AscendingOrder);
  }
}

QVariant ServerRowsFilter::data(const QModelIndex& index, int role) const {
  // A protocol section counts the rows of it that show.
  if (role == ServerRowsModel::countRole && index.isValid() && !index.parent().isValid()) {
    const QVariant all = QSortFilterProxyModel::data(index, role);
    return all.isValid() ? QVariant(QString::number(rowCount(index))) : all;
  }
  return QSortFilterProxyModel::data(index, role);
}

bool ServerRowsFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex row = rows_.index(sourceRow, 0, sourceParent);
  switch (ServerRowsModel::kind(row)) {
    case ServerRowsModel::Kind::section:
      // "Mode" (the first) always; a protocol section through a row of it
      // that shows.
      return sourceRow == 0;
    case ServerRowsModel::Kind::localOnly: return true;
    case ServerRowsModel::Kind::server: break;
  }
  const ProxyServer* server = rows_.server(row);
  return server && serverMatchesSearch(*server, search_);
}

bool ServerRowsFilter::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  // Sections keep their places; so do rows of the same key.
  if (!left.parent().isValid() || order_ == Order::protocol) return left.row() < right.row();
  if (order_ == Order::name) {
    const int by = QString::localeAwareCompare(left.data(Qt::DisplayRole).toString().toCaseFolded(),
                                               right.data(Qt::DisplayRole).toString().toCaseFolded());
    return by != 0 ? by < 0 : left.row() < right.row();
  }
  // Measured first, fastest first; then offline; then never measured.
  auto rank = [](const QModelIndex& index) -> std::pair<int, qint64> {
    const QVariant value = index.data(ServerRowsModel::latencyRole);
    if (!value.isValid()) return {2, 0};
    const qint64 ms = value.toLongLong();
    if (ms == -1) return {1, 0};
    if (ms < 1) return {2, 0};
    return {0, ms};
  };
  const auto a = rank(left), b = rank(right);
  return a != b ? a < b : left.row() < right.row();
}

}  // namespace vindle::app
