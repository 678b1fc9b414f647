#pragma once

// The script library: the list of the person's scripts (new, import, open,
// delete), with the editor of one pushed over it.

#include <QWidget>

#include "app/platform/file_dialogs.h"
#include "app_models/routing/script_library_model.h"

class QStackedWidget;
class QVBoxLayout;

namespace vindle::app {

class ScriptEditorPage;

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
