#pragma once

// Paints the rows of RuleListRowsModel as the rule subscriptions page shows
// them: a section's symbol and capitalised heading, then its lists on one
// card, each with its name, wrapped summary and detail lines and its switch.
// Rows are measured at the width of the view they sit in (the text wraps).

#include <QCheckBox>
#include <QStyledItemDelegate>

namespace vindle::app {

class RuleListRowDelegate final : public QStyledItemDelegate {
 public:
  // `view`: the view that shows the rows, for its width.
  RuleListRowDelegate(QWidget* view, QObject* parent);

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  int textWidth(int rowWidth) const;
  void paintEntry(QPainter& painter, const QRect& row, const QModelIndex& index) const;

  QWidget* view_;
  QCheckBox probe_;  // never shown: the switch's size and look
};

}  // namespace vindle::app
