#include "app/profiles/profile_list_page.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeView>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSortFilterProxyModel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_row_delegate.h"
#include "app/profiles/profile_rows_view.h"
#include "app/profiles/profile_widgets.h"
#include "app/servers/qr_share_sheet.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

using namespace palette;

namespace {

QToolButton* profileBarButton(const QString& symbol, const QString& label, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setIcon(symbolIcon(symbol, brandPrimary(currentScheme()), 40));
  button->setIconSize(QSize(20, 20));
  button->setAutoRaise(true);
  button->setMinimumSize(32, 32);
  button->setAccessibleName(label);
  button->setToolTip(label);
  return button;
}

}  // namespace

ProfileListPage::ProfileListPage(ProfileService& service, ToastCenter& toasts, ProfileOpener openDetail, QWidget* parent,
                                 FileDialogs files)
    : QWidget(parent),
      model_(service, toasts),
      rows_(model_),
      service_(service),
      toasts_(toasts),
      files_(files),
      openDetail_(std::move(openDetail)) {
  setObjectName(QStringLiteral("profileList"));
  setWindowTitle(tr("Profiles"));
  auto* outer = bareColumn(this);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  bar->addWidget(textLabel(tr("Profiles"), TextStyle::title, std::nullopt, this), 1);
  auto* refresh = profileBarButton(QStringLiteral("arrow.clockwise"), tr("Update all"), this);
  refresh->setObjectName(QStringLiteral("updateAllProfiles"));
  connect(refresh, &QToolButton::clicked, &model_, &ProfileListModel::refreshAll);
  refreshAll_ = refresh;
  bar->addWidget(refresh);
  auto* add = profileBarButton(QStringLiteral("plus"), tr("Add a subscription"), this);
  add->setObjectName(QStringLiteral("addSubscription"));
  connect(add, &QToolButton::clicked, this, &ProfileListPage::openImport);
  bar->addWidget(add);
  outer->addLayout(bar);
  QVBoxLayout* column = paddedScrollColumn(outer, this, 12, 1);
  scroll_ = findChild<QScrollArea*>();

  empty_ = new EmptyStateView(
      QStringLiteral("doc.text.magnifyingglass"), tr("No configurations yet"),
      tr("Paste the Clash or Stash subscription link from your provider and Vindle will import its proxies, groups "
         "and rules."),
      tr("Add a Subscription"), [this] { openImport(); });
  empty_->setObjectName(QStringLiteral("noProfiles"));
  column->addWidget(empty_);
  buildList();
  column->addWidget(view_);
  auto* footer = textLabel(ProfileListModel::footer(), TextStyle::caption, textSecondary(currentScheme()), nullptr);
  footer->setContentsMargins(8, 0, 8, 0);
  footer_ = footer;
  column->addWidget(footer_);
  column->addStretch(1);
  connect(&model_, &ProfileListModel::changed, this, &ProfileListPage::onListChanged);
  onListChanged();
}

// The rows: painted one by one from the rows model, as tall as all of them.
// A click on a card's main area activates the profile, its buttons update,
// open or delete it; Return and Delete do the same for the current row.
void ProfileListPage::buildList() {
  filter_ = new QSortFilterProxyModel(this);
  filter_->setSourceModel(&rows_);
  view_ = new ProfileRowsView(this);
  view_->setObjectName(QStringLiteral("profileRows"));
  view_->setSelectionMode(QAbstractItemView::NoSelection);
  view_->setContextMenuPolicy(Qt::CustomContextMenu);
  view_->viewport()->setCursor(Qt::PointingHandCursor);  // every part of a card acts
  view_->setAccessibleName(tr("Profiles"));
  view_->setModel(filter_);
  delegate_ = new ProfileRowDelegate(
      [this](const QModelIndex& row, ProfileRowDelegate::Control control) { onRowClicked(row, int(control)); }, view_);
  view_->setItemDelegate(delegate_);
  connect(view_, &QTreeView::customContextMenuRequested, this, &ProfileListPage::showMenu);
  view_->viewport()->installEventFilter(this);
  connect(view_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
    if (!current.isValid() || !scroll_ || !scroll_->widget()) return;
    const QRect row = view_->visualRect(current);
    const QPoint centre = view_->viewport()->mapTo(scroll_->widget(), row.center());
    scroll_->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2 + 8);
  });
  auto onList = [this](const QKeySequence& key, auto handler) {
    auto* shortcut = new QShortcut(key, view_);
    shortcut->setContext(Qt::WidgetShortcut);
    connect(shortcut, &QShortcut::activated, this, handler);
  };
  auto activateCurrent = [this] { onRowClicked(view_->currentIndex(), int(ProfileRowDelegate::Control::activate)); };
  onList(QKeySequence(Qt::Key_Return), activateCurrent);
  onList(QKeySequence(Qt::Key_Enter), activateCurrent);
  onList(QKeySequence(Qt::Key_Space), activateCurrent);
  onList(QKeySequence::Delete, [this] { onRowClicked(view_->currentIndex(), int(ProfileRowDelegate::Control::remove)); });
}

