#pragma once

#include <QDialog>
#include <QPointer>

#include <memory>

#include "app/shell/sectioned_page.h"
#include "app_models/inspection/data_log_models.h"

class QLabel;
class QLineEdit;

namespace vindle::app {

class FittedListView;

// Connections ("Proxy") or DNS queries ("DNS") with a domain search, one
// list on a card; a click on a connection opens its detail.
class LogCategoryPage final : public SectionedPage {
  Q_OBJECT
 public:
  LogCategoryPage(std::unique_ptr<LoggingCategoryModel> model, QWidget* parent = nullptr);
  LoggingCategoryModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void onChanged();

  std::unique_ptr<LoggingCategoryModel> model_;
  QLineEdit* search_;
  FittedListView* list_ = nullptr;
  QLabel* empty_ = nullptr;
  QPointer<QDialog> detail_;
};

}  // namespace vindle::app
