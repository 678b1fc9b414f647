#pragma once

#include <QDialog>
#include <QWidget>

#include <functional>
#include <optional>

#include "app_models/profiles/config_editor_model.h"
#include "app_models/profiles/config_section_models.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace vindle::app {

class RuleEditorPage final : public QWidget {
  Q_OBJECT
 public:
  // `openForm` presents the rule form for an index (none: add).
  RuleEditorPage(RuleEditorModel& model, std::function<void(std::optional<int>)> openForm,
                 QWidget* parent = nullptr);

 private:
  void rebuild();
  void addRow(const RuleListRow& r, int shownPosition, bool movable, int count);
  void addPaging();
  RuleEditorModel& model_;
  std::function<void(std::optional<int>)> openForm_;
  int appendFrom_ = -1;  // set while "Show more" adds a page
  QWidget* paging_ = nullptr;
  QWidget* filters_ = nullptr;
  QLabel* header_ = nullptr;
  QLineEdit* search_ = nullptr;
  QComboBox* category_ = nullptr;
  QComboBox* policy_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QLabel* footer_ = nullptr;
};

}  // namespace vindle::app
