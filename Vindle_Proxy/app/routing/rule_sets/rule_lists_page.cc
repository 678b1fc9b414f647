#include "app/routing/rule_sets/rule_lists_page.h"

#include <QLabel>
#include <QSortFilterProxyModel>
#include <QVBoxLayout>

#include "app/routing/rule_sets/rule_list_row_delegate.h"
#include "app/routing/rule_sets/rule_set_rows.h"
#include "app/servers/fitted_tree_view.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/routing/rule_sets/rule_list_rows_model.h"

namespace vindle::app {

namespace {

QLabel* ruleListsNote(const QString& text, QWidget* parent) {
  QLabel* label = plainLabel(text, TextStyle::caption, palette::textSecondary(currentScheme()), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

RuleListsPage::RuleListsPage(RuleListsModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("ruleListsPage"));
  setWindowTitle(tr("Rule Subscriptions"));
  setMinimumSize(440, 560);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QVBoxLayout* body = rebuiltBody(column, spacing::m);
  QWidget* content = column->parentWidget();
  body->addWidget(ruleListsNote(tr("Already use Clash, Stash, Surge or Vazededazevo? Subscribe to the same rule lists "
                                   "here. Your device downloads them directly from the publisher and keeps them up to "
                                   "date."),
                                content));
  rows_ = new RuleListRowsModel(model_, this);
  sorted_ = new QSortFilterProxyModel(this);  // the sections in the catalogue's order
  sorted_->setSourceModel(rows_);
  view_ = new FittedTreeView(QStringLiteral("ruleLists"), content);
  view_->setItemDelegate(new RuleListRowDelegate(view_, view_));
  view_->setModel(sorted_);
  view_->onActivated([this](const QModelIndex& row) {
    const QString id = row.data(RuleListRowsModel::idRole).toString();
    if (!id.isEmpty()) model_.toggle(id);
  });
  body->addWidget(view_);
  auto showRows = [this] { view_->setVisible(sorted_->rowCount() > 0); };
  connect(sorted_, &QAbstractItemModel::modelReset, this, showRows);
  connect(sorted_, &QAbstractItemModel::rowsInserted, this, showRows);
  connect(sorted_, &QAbstractItemModel::rowsRemoved, this, showRows);
  showRows();
  connect(&model_, &RuleListsModel::changed, this, &RuleListsPage::showAlert);
  body->addWidget(ruleListsNote(tr("Rule lists are published by their authors, not by Vindle Proxy. They are "
                                   "downloaded to your device on request and remain under their own licences."),
                                content));
}

void RuleListsPage::showAlert() {
  if (!model_.errorText() || alert_) return;
  alert_ = rule_sets::openPlainAlert(QMessageBox::Warning, tr("Could not switch"), *model_.errorText(),
                                     QStringLiteral("ruleListAlert"), this, &model_, [this] { model_.clearError(); });
}

}  // namespace vindle::app
