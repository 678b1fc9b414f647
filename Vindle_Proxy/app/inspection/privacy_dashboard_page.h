#pragma once

// What the tunnel saw of trackers and exposed connections, and the way to
// reset it.

#include <memory>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/traffic_activity_models.h"

namespace vindle::app {

class PrivacyDashboardPage final : public SectionedPage {
  Q_OBJECT
 public:
  explicit PrivacyDashboardPage(std::unique_ptr<PrivacyDashboardModel> model, QWidget* parent = nullptr);
  PrivacyDashboardModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<PrivacyDashboardModel> model_;
};

}  // namespace vindle::app
