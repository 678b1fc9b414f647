#include "app/routing/rule_sets/override_modules_page.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app/routing/rule_sets/elided_label.h"
#include "app/routing/rule_sets/rule_set_rows.h"

namespace vindle::app {

OverrideModulesPage::OverrideModulesPage(OverrideModulesModel& model, QWidget* parent, FileDialogs dialogs)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
  setObjectName(QStringLiteral("overrideModulesPage"));
  setWindowTitle(tr("Modules"));
  setMinimumSize(420, 420);
  QVBoxLayout* column = scrolledColumn(this, spacing::m);
  QWidget* content = column->parentWidget();
  QWidget* box = rule_sets::rowsBox(content);
  struct Action {
    const char* id;
    QString title, symbol, subtitle;
    std::function<void()> run;
  };
  const Action actions[] = {
      {"importModuleFile", tr("Import from File"), QStringLiteral("folder"), tr("Open a .stoverride module"),
       [this] {
         const QString path =
             dialogs_.openFile(this, tr("Import from File"), tr("Modules (*.stoverride *.yaml *.yml *.txt);;All files (*)"));
         if (!path.isEmpty()) model_.importFile(path);
       }},
      {"importModuleURL", tr("Import from URL"), QStringLiteral("link"), tr("Fetch a module from the web"),
       [this] { openUrlPrompt(); }},
      {"pasteModule", tr("Paste Module"), QStringLiteral("doc.on.clipboard"), tr("Paste module text directly"),
       [this] { openPasteSheet(); }},
  };
  for (const auto& a : actions) {
    auto* row = new ClickableSurface(a.run, {}, box);
    row->setObjectName(QLatin1String(a.id));
    row->setCursor(Qt::PointingHandCursor);
    auto* line = bareLine(row);
    line->addWidget(rule_sets::symbolLabel(a.symbol, palette::brandPrimary(currentScheme()), 20, row), 0, Qt::AlignTop);
    line->addWidget(rule_sets::stacked({plainLabel(a.title, TextStyle::body, palette::textPrimary(currentScheme())),
                             plainLabel(a.subtitle, TextStyle::caption, rule_sets::secondary())},
                            2, row),
                    1);
    line->addWidget(rule_sets::symbolLabel(QStringLiteral("chevron.right"), rule_sets::tertiary(), 14, row));
    rule_sets::addRow(box, row);
  }
  column->addWidget(rule_sets::section(tr("Add a Module"), box,
                            tr("Modules are YAML files that add HTTPS decryption hosts, URL rewrites and JavaScript "
                               "hooks. Vindle Proxy reads the same .stoverride format used by Stash, so modules "
                               "published for it work here. Modules are fetched over https only."),
                            content));
  column->addWidget(sectionCaption(tr("Before You Import"), content));
  column->addWidget(rule_sets::wrapped(tr("A module can decrypt HTTPS for the hosts it lists and run JavaScript against that "
                               "traffic. Only import modules from a source you trust. You see the hosts and each "
                               "script's size and SHA-256 before anything changes."),
                            TextStyle::caption, rule_sets::secondary(), content));
  fetching_ = rule_sets::wrapped(tr("Reading the module and downloading its scripts…"), TextStyle::caption, rule_sets::secondary(), content);
  fetching_->setObjectName(QStringLiteral("moduleFetching"));
  column->addWidget(fetching_);
  column->addStretch(1);
  followModel(this, model_, &OverrideModulesPage::onChanged);
}

void OverrideModulesPage::openUrlPrompt() {
  auto* prompt = new QInputDialog(this);
  prompt->setObjectName(QStringLiteral("moduleUrlPrompt"));
  prompt->setAttribute(Qt::WA_DeleteOnClose);
  prompt->setWindowTitle(tr("Import from URL"));
  prompt->setLabelText(tr("Module address (https)"));
  prompt->setOkButtonText(tr("Fetch"));
  prompt->setTextValue(QString());
  if (auto* field = prompt->findChild<QLineEdit*>()) field->setPlaceholderText(QStringLiteral("https://example.com/module.stoverride"));
  connect(prompt, &QInputDialog::textValueSelected, &model_, &OverrideModulesModel::fetch);
  prompt->open();
}

void OverrideModulesPage::openPasteSheet() {
  pasted_.clear();
  auto* sheet = closingSheet(this, tr("Paste Module"), QStringLiteral("modulePasteSheet"));
  sheet->resize(520, 420);
  auto* column = new QVBoxLayout(sheet);
  auto* editor = new QPlainTextEdit(sheet);
  editor->setFont(typography(TextStyle::captionMono));
  column->addWidget(editor, 1);
  auto* buttons = new QDialogButtonBox(sheet);
  buttons->addButton(QDialogButtonBox::Cancel);
  auto* parse = buttons->addButton(tr("Parse"), QDialogButtonBox::AcceptRole);
  parse->setEnabled(false);
  column->addWidget(buttons);
  connect(editor, &QPlainTextEdit::textChanged, sheet, [this, editor, parse] {
    pasted_ = editor->toPlainText();
    parse->setEnabled(OverrideModulesModel::canParse(pasted_));
  });
  connect(buttons, &QDialogButtonBox::rejected, sheet, &QDialog::reject);
  connect(buttons, &QDialogButtonBox::accepted, sheet, [this, sheet] {
    sheet->accept();
    model_.parse(pasted_);
  });
  sheet->open();
}

void OverrideModulesPage::onChanged() {
  fetching_->setVisible(model_.isFetching());
  if (model_.pending() && !preview_) {
    preview_ = new ConsentDialog(*model_.pending(), model_.previewTitle(), tr("Import"), this);
    rule_sets::openForAnswer(preview_, this, [this] { model_.install(); }, [this] { model_.cancel(); });
  }
  if (model_.errorMessage() && !alert_) {
    alert_ = rule_sets::openPlainAlert(QMessageBox::Warning, tr("Could Not Import"), *model_.errorMessage(),
                            QStringLiteral("moduleAlert"), this, &model_, [this] { model_.clearError(); });
  }
}

}  // namespace vindle::app
