#pragma once

// The DNS page of one profile: the dns section of its stored document,
// read-only, read again each time the page is shown.

#include <QUuid>
#include <QWidget>

#include "app_models/profiles/profile_dns_model.h"

class QVBoxLayout;

namespace vindle::app {

class ProfileDnsPage final : public QWidget {
  Q_OBJECT
 public:
  ProfileDnsPage(QUuid profileID, ProfileService& service, QWidget* parent = nullptr);
  const ProfileDnsModel& model() const { return model_; }
  QSize sizeHint() const override { return {520, 640}; }

 private:
  void rebuild();

  ProfileDnsModel model_;
  QVBoxLayout* column_;
};

}  // namespace vindle::app
