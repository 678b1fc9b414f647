#pragma once

#include <memory>

#include "app/inspection/log_table_page.h"
#include "app_models/inspection/http_inspector_model.h"

class QLabel;

namespace vindle::app {

// The newest captured HTTP exchanges, searchable by URL, sortable by
// method, status, URL and time; a row opens its exchange sheet.
class HttpInspectorPage final : public LogTablePage {
  Q_OBJECT
 public:
  explicit HttpInspectorPage(std::unique_ptr<HttpInspectorModel> model, QWidget* parent = nullptr);
  HttpInspectorModel& model() { return *model_; }

 private:
  void onChanged();
  void onDetailChanged();
  void confirmClear();

  std::unique_ptr<HttpInspectorModel> model_;
  QLabel* emptyMessage_;  // the empty state
};

}  // namespace vindle::app
