#include "app/servers/groups/groups_section.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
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

GroupsSection::GroupsSection(GroupListModel& model, std::function<void(const QString&)> openGroup,
                             std::function<void()> openAll, QWidget* parent)
    : QWidget(parent), model_(model), openGroup_(std::move(openGroup)), openAll_(std::move(openAll)) {
  setObjectName(QStringLiteral("groupsSection"));
  const ColourScheme scheme = currentScheme();
  auto* rows = bareColumn(this, 6);
  auto* header = new QHBoxLayout;
  title_ = plainLabel(tr("Policy Groups"), TextStyle::headline, palette::textPrimary(scheme), this);
  header->addWidget(title_);
  header->addStretch(1);
  testing_ = plainLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), this);
  header->addWidget(testing_);
  testAll_ = captionLinkButton(tr("Test All"), QStringLiteral("testAllGroups"), this);
  connect(testAll_, &QPushButton::clicked, this, [this] { model_.benchmarkAll(); });
  header->addWidget(testAll_);
  rows->addLayout(header);

  auto* card = new QWidget;
  auto* column = new QVBoxLayout(card);
  column->setSpacing(4);
  rows_ = new GroupRowsModel(model_, this);
  sorted_ = new QSortFilterProxyModel(this);
  sorted_->setSourceModel(rows_);
  view_ = new FittedTreeView(QStringLiteral("groupRows"), card);
  view_->setItemDelegate(new GroupRowDelegate(GroupRowDelegate::Look::compact, view_));
  view_->setModel(sorted_);
  view_->onActivated([this](const QModelIndex& row) {
    if (openGroup_) openGroup_(row.data().toString());
  });
  column->addWidget(view_);
  QPushButton* all = captionLinkButton(tr("All Policy Groups"), QStringLiteral("allPolicyGroups"), card);
  connect(all, &QPushButton::clicked, this, [this] { if (openAll_) openAll_(); });
  column->addWidget(all, 0, Qt::AlignLeft);
  card_ = new Card(card, false);
  rows->addWidget(card_);
  followModel(this, model_, &GroupsSection::rebuild, &GroupListModel::reload);
}

void GroupsSection::rebuild() {
  const bool any = model_.hasVisibleGroups();
  const auto testing = any ? model_.testingText() : std::nullopt;
  // Without visible groups the section shows nothing and takes no room.
  title_->setVisible(any);
  card_->setVisible(any);
  testing_->setVisible(testing.has_value());
  testing_->setText(testing.value_or(QString()));
  testAll_->setVisible(any && !testing);
}

}  // namespace vindle::app
