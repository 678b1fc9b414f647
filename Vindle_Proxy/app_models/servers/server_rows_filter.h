#pragma once

// The server rows a person sees: those the search matches (name, host,
// protocol or remark, in any letter case; the "Mode" section always), in the
// order picked: by protocol (the sections in order of their names, each in
// stored order), by name, or by latency (measured ones fastest first, then
// the offline ones, then those never measured). The sections stay; the order
// applies inside each one. A protocol section shows while a row of it does,
// and counts only its rows that show.

#include <QSortFilterProxyModel>

#include "model/proxy_server.h"

namespace vindle::app {

class ServerRowsModel;

// Whether `server` is found by the search `text` (an empty one finds all).
bool serverMatchesSearch(const ProxyServer& server, const QString& text);

class ServerRowsFilter final : public QSortFilterProxyModel {
  Q_OBJECT
 public:
  enum class Order { protocol, name, latency };

  explicit ServerRowsFilter(ServerRowsModel& rows, QObject* parent = nullptr);

  const QString& searchText() const { return search_; }
  void setSearchText(const QString& text);
  Order order() const { return order_; }
  void setOrder(Order order);
  // Whether a server row shows (else the search found nothing, or the list
  // is empty).
  bool showsServers() const { return rowCount() > 1; }

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
  bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

 private:
  ServerRowsModel& rows_;
  QString search_;
  Order order_ = Order::protocol;
};

}  // namespace vindle::app
