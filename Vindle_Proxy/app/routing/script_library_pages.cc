#include "app/routing/script_library_pages.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextCharFormat>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/platform/file_dialogs.h"
#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* styled(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  setTextColour(label, palette::textPrimary(currentScheme()));
  return label;
}

// One script: its name over its size and date; a click opens it.
QWidget* scriptRow(const ScriptEntry& entry, std::function<void()> open, std::function<void()> remove,
                   QWidget* parent) {
  auto* row = new ClickableSurface(std::move(open), {}, parent);
  row->setObjectName(QStringLiteral("scriptRow"));
  row->setAccessibleName(entry.name);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(12, 8, 8, 8);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  texts->addWidget(styled(entry.name, TextStyle::headline, row));
  texts->addWidget(secondaryText(scriptRowDetail(entry), row));
  line->addLayout(texts, 1);
  auto* trash =
      symbolButton(QStringLiteral("deleteScript"), QStringLiteral("trash"), palette::systemRed(currentScheme()), 16, row);
  trash->setToolTip(QWidget::tr("Delete"));
  trash->setAccessibleName(QWidget::tr("Delete %1").arg(entry.name));
  QObject::connect(trash, &QToolButton::clicked, row, std::move(remove));
  line->addWidget(trash);
  return row;
}

}  // namespace

// -- editor -------------------------------------------------------------------

ScriptEditorPage::ScriptEditorPage(ScriptEditorModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("scriptEditorPage"));
  model_->setParent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);
  auto* title = styled(model_->title(), TextStyle::title, this);
  title->setObjectName(QStringLiteral("scriptEditorTitle"));
  column->addWidget(title);

  column->addWidget(secondaryText(tr("File Name"), this, TextStyle::subheadline));
  name_ = new QLineEdit(model_->fileName(), this);
  name_->setObjectName(QStringLiteral("scriptFileName"));
  name_->setPlaceholderText(QStringLiteral("name.js"));
  name_->setEnabled(model_->nameEditable());
  connect(name_, &QLineEdit::textEdited, model_, &ScriptEditorModel::setFileName);
  column->addWidget(name_);

  column->addWidget(secondaryText(tr("JavaScript"), this, TextStyle::subheadline));
  code_ = new QPlainTextEdit(model_->contents(), this);
  code_->setObjectName(QStringLiteral("scriptCode"));
  code_->setFont(monospaceFont(textPixelSize(TextStyle::callout)));
  code_->setMinimumHeight(320);
  code_->setLineWrapMode(QPlainTextEdit::NoWrap);
  connect(code_, &QPlainTextEdit::textChanged, this, [this] { model_->setContents(code_->toPlainText()); });
  column->addWidget(code_, 1);

  auto* actions = new QHBoxLayout;
  status_ = secondaryText(QString(), this, TextStyle::caption);
  status_->setObjectName(QStringLiteral("scriptRunStatus"));
  actions->addWidget(status_, 1);
  run_ = new QPushButton(tr("Run"), this);
  run_->setObjectName(QStringLiteral("runScript"));
  run_->setToolTip(tr("Runs the text above on a sample request in the sandbox"));
  run_->setVisible(model_->canRun());
  connect(run_, &QPushButton::clicked, model_, &ScriptEditorModel::run);
  actions->addWidget(run_);
  auto* cancel = new QPushButton(tr("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancelScript"));
  connect(cancel, &QPushButton::clicked, this, &ScriptEditorPage::closed);
  actions->addWidget(cancel);
  save_ = new QPushButton(tr("Save"), this);
  save_->setObjectName(QStringLiteral("saveScript"));
  save_->setDefault(true);
  connect(save_, &QPushButton::clicked, model_, &ScriptEditorModel::save);
  actions->addWidget(save_);
  column->addLayout(actions);

  output_ = new QPlainTextEdit(this);
  output_->setObjectName(QStringLiteral("scriptOutput"));
  output_->setReadOnly(true);
  output_->setFont(monospaceFont(textPixelSize(TextStyle::callout)));
  output_->setMaximumHeight(180);
  output_->hide();
  column->addWidget(output_);

  connect(model_, &ScriptEditorModel::changed, this, &ScriptEditorPage::onChanged);
  connect(model_, &ScriptEditorModel::closeRequested, this, &ScriptEditorPage::closed);
  onChanged();
}

