#pragma once

// The profile list with its cards, and the page of one profile.

#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>

#include "app_models/profiles/profile_detail_model.h"
#include "app_models/profiles/profile_list_model.h"

class QVBoxLayout;

namespace vindle::app {

// Opens the page of one profile (pushed by whoever shows the list).
using ProfileOpener = std::function<void(const QUuid& id)>;

// One profile: the status symbol and text block (the area that activates
// it), and its update, details and delete buttons.
class ProfileCard final : public QFrame {
  Q_OBJECT
 public:
  ProfileCard(const ProfileItem& profile, bool isUpdating, QWidget* parent = nullptr);
  bool isActive() const { return active_; }

 signals:
  void activateRequested();
  void refreshRequested();
  void detailsRequested();
  void deleteRequested();
  void renameRequested();
  void exportRequested();
  void duplicateRequested();
  void showQRRequested();  // the subscription's URL as a QR code

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  bool active_;
  bool subscribed_ = false;  // it has a subscription URL
};

// Shows where an exported profile file was written.
void showExportedFile(const QString& path, QWidget* parent);

class ProfileListPage final : public QWidget {
  Q_OBJECT
 public:
  ProfileListPage(ProfileService& service, ToastCenter& toasts, ProfileOpener openDetail, QWidget* parent = nullptr);
  ProfileListModel& model() { return model_; }
  void openImport();
  QSize sizeHint() const override { return {560, 680}; }

 private:
  void rebuild();
  void presentDialogs();

  ProfileListModel model_;
  ProfileService& service_;
  ToastCenter& toasts_;
  ProfileOpener openDetail_;
  QVBoxLayout* column_;
  QWidget* refreshAll_;
};

class ProfileDetailPage final : public QWidget {
  Q_OBJECT
 public:
  ProfileDetailPage(QUuid profileID, ProfileService& service, ToastCenter& toasts, QWidget* parent = nullptr);
  ProfileDetailModel& model() { return model_; }
  QSize sizeHint() const override { return {560, 760}; }
  // Makes the "Providers" row lead to the profile's remote resources.
  void setProvidersLink(std::function<void(const QUuid& profile)> open);

 private:
  void rebuild();

  ProfileDetailModel model_;
  ProfileService& service_;
  ToastCenter& toasts_;
  QVBoxLayout* column_;
  std::function<void(const QUuid&)> openProviders_;
};

}  // namespace vindle::app
