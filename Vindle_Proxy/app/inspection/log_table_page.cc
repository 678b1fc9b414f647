#include "app/inspection/log_table_page.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/inspection/row_delegates.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/inspection/keyed_rows_model.h"

namespace vindle::app {

using namespace palette;

namespace {

// A table of read-only rows, sorted by the model (the header only shows the
// indicator and reports clicks); the cells' tints and fonts come from their
// roles.
QTableView* makeTable(QWidget* parent) {
  auto* table = new QTableView(parent);
  table->setItemDelegate(new TintedCellDelegate(table));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setContextMenuPolicy(Qt::CustomContextMenu);
  table->verticalHeader()->hide();
  table->setShowGrid(false);
  table->setAlternatingRowColors(true);
  table->setWordWrap(false);
  table->horizontalHeader()->setSortIndicatorShown(true);
  table->horizontalHeader()->setSectionsClickable(true);
  table->horizontalHeader()->setHighlightSections(false);
  return table;
}

// The key of the row under `at`; empty over blank space.
QString rowKeyAt(QTableView* table, const QPoint& at) {
  const QModelIndex clicked = table->indexAt(at);
  if (!clicked.isValid()) return {};
  return clicked.data(row_role::kId).toString();
}

}  // namespace

LogTablePage::LogTablePage(const Look& look, QWidget* parent)
    : QWidget(parent), emptyInset_(look.emptyInset), stretchColumn_(look.stretchColumn), widths_(look.widths) {
  setObjectName(look.name);
  setWindowTitle(look.title);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(spacing::l, spacing::m, spacing::l, spacing::l);
  auto* bar = new QHBoxLayout;
  search_ = searchField(look.searchName, look.searchPlaceholder, this);
  bar->addWidget(search_, 1);
  trash_ = symbolButton(look.trashName, QStringLiteral("trash"), systemRed(currentScheme()), 18, this);
  trash_->setToolTip(look.trashTip);
  bar->addWidget(trash_);
  layout->addLayout(bar);
  table_ = makeTable(this);
  table_->setObjectName(look.tableName);
  layout->addWidget(table_, 1);
}

void LogTablePage::showModel(QAbstractItemModel& rows) {
  table_->setModel(&rows);
  table_->horizontalHeader()->setSectionResizeMode(stretchColumn_, QHeaderView::Stretch);
  for (const auto& [column, pixels] : widths_) table_->setColumnWidth(column, pixels);
}

void LogTablePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeEmpty();
}

void LogTablePage::placeEmpty() {
  empty_->setGeometry(table_->viewport()->rect().adjusted(emptyInset_, emptyInset_, -emptyInset_, -emptyInset_));
}

void LogTablePage::reloadWhileShown(int intervalMs, std::function<void()> load) {
  auto* timer = new QTimer(this);
  timer->setInterval(intervalMs);
  QObject::connect(timer, &QTimer::timeout, this, load);
  tickWhileShown(this, timer, std::move(load));
}

void LogTablePage::followRows(std::function<void(const QString& id)> open, const QString& copyTitle,
                              std::function<std::optional<QString>(const QString& id)> copied) {
  QObject::connect(table_, &QTableView::activated, this,
                   [open](const QModelIndex& index) { open(index.data(row_role::kId).toString()); });
  QObject::connect(table_, &QTableView::customContextMenuRequested, this,
                   [this, open, copyTitle, copied](const QPoint& at) {
                     const QString id = rowKeyAt(table_, at);
                     const std::optional<QString> text = copied(id);
                     if (!text) return;  // blank space, or a row gone meanwhile: no menu
                     QMenu menu(this);
                     menu.addAction(tr("Show Details"), this, [open, id] { open(id); });
                     menu.addAction(copyTitle, this, [text = *text] { QApplication::clipboard()->setText(text); });
                     menu.exec(table_->viewport()->mapToGlobal(at));
                   });
}

}  // namespace vindle::app
