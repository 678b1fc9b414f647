#pragma once

// Paints the rows of GroupRowsModel: on the groups page each group is a card
// (its tag and type, then the member in use with its latency and the member
// count); in the server list's groups section a compact row (the group's
// symbol, tag, the member in use, its latency).

#include <QStyledItemDelegate>

namespace vindle::app {

class GroupRowDelegate final : public QStyledItemDelegate {
 public:
  enum class Look { card, compact };
  GroupRowDelegate(Look look, QObject* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintCard(QPainter& painter, const QRect& row, const QModelIndex& index) const;
  void paintCompact(QPainter& painter, const QRect& row, const QModelIndex& index) const;

  Look look_;
};

}  // namespace vindle::app
