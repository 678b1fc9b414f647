#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/routing/routing_pages.h"
#include "app/shell/rows.h"

namespace vindle::app {

QLabel* styledLabel(const QString& value, TextStyle style, const QColor& colour, QWidget* parent) {
  auto* l = new QLabel(value, parent);
  l->setFont(typography(style));
  setTextColour(l, colour);
  return l;
}

QToolButton* iconButton(const QString& symbol, const QString& name, const QColor& colour, QWidget* parent) {
  QToolButton* b = symbolButton(QString(), symbol, colour, 16, parent);
  b->setAccessibleName(name);
  b->setToolTip(name);
  return b;
}

SheetBar addSheetBar(QDialog* sheet, QVBoxLayout* column) {
  auto* divider = new QFrame(sheet);
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(20, 12, 20, 12);
  bar->setSpacing(12);
  bar->addStretch(1);
  SheetBar out;
  out.cancel = new QPushButton(QObject::tr("Cancel"), sheet);
  out.cancel->setObjectName(QStringLiteral("cancel"));
  out.cancel->setAutoDefault(false);
  out.save = new QPushButton(QObject::tr("Save"), sheet);
  out.save->setObjectName(QStringLiteral("save"));
  out.save->setDefault(true);
  QObject::connect(out.cancel, &QPushButton::clicked, sheet, &QDialog::reject);
  bar->addWidget(out.cancel);
  bar->addWidget(out.save);
  column->addLayout(bar);
  return out;
}

QLabel* problemLabel(QWidget* parent) {
  auto* l = styledLabel(QString(), TextStyle::caption, palette::danger(), parent);
  l->setObjectName(QStringLiteral("problem"));
  l->setWordWrap(true);
  l->hide();
  return l;
}

void showProblem(QLabel* label, const std::optional<QString>& problem) {
  label->setText(problem.value_or(QString()));
  label->setVisible(problem.has_value());
}

SectionEditors builtSectionEditors(ScriptLister scripts, DecryptionEditorMaker decryption) {
  using S = ConfigDetailModel::Section;
  SectionEditors editors;
  const bool decrypts = static_cast<bool>(decryption);
  editors.has = [decrypts](S section) { return section != S::httpsDecryption || decrypts; };
  editors.make = [scripts, decryption](S section, ConfigDetailModel& model) -> QWidget* {
    switch (section) {
      case S::general: return makeGeneralSettingsPage(model.binding(&AppConfiguration::general), nullptr);
      case S::rules: return makeRuleEditorPage(model.binding(&AppConfiguration::rules), nullptr);
      case S::hosts: return makeHostsEditorPage(model.binding(&AppConfiguration::hosts), nullptr);
      case S::urlRewrites: return makeURLRewriteEditorPage(model.binding(&AppConfiguration::urlRewrites), nullptr);
      case S::filters: return makeFilterEditorPage(model.binding(&AppConfiguration::filters), scripts, nullptr);
      case S::httpsDecryption:
        return decryption ? decryption(model.binding(&AppConfiguration::httpsDecryption)) : nullptr;
    }
    return nullptr;
  };
  return editors;
}

QWidget* makeRuleEditorPage(SectionBinding<std::vector<RoutingRule>> rules, QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* layout = bareColumn(holder);
  auto* model = new RuleEditorModel(rules, holder);
  auto openForm = [holder, model, rules](std::optional<int> index) {
    RuleFormModel form(rules, index);
    RuleFormDialog dialog(form, holder);
    if (dialog.exec() == QDialog::Accepted) model->rulesWritten();
  };
  layout->addWidget(new RuleEditorPage(*model, openForm, holder));
  return holder;
}

}  // namespace vindle::app