void ProfileListPage::openImport() {
  auto* sheet = new ProfileImportSheet(service_, toasts_, {}, {}, this, files_);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->open();
}

void ProfileListPage::onListChanged() {
  const bool none = rows_.rowCount() == 0;
  refreshAll_->setVisible(!none);
  empty_->setVisible(none);
  view_->setVisible(!none);
  footer_->setVisible(!none);
}

const ProfileItem* ProfileListPage::profileAt(const QModelIndex& row) const {
  return row.isValid() ? rows_.profile(filter_->mapToSource(row)) : nullptr;
}

void ProfileListPage::onRowClicked(const QModelIndex& row, int control) {
  const ProfileItem* found = profileAt(row);
  if (!found) return;
  const ProfileItem p = *found;  // the row may go while its action runs
  switch (ProfileRowDelegate::Control(control)) {
    case ProfileRowDelegate::Control::activate: model_.cardClicked(p); break;
    case ProfileRowDelegate::Control::update: model_.refresh(p); break;
    case ProfileRowDelegate::Control::details:
      if (openDetail_) openDetail_(p.id);
      break;
    case ProfileRowDelegate::Control::remove:
      model_.askDelete(p);
      presentDialogs();
      break;
  }
}

QMenu* ProfileListPage::makeRowMenu(const ProfileItem& p, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("profileMenu"));
  connect(menu->addAction(tr("Rename")), &QAction::triggered, this, [this, p] {
    model_.beginRename(p);
    presentDialogs();
  });
  connect(menu->addAction(tr("Export")), &QAction::triggered, this, [this, p] {
    model_.exportProfile(p);
    presentDialogs();
  });
  connect(menu->addAction(tr("Duplicate")), &QAction::triggered, this, [this, p] { model_.duplicate(p); });
  if (p.sourceURL) {
    QAction* showQR =
        menu->addAction(symbolIcon(QStringLiteral("qrcode"), palette::textPrimary(currentScheme()), 32), tr("Show QR Code"));
    showQR->setObjectName(QStringLiteral("showProfileQR"));
    connect(showQR, &QAction::triggered, this, [this, p] {
      auto* sheet = new QrShareSheet(QrShareSubject::subscriptionURL(p.name, p.sourceURL.value_or(QString())), this);
      sheet->setObjectName(QStringLiteral("profileQRSheet"));
      sheet->setAttribute(Qt::WA_DeleteOnClose);
      sheet->open();
    });
  }
  return menu;
}

// The menu of the row under `position` (viewport coordinates), or of the
// current row when the menu key asked.
void ProfileListPage::showMenu(const QPoint& position) {
  QModelIndex row = view_->indexAt(position);
  QPoint at = position;
  if (!row.isValid()) {
    row = view_->currentIndex();
    at = view_->visualRect(row).center();
  }
  const ProfileItem* p = profileAt(row);
  if (!p) return;
  QMenu* menu = makeRowMenu(*p, this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(view_->viewport()->mapToGlobal(at));
}

bool ProfileListPage::eventFilter(QObject* watched, QEvent* event) {
  // The wheel over the rows moves the page (the list itself never scrolls).
  if (event->type() == QEvent::Wheel && watched == view_->viewport() && scroll_) {
    QCoreApplication::sendEvent(scroll_->verticalScrollBar(), event);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ProfileListPage::presentDialogs() {
  // Each runs after the click that asked for it has returned.
  QTimer::singleShot(0, this, [this] {
    if (model_.renaming()) {
      QInputDialog prompt(this);
      prompt.setObjectName(QStringLiteral("renameProfile"));
      prompt.setWindowTitle(tr("Rename profile"));
      prompt.setLabelText(tr("Name"));
      prompt.setTextValue(model_.newName());
      prompt.setOkButtonText(tr("Save"));
      if (prompt.exec() == QDialog::Accepted) {
        model_.setNewName(prompt.textValue());
        model_.saveRename();
      } else {
        model_.cancelRename();
      }
    }
    if (model_.deleting()) {
      QMessageBox box(QMessageBox::Warning, model_.deleteTitle(), model_.deleteTitle(), QMessageBox::NoButton, this);
      box.setObjectName(QStringLiteral("deleteConfirmation"));
      box.setInformativeText(ProfileListModel::deleteMessage());
      box.addButton(tr("Cancel"), QMessageBox::RejectRole);
      auto* remove = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
      box.exec();
      if (box.clickedButton() == remove)
        model_.confirmDelete();
      else
        model_.cancelDelete();
    }
    if (model_.sharedFile()) {
      showExportedFile(*model_.sharedFile(), this);
      model_.shareClosed();
    }
  });
}

}  // namespace vindle::app
