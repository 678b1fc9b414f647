#pragma once

// Usage over a chosen window: totals, speeds and the busiest services.

#include <memory>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/data_log_models.h"

namespace vindle::app {

class DataInsightsPage final : public SectionedPage {
  Q_OBJECT
 public:
  DataInsightsPage(std::unique_ptr<DataInsightsModel> model, QWidget* parent = nullptr);
  DataInsightsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<DataInsightsModel> model_;
  QWidget* picker_;
};

}  // namespace vindle::app
