#pragma once

// The "Language" page: a list of the interface languages, each with its own
// name (and its English name under it), the check mark on the one in force.
// A click chooses that language; the interface switches at once.

#include <QWidget>

#include <memory>

#include "app_models/settings/language_picker_model.h"

class QVBoxLayout;

namespace vindle::app {

class LanguagePage final : public QWidget {
  Q_OBJECT
 public:
  explicit LanguagePage(std::unique_ptr<LanguagePickerModel> model, QWidget* parent = nullptr);
  LanguagePickerModel& model() { return *model_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void rebuild();

  std::unique_ptr<LanguagePickerModel> model_;
  QVBoxLayout* rows_;
};

}  // namespace vindle::app
