#pragma once

// The configuration editor's screens: the detail screen of one entry (its
// sections with counts, the rule test, use and delete) with the section
// editors it pushes, the rule list, and the rule form and rule test sheets.
// Each binds a model of app_models; nothing here stores anything.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/shell/design_tokens.h"
#include "app_models/profiles/config_editor_model.h"
#include "app_models/profiles/config_section_models.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QColor;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace vindle::app {

class NavigationStack;

// A label in a text style and colour of the scheme in force.
QLabel* styledLabel(const QString& value, TextStyle style, const QColor& colour, QWidget* parent = nullptr);
// A flat symbol button named for assistive technology.
QToolButton* iconButton(const QString& symbol, const QString& name, const QColor& colour, QWidget* parent);

// The cancel/save bar every add and edit sheet ends with: "Cancel" answers
// Escape, "Save" Return and is drawn prominent.
struct SheetBar {
  QPushButton* cancel = nullptr;
  QPushButton* save = nullptr;
};
SheetBar addSheetBar(QDialog* sheet, QVBoxLayout* column);
// A red line under a form naming why it cannot be saved; hidden when empty.
QLabel* problemLabel(QWidget* parent);
void showProblem(QLabel* label, const std::optional<QString>& problem);

class RuleFormDialog final : public QDialog {
  Q_OBJECT
 public:
  RuleFormDialog(RuleFormModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RuleFormModel& model_;
  QComboBox* type_ = nullptr;
  QLabel* readOnly_ = nullptr;
  QLineEdit* value_ = nullptr;
  QLabel* hint_ = nullptr;
  QComboBox* policy_ = nullptr;
  QWidget* noResolve_ = nullptr;
  QLabel* problem_ = nullptr;
  QPushButton* save_ = nullptr;
};

class RuleTestDialog final : public QDialog {
  Q_OBJECT
 public:
  RuleTestDialog(RuleTestModel& model, QWidget* parent = nullptr);

 private:
  void onChanged();
  RuleTestModel& model_;
  QWidget* resultBox_ = nullptr;
  QLabel* result_ = nullptr;
  QLabel* matched_ = nullptr;
};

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

// The editor pages of the detail screen's sections: whether one is built (a
// section without one has no row) and a new one bound into the working copy.
struct SectionEditors {
  std::function<bool(ConfigDetailModel::Section)> has;
  std::function<QWidget*(ConfigDetailModel::Section, ConfigDetailModel&)> make;
};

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

// The detail screen's section editors; script rules take their files from
// `scripts` (the script library).
// `decryption` makes the HTTPS decryption editor over the entry's section
// (its services live with the program's; without it that row stays hidden).
using DecryptionEditorMaker = std::function<QWidget*(SectionBinding<HTTPSDecryption>)>;
SectionEditors builtSectionEditors(ScriptLister scripts, DecryptionEditorMaker decryption = {});
// The rule list over a binding, with its form sheets.
QWidget* makeRuleEditorPage(SectionBinding<std::vector<RoutingRule>> rules, QWidget* parent);

}  // namespace vindle::app
