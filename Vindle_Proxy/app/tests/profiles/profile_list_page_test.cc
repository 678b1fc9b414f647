// The profile list's binding: cards painted from the rows model, their
// buttons, keys and menu reaching the right profile, and a change of one
// profile painting that card again alone.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeView>
#include <QMenu>
#include <QMessageBox>
#include <QPaintEvent>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include "app/profiles/profile_list_page.h"
#include "app/profiles/profile_row_delegate.h"
#include "app/servers/qr_share_sheet.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"

namespace {

using namespace vindle::app;

ProfileItem listedProfile(const char* name, bool subscribed) {
  ProfileItem p;
  p.id = QUuid::createUuid();
  p.name = QString::fromUtf8(name);
  p.format = QStringLiteral("Clash YAML");
  p.proxyCount = 3;
  p.updatedAt = QDateTime::currentDateTime().addSecs(-3600);
  if (subscribed) p.sourceURL = QStringLiteral("https://sub.example.net/%1.yaml").arg(p.name);
  return p;
}

struct ListShell {
  vindle::app::testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  vindle::app::testing::FakeProfileService service;
  std::vector<QUuid> opened;
};

// Shown, and the list laid out at its final width and as tall as its rows
// (the page's scroll bar comes or goes once the rows are measured).
bool listPageShown(ProfileListPage& page) {
  page.resize(560, 720);
  page.show();
  if (!QTest::qWaitForWindowExposed(&page)) return false;
  QTreeView* view = page.view();
  return QTest::qWaitFor([view] {
    const int rows = view->model()->rowCount();
    if (rows == 0) return true;
    const QRect last = view->visualRect(view->model()->index(rows - 1, 0));
    return last.width() == view->viewport()->width() && last.bottom() + 1 == view->height();
  });
}

QModelIndex profileRowNamed(QTreeView* view, const QString& name) {
  for (int row = 0; row < view->model()->rowCount(); ++row) {
    const QModelIndex index = view->model()->index(row, 0);
    if (index.data().toString() == name) return index;
  }
  return {};
}

// Where the named control of a row is (viewport coordinates), as the walks
// are told it.
std::optional<QPoint> controlOf(QTreeView* view, const QModelIndex& row, const QString& name) {
  const auto* parts = dynamic_cast<const NamedItemParts*>(view->itemDelegateForIndex(row));
  if (!parts) return std::nullopt;
  const QRect cell = view->visualRect(row);
  for (const auto& part : parts->namedParts(cell, row))
    if (part.name == name) return cell.topLeft() + part.area.center();
  return std::nullopt;
}

class PaintedRects final : public QObject {
 public:
  explicit PaintedRects(QWidget* widget) { widget->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) areas.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
  std::vector<QRect> areas;
};

// Answers the first modal box that comes with Cancel.
void cancelNextBox(QObject* context) {
  auto* timer = new QTimer(context);
  QObject::connect(timer, &QTimer::timeout, timer, [timer] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->reject();
      timer->deleteLater();
    }
  });
  timer->start(10);
}

// An update of one profile starting and ending changes its row and no other:
// the view's model tells that row only (no reset, no new layout, no rows
// coming or going), and only that card is painted again.
TEST(ProfileListWidget, AnUpdateOfOneProfileRepaintsOnlyItsRow) {
  ListShell shell;
  shell.service.items = {listedProfile("Work", true), listedProfile("Home", true), listedProfile("Travel", true)};
  ProfileListPage page(shell.service, shell.toasts, {});
  ASSERT_TRUE(listPageShown(page));
  auto* view = page.findChild<QTreeView*>(QStringLiteral("profileRows"));
  ASSERT_TRUE(view);
  const QModelIndex home = profileRowNamed(view, QStringLiteral("Home"));
  ASSERT_TRUE(home.isValid());
  const QRect row = view->visualRect(home);
  ASSERT_TRUE(view->viewport()->rect().contains(row));
  // The click on the card's update button, the list already holding the
  // focus with that row current; then the update's own course.
  page.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&page));
  view->setFocus();
  view->setCurrentIndex(home);
  ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }));
  const auto update = controlOf(view, home, QStringLiteral("updateProfile.Home"));
  ASSERT_TRUE(update);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *update);
  ASSERT_EQ(shell.service.updated, std::vector<QUuid>{shell.service.items[1].id});
  QCoreApplication::processEvents();
  QAbstractItemModel* model = view->model();
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  QSignalSpy reset(model, &QAbstractItemModel::modelReset);
  QSignalSpy layout(model, &QAbstractItemModel::layoutChanged);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  PaintedRects painted(view->viewport());

  shell.service.updatingIDs.insert(shell.service.items[1].id);
  shell.service.notify();
  EXPECT_EQ(home.data(ProfileRowsModel::accessoryRole).toInt(), int(ProfileCardLook::Accessory::spinner));
  shell.service.updatingIDs.clear();
  shell.service.items[1].updatedAt = QDateTime::currentDateTime();
  shell.service.items[1].proxyCount = 5;
  shell.service.notify();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !painted.areas.empty(); }));
  QCoreApplication::processEvents();

  ASSERT_EQ(changed.count(), 2);  // the update started, it ended
  for (const auto& told : changed) {
    EXPECT_EQ(told[0].value<QModelIndex>(), home);
    EXPECT_EQ(told[1].value<QModelIndex>(), home);
  }
  EXPECT_EQ(reset.count() + layout.count() + inserted.count() + removed.count(), 0);
  for (const QRect& area : painted.areas) EXPECT_TRUE(row.contains(area)) << area.y() << "+" << area.height();
  EXPECT_EQ(home.data(ProfileRowsModel::summaryRole).toString(), ProfileCardLook::summary(shell.service.items[1]));
  EXPECT_EQ(view->visualRect(home), row);
}