void ScriptEditorPage::onChanged() {
  save_->setEnabled(model_->canSave());
  run_->setEnabled(model_->canRun());
  const auto state = model_->runState();
  status_->setText(model_->runStatus());
  const QColor colour =
      model_->runWentWrong() ? palette::systemRed(currentScheme()) : palette::textSecondary(currentScheme());
  status_->setStyleSheet(QStringLiteral("color:%1;").arg(colour.name(QColor::HexArgb)));
  const bool shown = state != ScriptEditorModel::RunState::idle && state != ScriptEditorModel::RunState::running;
  output_->setVisible(shown);
  if (!shown) return;
  output_->clear();
  QTextCharFormat normal;
  normal.setForeground(palette::textPrimary(currentScheme()));
  QTextCharFormat error;
  error.setForeground(palette::systemRed(currentScheme()));
  QTextCursor cursor(output_->document());
  for (const auto& line : model_->output()) cursor.insertText(line.text + QLatin1Char('\n'), line.error ? error : normal);
  if (!model_->outcome().isEmpty()) cursor.insertText(model_->outcome(), normal);
}

// -- list ---------------------------------------------------------------------

ScriptLibraryPage::ScriptLibraryPage(ScriptFiles& files, ScriptRuns* runs, QWidget* parent, FileDialogs dialogs)
    : QWidget(parent), model_(files), runs_(runs), dialogs_(dialogs) {
  setObjectName(QStringLiteral("scriptLibraryPage"));
  auto* outer = bareColumn(this);
  auto* root = new QWidget;
  auto* rootColumn = new QVBoxLayout(root);
  rootColumn->setContentsMargins(16, 12, 16, 0);
  auto* bar = new QHBoxLayout;
  bar->addWidget(styled(tr("Script Library"), TextStyle::title, root), 1);
  auto* add =
      symbolButton(QStringLiteral("addScript"), QStringLiteral("plus"), palette::brandPrimary(currentScheme()), 20, root);
  add->setAccessibleName(tr("Add Script"));
  add->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(add);
  menu->addAction(symbolIcon(QStringLiteral("doc.badge.plus"), palette::textPrimary(currentScheme()), 16),
                  tr("New Script"), this, [this] { openNew(); });
  menu->addAction(symbolIcon(QStringLiteral("square.and.arrow.down"), palette::textPrimary(currentScheme()), 16),
                  tr("Import .js"), this, [this] {
                    const QString path =
                        dialogs_.openFile(this, tr("Import .js"), tr("Scripts (*.js *.txt);;All files (*)"));
                    if (!path.isEmpty()) model_.importFile(path);
                  });
  add->setMenu(menu);
  bar->addWidget(add);
  rootColumn->addLayout(bar);
  auto* list = new QWidget(root);
  rows_ = new QVBoxLayout(list);
  rows_->setContentsMargins(0, 8, 0, 0);
  rows_->setSpacing(2);
  rootColumn->addWidget(list);
  rootColumn->addStretch(1);
  stack_ = pageStack(this, outer, root);
  connect(&model_, &ScriptListModel::changed, this, &ScriptLibraryPage::rebuild);
  model_.reload();
}

void ScriptLibraryPage::rebuild() {
  clearLayout(rows_);
  auto* holder = rows_->parentWidget();
  if (model_.scripts().empty()) {
    auto* empty = secondaryText(model_.emptyText(), holder, TextStyle::body);
    empty->setObjectName(QStringLiteral("scriptsEmpty"));
    rows_->addWidget(empty);
    return;
  }
  for (int i = 0; i < static_cast<int>(model_.scripts().size()); ++i) {
    const ScriptEntry& entry = model_.scripts()[i];
    const QString name = entry.name;
    rows_->addWidget(scriptRow(
        entry, [this, name] { open(name); }, [this, i] { model_.remove({i}); }, holder));
  }
}

ScriptEditorPage* ScriptLibraryPage::push(ScriptEditorModel* editor) {
  // One editor at a time.
  while (stack_->count() > 1) {
    QWidget* old = stack_->widget(1);
    stack_->removeWidget(old);
    old->deleteLater();
  }
  auto* page = new ScriptEditorPage(editor);
  connect(editor, &ScriptEditorModel::saved, this, [this] { model_.reload(); });
  connect(page, &ScriptEditorPage::closed, this, pushOnStack(stack_, page));
  return page;
}

ScriptEditorPage* ScriptLibraryPage::openNew() { return push(ScriptEditorModel::forNewScript(model_.files(), runs_)); }

ScriptEditorPage* ScriptLibraryPage::open(const QString& name) {
  return push(ScriptEditorModel::forScript(model_.files(), runs_, name));
}

}  // namespace vindle::app
