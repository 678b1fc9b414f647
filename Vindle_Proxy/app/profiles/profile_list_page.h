#pragma once

// The profile list: one card per stored profile, painted from the rows model
// in a list as tall as its rows (the page scrolls), and the footer below.

#include <QWidget>

#include <functional>

#include "app/platform/file_dialogs.h"
#include "app_models/profiles/profile_list_model.h"
#include "app_models/profiles/profile_rows_model.h"

class QTreeView;
class QMenu;
class QScrollArea;
class QSortFilterProxyModel;
class QVBoxLayout;

namespace vindle::app {

class EmptyStateView;
class ProfileRowDelegate;

// Opens the page of one profile (pushed by whoever shows the list).
using ProfileOpener = std::function<void(const QUuid& id)>;

class ProfileListPage final : public QWidget {
  Q_OBJECT
 public:
  // `files`: the import sheet's file dialogs.
  ProfileListPage(ProfileService& service, ToastCenter& toasts, ProfileOpener openDetail, QWidget* parent = nullptr,
                  FileDialogs files = FileDialogs());
  ProfileListModel& model() { return model_; }
  ProfileRowsModel& rows() { return rows_; }
  QTreeView* view() const { return view_; }
  void openImport();
  QSize sizeHint() const override { return {560, 680}; }
  // The context items of a profile's card: rename, export, duplicate, and
  // the subscription's URL as a QR code.
  QMenu* makeRowMenu(const ProfileItem& profile, QWidget* parent);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void buildList();
  void onListChanged();
  void onRowClicked(const QModelIndex& row, int control);
  void showMenu(const QPoint& position);
  const ProfileItem* profileAt(const QModelIndex& row) const;
  void presentDialogs();

  ProfileListModel model_;
  ProfileRowsModel rows_;
  ProfileService& service_;
  ToastCenter& toasts_;
  FileDialogs files_;
  ProfileOpener openDetail_;
  QSortFilterProxyModel* filter_ = nullptr;
  ProfileRowDelegate* delegate_ = nullptr;
  QTreeView* view_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  EmptyStateView* empty_ = nullptr;
  QWidget* footer_ = nullptr;
  QWidget* refreshAll_ = nullptr;
};

}  // namespace vindle::app
