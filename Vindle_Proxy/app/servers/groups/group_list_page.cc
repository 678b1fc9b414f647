#include "app/servers/groups/group_list_page.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/group_page_bar.h"
#include "app/servers/groups/group_row_delegate.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/servers/groups/group_rows_model.h"

namespace vindle::app {

GroupListPage::GroupListPage(GroupListModel& model, std::function<void(const QString&)> openGroup, QWidget* parent)
    : QWidget(parent), model_(model), openGroup_(std::move(openGroup)) {
  setObjectName(QStringLiteral("groupListPage"));
  const ColourScheme scheme = currentScheme();
  benchmark_ = groupPageBar(this, tr("Groups"), QStringLiteral("benchmarkAll"), tr("Benchmark all groups"), &list_);
  benchmark_->setToolTip(tr("Benchmark all groups"));
  connect(benchmark_, &QToolButton::clicked, this, [this] { model_.benchmarkAll(); });

  empty_ = new EmptyStateView(QStringLiteral("square.stack.3d.up.slash"), tr("No policy groups"),
                              tr("Policy groups come from a Clash or Stash configuration. Import a subscription to "
                                 "get your provider's groups."));
  list_->addWidget(empty_);
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setSpacing(8);
  heldText_ = plainLabel(QString(), TextStyle::body, palette::textPrimary(scheme), box);
  column->addWidget(heldText_);
  auto* revert = new QPushButton(tr("Revert now"), box);
  revert->setObjectName(QStringLiteral("revertOverride"));
  revert->setFont(typography(TextStyle::caption));
  revert->setFlat(true);
  connect(revert, &QPushButton::clicked, this, [this] { model_.revertOverride(); });
  column->addWidget(revert, 0, Qt::AlignLeft);
  held_ = new Card(box, false);
  list_->addWidget(held_);

  rows_ = new GroupRowsModel(model_, this);
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(rows_);
  view_ = new FittedTreeView(QStringLiteral("groupCards"), this);
  view_->setItemDelegate(new GroupRowDelegate(GroupRowDelegate::Look::card, view_));
  view_->setModel(sorted_);
  view_->onActivated([this](const QModelIndex& row) {
    if (openGroup_) openGroup_(row.data().toString());
  });
  list_->addWidget(view_);
  list_->addStretch(1);

  followModel(this, model_, &GroupListPage::rebuild);
  refreshOnShow(this, [this] {
    model_.reload();  // the store publishes; the rows and the page follow
    rebuild();
  });
}

void GroupListPage::rebuild() {
  showProgressOrSymbol(benchmark_, model_.progressText(), QStringLiteral("bolt.horizontal.circle"));
  const bool any = model_.hasVisibleGroups();
  empty_->setVisible(!any);
  view_->setVisible(any);
  const auto held = any ? model_.overrideText(QDateTime::currentDateTime()) : std::nullopt;
  held_->setVisible(held.has_value());
  if (held) heldText_->setText(*held);
}

}  // namespace vindle::app
