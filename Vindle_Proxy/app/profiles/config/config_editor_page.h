#pragma once

#include <QWidget>

#include "app/profiles/config/section_editors.h"
#include "app_models/profiles/config_editor_model.h"

class QVBoxLayout;

namespace vindle::app {
class NavigationStack;
}

namespace vindle::app {

// The detail screen. It pushes a section's editor and stores the working copy
// when the user comes back from it.
class ConfigEditorPage final : public QWidget {
  Q_OBJECT
 public:
  ConfigEditorPage(ConfigDetailModel& model, SectionEditors editors, QWidget* parent = nullptr);
  ~ConfigEditorPage() override;

  // Pushes the editor of one section, as its row does.
  void openSection(ConfigDetailModel::Section section);
  NavigationStack* stack() const { return stack_; }

 private:
  void rebuild();
  void onStackChanged(int index);
  ConfigDetailModel& model_;
  SectionEditors editors_;
  NavigationStack* stack_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  bool editorOpen_ = false;
};

}  // namespace vindle::app
