#pragma once

#include <memory>

#include "app/inspection/log_table_page.h"
#include "app_models/inspection/traffic_activity_models.h"

namespace vindle::app {

// The newest finished connections, searchable by domain, policy and status,
// sortable by every column but Data; a row opens its connection sheet.
class NetworkActivityPage final : public LogTablePage {
  Q_OBJECT
 public:
  explicit NetworkActivityPage(std::unique_ptr<NetworkActivityModel> model, QWidget* parent = nullptr);
  NetworkActivityModel& model() { return *model_; }

 private:
  void onChanged();
  void onDetailChanged();

  std::unique_ptr<NetworkActivityModel> model_;
};

}  // namespace vindle::app
