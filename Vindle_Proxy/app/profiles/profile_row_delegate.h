#pragma once

// Paints the rows of the profile list as cards (status symbol, name with its
// accessory: the spinner of an update, the error badge or "ACTIVE"; the
// counts, the quota bar, the status line; the update, details and delete
// buttons) from the roles of ProfileRowsModel, and takes the clicks on them.

#include <QStyledItemDelegate>

#include <functional>

#include "app/shell/widget_places.h"

namespace vindle::app {

class ProfileRowDelegate final : public QStyledItemDelegate, public NamedItemParts {
  Q_OBJECT
 public:
  enum class Control { activate, update, details, remove };
  // The gap below each card but the last.
  static constexpr int kGap = 12;

  using ControlClicked = std::function<void(const QModelIndex& row, Control control)>;
  ProfileRowDelegate(ControlClicked clicked, QObject* parent);

  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  std::vector<Part> namedParts(const QRect& cell, const QModelIndex& index) const override;
  QStringList shownTexts(const QModelIndex& index) const override;

 private:
  ControlClicked clicked_;
  QPersistentModelIndex pressed_;
};

}  // namespace vindle::app