// Each control of a card acts on that card's profile alone: the text area
// activates it, the buttons update, open or delete it (deletion asks first).
// A profile without a subscription has no update button; a profile being
// updated takes no second update.
TEST(ProfileListWidget, ACardsControlsActOnItsProfile) {
  struct Case {
    const char* name;
    const char* control;  // prefix of the named part
    bool subscribed;
    bool updating;
    bool offered;
  } cases[] = {
      {"the card's text activates", "activateProfile.", true, false, true},
      {"details open the page", "profileDetails.", true, false, true},
      {"delete asks first", "deleteProfile.", false, false, true},
      {"update fetches it", "updateProfile.", true, false, true},
      {"no update without a subscription", "updateProfile.", false, false, false},
      {"no second update while one runs", "updateProfile.", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ListShell shell;
    shell.service.items = {listedProfile("First", true), listedProfile("Second", c.subscribed)};
    const QUuid second = shell.service.items[1].id;
    if (c.updating) shell.service.updatingIDs.insert(second);
    ProfileListPage page(shell.service, shell.toasts, [&](const QUuid& id) { shell.opened.push_back(id); });
    ASSERT_TRUE(listPageShown(page));
    QTreeView* view = page.view();
    const QModelIndex row = profileRowNamed(view, QStringLiteral("Second"));
    const auto at = controlOf(view, row, QString::fromUtf8(c.control) + QStringLiteral("Second"));
    ASSERT_EQ(at.has_value(), c.offered);
    if (!at) continue;
    const std::string control = c.control;
    if (control == "deleteProfile.") cancelNextBox(&page);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, *at);
    const std::vector<QUuid> expected{second}, none;
    EXPECT_EQ(shell.service.activated, control == "activateProfile." ? expected : none);
    EXPECT_EQ(shell.opened, control == "profileDetails." ? expected : none);
    EXPECT_EQ(shell.service.updated, control == "updateProfile." && !c.updating ? expected : none);
    if (control == "deleteProfile.") {
      ASSERT_TRUE(page.model().deleting());
      EXPECT_EQ(page.model().deleting()->id, second);
      ASSERT_TRUE(QTest::qWaitFor([&] { return !page.model().deleting(); }));
    }
    EXPECT_TRUE(shell.service.removed.empty());
  }
}

// Keys on the list: Return activates the current profile, Delete asks to
// delete it, and the menu key opens its menu.
TEST(ProfileListWidget, KeysActOnTheCurrentProfile) {
  ListShell shell;
  shell.service.items = {listedProfile("First", true), listedProfile("Second", true)};
  ProfileListPage page(shell.service, shell.toasts, {});
  ASSERT_TRUE(listPageShown(page));
  QTreeView* view = page.view();
  view->setFocus();
  view->setCurrentIndex(view->model()->index(0, 0));
  QTest::keyClick(view, Qt::Key_Down);
  ASSERT_EQ(view->currentIndex().row(), 1);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(shell.service.activated, std::vector<QUuid>{shell.service.items[1].id});
  cancelNextBox(&page);
  QTest::keyClick(view, Qt::Key_Delete);
  ASSERT_TRUE(page.model().deleting());
  EXPECT_EQ(page.model().deleting()->id, shell.service.items[1].id);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !page.model().deleting(); }));
  EXPECT_TRUE(shell.service.removed.empty());
  emit view->customContextMenuRequested(QPoint(-1, -1));
  auto* menu = page.findChild<QMenu*>(QStringLiteral("profileMenu"));
  ASSERT_TRUE(menu);
  EXPECT_TRUE(menu->findChild<QAction*>(QStringLiteral("showProfileQR")));
  menu->close();
}

// A subscription's card offers its URL as a QR code; a profile without one
// does not.
TEST(QrShareSheet, SubscriptionCardMenuOffersIt) {
  for (bool subscribed : {true, false}) {
    SCOPED_TRACE(subscribed ? "subscribed" : "local file");
    ListShell shell;
    ProfileItem item;
    item.id = QUuid::createUuid();
    item.name = QStringLiteral("Provider");
    if (subscribed) item.sourceURL = QStringLiteral("https://sub.example.com/api?token=abc");
    shell.service.items = {item};
    ProfileListPage page(shell.service, shell.toasts, {});
    ASSERT_TRUE(listPageShown(page));
    QTreeView* view = page.view();
    emit view->customContextMenuRequested(view->visualRect(view->model()->index(0, 0)).center());
    auto* menu = page.findChild<QMenu*>(QStringLiteral("profileMenu"));
    ASSERT_TRUE(menu);
    auto* action = menu->findChild<QAction*>(QStringLiteral("showProfileQR"));
    EXPECT_EQ(action != nullptr, subscribed);
    if (action) action->trigger();
    menu->close();
    EXPECT_EQ(page.findChild<QrShareSheet*>(QStringLiteral("profileQRSheet")) != nullptr, subscribed);
  }
}

}  // namespace
