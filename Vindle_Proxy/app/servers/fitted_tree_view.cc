#include "app/servers/fitted_tree_view.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include "app/shell/design_tokens.h"

namespace vindle::app {

int textLineHeight(TextStyle style) {
  return QFontMetrics(typography(style))
      .boundingRect(QRect(0, 0, 10000, 1000), Qt::AlignLeft | Qt::TextSingleLine, QStringLiteral("Xg"))
      .height();
}

FittedTreeView::FittedTreeView(const QString& name, QWidget* parent) : QTreeView(parent) {
  setObjectName(name);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setHeaderHidden(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setItemsExpandable(false);
  setUniformRowHeights(false);
  setMouseTracking(false);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  viewport()->setAutoFillBackground(false);
  setAutoFillBackground(false);
  setAttribute(Qt::WA_TranslucentBackground);
  setStyleSheet(QStringLiteral("QTreeView{background:transparent;}"));
}

void FittedTreeView::setModel(QAbstractItemModel* model) {
  QTreeView::setModel(model);
  // A row that comes, goes or changes its look may change the list's height.
  const auto refitSoon = [this] { refit(); };
  connect(model, &QAbstractItemModel::rowsInserted, this, refitSoon);
  connect(model, &QAbstractItemModel::rowsRemoved, this, refitSoon);
  connect(model, &QAbstractItemModel::rowsMoved, this, refitSoon);
  connect(model, &QAbstractItemModel::modelReset, this, refitSoon);
  connect(model, &QAbstractItemModel::layoutChanged, this, refitSoon);
  connect(model, &QAbstractItemModel::dataChanged, this, refitSoon);
  refit();
}

void FittedTreeView::refit() {
  int height = 0;
  if (QAbstractItemModel* rows = model()) {
    for (int row = 0; row < rows->rowCount(); ++row) height += sizeHintForRow(row);
  }
  if (height == rowsHeight_) return;
  rowsHeight_ = height;
  updateGeometry();
}

QSize FittedTreeView::sizeHint() const { return {QTreeView::sizeHint().width(), rowsHeight_}; }

void FittedTreeView::mouseReleaseEvent(QMouseEvent* event) {
  const QPersistentModelIndex row = indexAt(event->position().toPoint());
  const QPoint global = event->globalPosition().toPoint();
  const Qt::MouseButton button = event->button();
  QTreeView::mouseReleaseEvent(event);
  // Last: what a row does may replace this view.
  if (row.isValid() && button == Qt::LeftButton && activated_) activated_(row);
  else if (row.isValid() && button == Qt::RightButton && menu_) menu_(row, global);
}

void FittedTreeView::resizeEvent(QResizeEvent* event) {
  QTreeView::resizeEvent(event);
  if (event->oldSize().width() == event->size().width()) return;
  doItemsLayout();
  refit();
}

}  // namespace vindle::app
