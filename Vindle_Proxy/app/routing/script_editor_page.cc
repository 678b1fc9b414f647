#include "app/routing/script_editor_page.h"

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

QLabel* scriptEditorLabel(const QString& text, TextStyle style, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  setTextColour(label, palette::textPrimary(currentScheme()));
  return label;
}

}  // namespace

ScriptEditorPage::ScriptEditorPage(ScriptEditorModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("scriptEditorPage"));
  model_->setParent(this);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 12, 16, 16);
  column->setSpacing(8);
  auto* title = scriptEditorLabel(model_->title(), TextStyle::title, this);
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

}  // namespace vindle::app
