#pragma once

// The editor of one script of the library, shown in the list's place until
// it is saved or cancelled; it also runs the text in the sandboxed worker.

#include <QWidget>

#include "app_models/routing/script_library_model.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace vindle::app {

class ScriptEditorPage final : public QWidget {
  Q_OBJECT
 public:
  // Takes `model` as a child.
  explicit ScriptEditorPage(ScriptEditorModel* model, QWidget* parent = nullptr);
  ScriptEditorModel& model() { return *model_; }

 signals:
  void closed();  // saved, or left with "Cancel"

 private:
  void onChanged();

  ScriptEditorModel* model_;
  QLineEdit* name_;
  QPlainTextEdit* code_;
  QPushButton* save_;
  QPushButton* run_;
  QLabel* status_;
  QPlainTextEdit* output_;
};

}  // namespace vindle::app
