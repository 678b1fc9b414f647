#include "app/profiles/profile_rows_view.h"

#include <QAbstractItemDelegate>
#include <QHeaderView>

#include "app_models/profiles/profile_rows_model.h"

namespace vindle::app {

ProfileRowsView::ProfileRowsView(QWidget* parent) : QTreeView(parent) {
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  setFrameShape(QFrame::NoFrame);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHeaderHidden(true);
  header()->setStretchLastSection(true);
  setRootIsDecorated(false);
  setIndentation(0);
  setItemsExpandable(false);
  setExpandsOnDoubleClick(false);
  setUniformRowHeights(false);
  // The cards lie on the page's own background.
  QPalette colours = palette();
  colours.setColor(QPalette::Base, Qt::transparent);
  setPalette(colours);
  viewport()->setAutoFillBackground(false);
  beat_.setInterval(50);
  connect(&beat_, &QTimer::timeout, this, &ProfileRowsView::paintUpdatingRows);
}

void ProfileRowsView::watchUpdates() {
  bool any = false;
  for (int row = 0; model() && row < model()->rowCount(rootIndex()) && !any; ++row)
    any = model()->index(row, 0, rootIndex()).data(ProfileRowsModel::updatingRole).toBool();
  if (any && !beat_.isActive()) beat_.start();
  if (!any) beat_.stop();
}

void ProfileRowsView::paintUpdatingRows() {
  for (int row = 0; row < model()->rowCount(rootIndex()); ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    if (index.data(ProfileRowsModel::updatingRole).toBool()) viewport()->update(visualRect(index));
  }
}

int ProfileRowsView::rowHeight(int row, int width) const {
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = QRect(0, 0, width, 0);
  const QModelIndex index = model()->index(row, 0, rootIndex());
  return itemDelegateForIndex(index)->sizeHint(option, index).height();
}

int ProfileRowsView::heightForWidth(int width) const {
  if (!model()) return 0;
  const int inner = width - 2 * frameWidth();
  int total = 2 * frameWidth();
  for (int row = 0; row < model()->rowCount(rootIndex()); ++row) total += rowHeight(row, inner);
  return total;
}

QSize ProfileRowsView::sizeHint() const {
  const int width = this->width() > 0 ? this->width() : QTreeView::sizeHint().width();
  return {width, heightForWidth(width)};
}

// A row whose new look needs another height moves those below it.
void ProfileRowsView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) {
  QTreeView::dataChanged(topLeft, bottomRight, roles);
  watchUpdates();
  const int width = viewport()->width();
  for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
    if (rowHeight(row, width) != visualRect(model()->index(row, 0, rootIndex())).height()) {
      updateGeometry();
      scheduleDelayedItemsLayout();
      return;
    }
  }
}

void ProfileRowsView::rowsInserted(const QModelIndex& parent, int start, int end) {
  QTreeView::rowsInserted(parent, start, end);
  watchUpdates();
  updateGeometry();
}

void ProfileRowsView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QTreeView::rowsAboutToBeRemoved(parent, start, end);
  updateGeometry();
}

void ProfileRowsView::reset() {
  QTreeView::reset();
  watchUpdates();
  updateGeometry();
}

}  // namespace vindle::app
