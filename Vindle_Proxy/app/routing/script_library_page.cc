#include "app/routing/script_library_page.h"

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
#include "app/routing/script_editor_page.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

QLabel* scriptListLabel(const QString& text, TextStyle style, QWidget* parent) {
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
  texts->addWidget(scriptListLabel(entry.name, TextStyle::headline, row));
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

ScriptLibraryPage::ScriptLibraryPage(ScriptFiles& files, ScriptRuns* runs, QWidget* parent, FileDialogs dialogs)
    : QWidget(parent), model_(files), runs_(runs), dialogs_(dialogs) {
  setObjectName(QStringLiteral("scriptLibraryPage"));
  auto* outer = bareColumn(this);
  auto* root = new QWidget;
  auto* rootColumn = new QVBoxLayout(root);
  rootColumn->setContentsMargins(16, 12, 16, 0);
  auto* bar = new QHBoxLayout;
  bar->addWidget(scriptListLabel(tr("Script Library"), TextStyle::title, root), 1);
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
        entry, [this, name] { open(name); }, [this, i] {
          if (auto problem = model_.remove({i})) {
            warningAlert(QStringLiteral("scriptNotDeleted"), tr("Could not delete"), *problem, this)->open();
          }
        }, holder));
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
