#pragma once

// How the keyed lists of the log, inspector and rule screens are drawn: a
// table cell's tint and font from its roles, and the rows of the connection
// log, the DNS log and the rule browser painted as the design draws them
// (a status dot, tinted captions, capsule badges).

#include <QListView>
#include <QStyledItemDelegate>

#include "app_models/inspection/data_log_models.h"
#include "app_models/settings/theme_manager.h"

namespace vindle::app {

// The colour of a log tint in the scheme in force.
QColor logTintColour(LogTint tint, ColourScheme scheme);

// A table cell's text colour (row_role::kTint) and font (row_role::kFont).
class TintedCellDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A list as tall as its rows, on the card behind it: the page around it
// scrolls. Each row's height holds the gap below it, `rowGap`, which the
// last row leaves out; rows of `sameHeights` are measured once. Clicking or
// activating a row reports its key.
class FittedListView final : public QListView {
  Q_OBJECT
 public:
  FittedListView(int rowGap, bool sameHeights, QWidget* parent = nullptr);
  void setModel(QAbstractItemModel* model) override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void rowChosen(const QString& id);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void refit();
  int fittedHeight() const;

  int rowGap_;
};

// The gaps between rows the lists' delegates draw.
inline constexpr int kLogRowGap = 8;  // spacing::s
inline constexpr int kRuleRowGap = 6;

// A connection log row: status dot, domain, "policy • time", chevron.
class ConnectionLogDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A DNS log row: domain and duration, then answer, server and time.
class DnsLogDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A rule row: position, keyword pill, value, "UNSUPPORTED" and policy badges.
class RuleRowDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace vindle::app
