#pragma once

// The configuration editor's screens (the detail screen of one entry with
// the section editors it pushes, the rule list, the rule form and rule test
// sheets, each in its own files) and the pieces they share. Each binds a
// model of app_models; nothing here stores anything.

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app/shell/design_tokens.h"
#include "app_models/profiles/config_editor_model.h"
#include "app_models/profiles/config_section_models.h"
#include "app/profiles/config/config_editor_page.h"
#include "app/profiles/config/rule_editor_page.h"
#include "app/profiles/config/rule_form_dialog.h"
#include "app/profiles/config/rule_test_dialog.h"
#include "app/profiles/config/section_editors.h"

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


// The detail screen's section editors; script rules take their files from
// `scripts` (the script library).
// `decryption` makes the HTTPS decryption editor over the entry's section
// (its services live with the program's; without it that row stays hidden).
using DecryptionEditorMaker = std::function<QWidget*(SectionBinding<HTTPSDecryption>)>;
SectionEditors builtSectionEditors(ScriptLister scripts, DecryptionEditorMaker decryption = {});
// The rule list over a binding, with its form sheets.
QWidget* makeRuleEditorPage(SectionBinding<std::vector<RoutingRule>> rules, QWidget* parent);

}  // namespace vindle::app
