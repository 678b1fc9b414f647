#pragma once

// Bandwidth over time and the recent connections of the shared log.

#include <memory>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/data_log_models.h"

namespace vindle::app {

class StatisticsPage final : public SectionedPage {
  Q_OBJECT
 public:
  StatisticsPage(std::unique_ptr<StatisticsModel> model, QWidget* parent = nullptr);
  StatisticsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<StatisticsModel> model_;
};

}  // namespace vindle::app
