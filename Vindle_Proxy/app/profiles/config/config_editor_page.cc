#include "app/profiles/config/config_editor_page.h"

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

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/routing/routing_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

// A row of the detail screen: title, flexible space, count, chevron.
class SectionRowButton final : public QPushButton {
 public:
  SectionRowButton(const QString& title, const QString& count, QWidget* parent) : QPushButton(parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(40);
    setAccessibleName(title + QStringLiteral(", ") + count);
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(4, 4, 4, 4);
    const ColourScheme scheme = currentScheme();
    line->addWidget(styledLabel(title, TextStyle::body, palette::textPrimary(scheme)), 1);
    auto* value = styledLabel(count, TextStyle::body, palette::textSecondary(scheme));
    value->setObjectName(QStringLiteral("count"));
    line->addWidget(value);
    auto* chevron = new QLabel;
    chevron->setPixmap(symbolIcon(QStringLiteral("chevron.right"), palette::textSecondary(scheme), 14).pixmap(14, 14));
    line->addWidget(chevron);
  }
};

}  // namespace

ConfigEditorPage::ConfigEditorPage(ConfigDetailModel& model, SectionEditors editors, QWidget* parent)
    : QWidget(parent), model_(model), editors_(std::move(editors)) {
  setObjectName(QStringLiteral("configEditor"));
  setWindowTitle(model_.title());
  setMinimumSize(480, 560);
  auto* outer = bareColumn(this);
  auto* root = new QWidget;
  column_ = scrolledColumn(root);
  stack_ = new NavigationStack(root, this);
  outer->addWidget(stack_);
  connect(stack_, &QStackedWidget::currentChanged, this, &ConfigEditorPage::onStackChanged);
  connect(&model_, &ConfigDetailModel::changed, this, &ConfigEditorPage::rebuild);
  connect(&model_, &ConfigDetailModel::closeRequested, this, [this] {
    // Back to the opener's page: a page pushed onto the window's column
    // leaves through its back button, a window of its own closes.
    if (QWidget* frame = parentWidget()) {
      if (auto* back = frame->findChild<QToolButton*>(QStringLiteral("backButton"), Qt::FindDirectChildrenOnly)) {
        QMetaObject::invokeMethod(back, &QToolButton::click, Qt::QueuedConnection);
        return;
      }
    }
    if (isWindow()) close();
  });
  rebuild();
}

ConfigEditorPage::~ConfigEditorPage() {
  // Leaving while a section editor is open still stores what it changed.
  if (editorOpen_) model_.editorClosed();
}

void ConfigEditorPage::onStackChanged(int index) {
  if (index == 0 && editorOpen_) {
    editorOpen_ = false;
    model_.editorClosed();
  }
}

void ConfigEditorPage::openSection(ConfigDetailModel::Section section) {
  QWidget* editor = editors_.has && editors_.has(section) ? editors_.make(section, model_) : nullptr;
  if (!editor) return;
  editorOpen_ = true;
  stack_->push(editor, QString());
}

void ConfigEditorPage::rebuild() {
  const ColourScheme scheme = currentScheme();
  clearLayout(column_);
  if (!model_.isValid()) {
    column_->addWidget(secondaryText(tr("This configuration is no longer stored."), this, TextStyle::body));
    column_->addStretch(1);
    return;
  }
  auto* title = styledLabel(model_.title(), TextStyle::title, palette::textPrimary(scheme));
  title->setTextFormat(Qt::PlainText);
  title->setObjectName(QStringLiteral("configTitle"));
  column_->addWidget(title);
  if (auto problem = model_.saveProblem()) {
    auto* line = styledLabel(*problem, TextStyle::caption, palette::systemRed(scheme));
    line->setWordWrap(true);
    line->setObjectName(QStringLiteral("configSaveProblem"));
    column_->addWidget(line);
  }

  auto* sections = new QWidget;
  auto* sectionColumn = bareColumn(sections, 0);
  for (const auto& row : model_.sections()) {
    // A section whose editor is not built has no row.
    if (!editors_.has || !editors_.has(row.section)) continue;
    auto* button = new SectionRowButton(ConfigDetailModel::tr(row.title), row.count, sections);
    button->setObjectName(QStringLiteral("section.") + QLatin1String(row.title));
    const auto section = row.section;
    connect(button, &QPushButton::clicked, this, [this, section] { openSection(section); });
    sectionColumn->addWidget(button);
  }
  column_->addWidget(new Card(sections, false));

  auto* test = new QPushButton(tr("Test Rule"));
  test->setObjectName(QStringLiteral("testRule"));
  connect(test, &QPushButton::clicked, this, [this] {
    RuleTestModel testModel(model_.rulesForTest());
    RuleTestDialog dialog(testModel, this);
    dialog.exec();
  });
  column_->addWidget(new Card(test, false));

  auto* actions = new QWidget;
  auto* actionColumn = bareColumn(actions);
  if (model_.showsUse()) {
    auto* use = new QPushButton(tr("Use This Config"));
    use->setObjectName(QStringLiteral("useThisConfig"));
    connect(use, &QPushButton::clicked, this, [this] { model_.use(); });
    actionColumn->addWidget(use);
  }
  auto* remove = new QPushButton(tr("Delete Config"));
  remove->setObjectName(QStringLiteral("deleteConfig"));
  QPalette p = remove->palette();
  p.setColor(QPalette::ButtonText, palette::danger());
  remove->setPalette(p);
  connect(remove, &QPushButton::clicked, this, [this] {
    QMessageBox box(QMessageBox::Warning, model_.title(), model_.deleteTitle(), QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("deleteConfirmation"));
    box.addButton(tr("Cancel"), QMessageBox::RejectRole);
    QAbstractButton* confirm = box.addButton(tr("Delete"), QMessageBox::DestructiveRole);
    box.exec();
    if (box.clickedButton() == confirm) model_.confirmDelete();
  });
  actionColumn->addWidget(remove);
  column_->addWidget(new Card(actions, false));
  column_->addStretch(1);
}

}  // namespace vindle::app
