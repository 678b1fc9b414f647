#include "app/servers/groups/group_detail_page.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QSortFilterProxyModel>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/servers/fitted_tree_view.h"
#include "app/servers/groups/group_member_delegate.h"
#include "app/servers/groups/group_page_bar.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/servers/groups/group_member_rows_model.h"

namespace vindle::app {

GroupDetailPage::GroupDetailPage(GroupDetailModel& model, std::function<void()> edit, QWidget* parent)
    : QWidget(parent), model_(model), edit_(std::move(edit)) {
  setObjectName(QStringLiteral("groupDetailPage"));
  const ColourScheme scheme = currentScheme();
  actions_ = groupPageBar(this, QString::fromStdString(model_.tag()), QStringLiteral("groupActions"),
                          tr("Group Actions"), &list_);
  actions_->setPopupMode(QToolButton::InstantPopup);

  notFound_ = new EmptyStateView(QStringLiteral("square.stack.3d.up.slash"), tr("Group not found"));
  list_->addWidget(notFound_);
  banner_ = new InlineBanner(tr("This group picks automatically. Right-click a member to override it temporarily."),
                             BannerStyle::info, QString());
  list_->addWidget(banner_);
  header_ = plainLabel(QString(), TextStyle::captionBold, palette::textSecondary(scheme), nullptr);
  list_->addWidget(header_);
  rows_ = new GroupMemberRowsModel(model_, this);
  sorted_ = new QSortFilterProxyModel(this);  // the rows come in the order the group's Sort picks
  sorted_->setSourceModel(rows_);
  view_ = new FittedTreeView(QStringLiteral("groupMembers"));
  view_->setItemDelegate(new GroupMemberDelegate(view_));
  view_->setModel(sorted_);
  view_->onActivated([this](const QModelIndex& row) { model_.activate(row.data().toString()); });
  view_->onMenu([this](const QModelIndex& row, const QPoint& at) { showMemberMenu(row.data().toString(), at); });
  card_ = new Card(view_, false);
  list_->addWidget(card_);
  footer_ = plainLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), nullptr);
  footer_->setWordWrap(true);
  list_->addWidget(footer_);
  list_->addStretch(1);
  followModel(this, model_, &GroupDetailPage::rebuild);
}

void GroupDetailPage::rebuild() {
  // The toolbar menu: sort, benchmark, edit (a profile's groups only). One
  // menu for the page's life, filled as it opens: a change never replaces
  // the menu a person has open.
  if (actions_->menu() == nullptr) {
    auto* menu = new QMenu(actions_);
    menu->setObjectName(QStringLiteral("groupActionsMenu"));
    connect(menu, &QMenu::aboutToShow, this, [this, menu] { fillActionsMenu(menu); });
    fillActionsMenu(menu);
    actions_->setMenu(menu);
  }
  showProgressOrSymbol(actions_, model_.progressText(), QStringLiteral("ellipsis.circle"));
  const bool found = model_.group().has_value();
  notFound_->setVisible(!found);
  banner_->setVisible(found && model_.showsAutomaticBanner());
  for (QWidget* part : {static_cast<QWidget*>(header_), card_, static_cast<QWidget*>(footer_)}) part->setVisible(found);
  if (!found) return;
  header_->setText(model_.header());
  footer_->setText(model_.footer());
}

void GroupDetailPage::fillActionsMenu(QMenu* menu) {
  menu->clear();
  auto* sortMenu = menu->addMenu(tr("Sort"));
  for (MemberSort sort : allMemberSorts()) {
    QAction* action = sortMenu->addAction(memberSortTitle(sort));
    action->setCheckable(true);
    action->setChecked(sort == model_.sort());
    connect(action, &QAction::triggered, this, [this, sort] { model_.setSort(sort); });
  }
  connect(menu->addAction(tr("Benchmark")), &QAction::triggered, this, [this] { model_.benchmark(); });
  if (model_.canEdit() && edit_) {
    connect(menu->addAction(tr("Edit Group\u2026")), &QAction::triggered, this, [this] { edit_(); });
  }
}

void GroupDetailPage::showMemberMenu(const QString& member, const QPoint& at) {
  QMenu menu(this);
  connect(menu.addAction(tr("Temporarily Override Group")), &QAction::triggered, this,
          [this, member] { askOverride(member); });
  connect(menu.addAction(tr("Speed Test")), &QAction::triggered, this, [this] { model_.benchmark(); });
  menu.exec(at);
}

void GroupDetailPage::askOverride(const QString& member) {
  QMessageBox box(QMessageBox::Question, tr("Temporarily override %1").arg(QString::fromStdString(model_.tag())),
                  QString(), QMessageBox::NoButton, this);
  std::vector<std::pair<QAbstractButton*, int>> choices;
  for (int minutes : GroupDetailModel::overrideMinutes()) {
    choices.emplace_back(box.addButton(tr("%1 minutes").arg(minutes), QMessageBox::AcceptRole), minutes);
  }
  box.addButton(tr("Cancel"), QMessageBox::RejectRole);
  box.exec();
  for (auto& [button, minutes] : choices) {
    if (box.clickedButton() == button) model_.overrideWith(member, minutes);
  }
}

}  // namespace vindle::app
