#pragma once

// Paints the rows of GroupMemberRowsModel as one card's lines: the member's
// name over its detail line, its latency chip and the mark of the member in
// use, a separator above every row but the first.

#include <QStyledItemDelegate>

namespace vindle::app {

class GroupMemberDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vindle::app
