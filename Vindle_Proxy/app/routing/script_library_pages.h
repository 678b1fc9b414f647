#pragma once

// The script library: the list of the person's scripts (new, import, open,
// delete) and the editor of one script, shown in the list's place until it
// is saved or cancelled; the editor also runs the text in the sandboxed
// worker.

#include <QWidget>

#include "app/platform/file_dialogs.h"
#include "app_models/routing/script_library_model.h"

class QLineEdit;
class QStackedWidget;
class QPlainTextEdit;
class QPushButton;
class QLabel;
class QVBoxLayout;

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

class ScriptLibraryPage final : public QWidget {
  Q_OBJECT
 public:
  // `runs` may be null (no Run button).
  // `dialogs`: where the import dialog starts and what it remembers.
  ScriptLibraryPage(ScriptFiles& files, ScriptRuns* runs, QWidget* parent = nullptr, FileDialogs dialogs = FileDialogs());
  ScriptListModel& model() { return model_; }
  // Pushes the editor of a new script, or of the named one.
  ScriptEditorPage* openNew();
  ScriptEditorPage* open(const QString& name);

 private:
  void rebuild();
  ScriptEditorPage* push(ScriptEditorModel* editor);

  ScriptListModel model_;
  ScriptRuns* runs_;
  FileDialogs dialogs_;
  QStackedWidget* stack_;  // the list, and over it the editor while one is open
  QVBoxLayout* rows_;
};

}  // namespace vindle::app
