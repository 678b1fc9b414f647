#pragma once

// The page of one profile: its overview, contents, subscription and advanced
// sections, and its deletion.

#include <QWidget>

#include <functional>

#include "app_models/profiles/profile_detail_model.h"

class QVBoxLayout;

namespace vindle::app {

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
  // A card under `header` in the column; gives the card's own column.
  QVBoxLayout* addSection(const QString& header);
  void addOverview(const ProfileItem& p);
  void addContents(const ProfileItem& p);
  void addSubscription(const ProfileItem& p);
  void addAutoUpdate(QVBoxLayout* body);
  void addAdvanced(const ProfileItem& p);
  void addDeletion();

  ProfileDetailModel model_;
  ProfileService& service_;
  ToastCenter& toasts_;
  QVBoxLayout* column_;
  std::function<void(const QUuid&)> openProviders_;
};

}  // namespace vindle::app
