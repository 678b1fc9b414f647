#pragma once

// Paints the rows of the server list (section headers, "Local Only", server
// rows with their flag, name, detail line, latency badge, default mark,
// re-test and actions buttons) from the roles of ServerRowsModel, and takes
// the clicks on a server row's buttons.

#include <QStyledItemDelegate>

#include <functional>

namespace vindle::app {

class ServerRowDelegate final : public QStyledItemDelegate {
 public:
  // A server row's re-test (`actions` false) or actions button was clicked
  // at `at` (viewport coordinates).
  using ControlClicked = std::function<void(const QModelIndex& row, bool actions, const QPoint& at)>;
  ServerRowDelegate(ControlClicked control, QObject* parent);

  // Whether the last press was on a row's button (its double click then
  // does not connect).
  bool pressedOnControl() const { return pressedOnControl_; }

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintSection(QPainter& painter, const QRectF& r, const QModelIndex& index) const;
  void paintLocalOnly(QPainter& painter, const QRectF& r, const QModelIndex& index) const;
  void paintServer(QPainter& painter, const QRectF& r, const QModelIndex& index) const;
  // The latency badge ending at `right`; where the text before it ends.
  qreal paintBadge(QPainter& painter, const QRectF& r, qreal right, const QModelIndex& index) const;

  ControlClicked control_;
  bool pressedOnControl_ = false;
};

}  // namespace vindle::app
