#include "app/profiles/config_editor_pages.h"
#include "app/profiles/config_section_pages.h"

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

namespace {


QColor badgeColour(PolicyBadge badge) {
  switch (badge) {
    case PolicyBadge::blue: return palette::brandBlue();
    case PolicyBadge::green: return palette::success();
    case PolicyBadge::red: return palette::danger();
    case PolicyBadge::orange: return palette::warning();
  }
  return palette::brandBlue();
}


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

// -- rule form ------------------------------------------------------------------

RuleFormDialog::RuleFormDialog(RuleFormModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("ruleForm"));
  setWindowTitle(model_.title());
  setMinimumWidth(460);
  const ColourScheme scheme = currentScheme();
  auto* column = bareColumn(this);
  auto* form = new QWidget(this);
  auto* fields = new QVBoxLayout(form);
  fields->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  fields->setSpacing(spacing::s);
  fields->addWidget(styledLabel(model_.title(), TextStyle::headline, palette::textPrimary(scheme)));
  if (model_.typeEditable()) {
    type_ = new QComboBox(form);
    type_->setObjectName(QStringLiteral("type"));
    type_->setAccessibleName(tr("Type"));
    for (RuleType t : RuleFormModel::typeOptions()) {
      const auto raw = rawValue(t);
      type_->addItem(QString::fromLatin1(raw.data(), qsizetype(raw.size())), static_cast<int>(t));  // the rule's own keyword
    }
    type_->setCurrentIndex(type_->findData(static_cast<int>(model_.type())));
    connect(type_, &QComboBox::currentIndexChanged, this,
            [this] { model_.setType(static_cast<RuleType>(type_->currentData().toInt())); });
    auto* row = new QHBoxLayout;
    row->addWidget(styledLabel(tr("Type"), TextStyle::body, palette::textPrimary(scheme)));
    row->addWidget(type_, 1);
    fields->addLayout(row);
  } else {
    const auto raw = rawValue(model_.type());
    readOnly_ = styledLabel(tr("Type") + QStringLiteral("  ") + QString::fromLatin1(raw.data(), qsizetype(raw.size())),
                     TextStyle::body, palette::textPrimary(scheme), form);
    fields->addWidget(readOnly_);
    fields->addWidget(styledLabel(model_.value(), TextStyle::captionMono, palette::textSecondary(scheme), form));
  }
  value_ = new QLineEdit(form);
  value_->setObjectName(QStringLiteral("value"));
  value_->setText(model_.value());
  connect(value_, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setValue(v); });
  fields->addWidget(value_);
  hint_ = styledLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), form);
  hint_->setWordWrap(true);
  fields->addWidget(hint_);
  policy_ = new QComboBox(form);
  policy_->setObjectName(QStringLiteral("policy"));
  policy_->setAccessibleName(tr("Policy"));
  for (const QString& name : model_.policyOptions()) policy_->addItem(name, name);  // a group's own name, or a built-in policy
  policy_->setCurrentIndex(policy_->findData(model_.policy()));
  connect(policy_, &QComboBox::currentIndexChanged, this,
          [this] { model_.setPolicy(policy_->currentData().toString()); });
  auto* policyRow = new QHBoxLayout;
  policyRow->addWidget(styledLabel(tr("Policy"), TextStyle::body, palette::textPrimary(scheme)));
  policyRow->addWidget(policy_, 1);
  fields->addLayout(policyRow);
  auto* noResolve = new QCheckBox(tr("No Resolve"), form);
  noResolve->setObjectName(QStringLiteral("noResolve"));
  noResolve->setChecked(model_.noResolve());
  connect(noResolve, &QCheckBox::toggled, this, [this](bool on) { model_.setNoResolve(on); });
  noResolve_ = noResolve;
  fields->addWidget(noResolve);
  problem_ = problemLabel(form);
  fields->addWidget(problem_);
  fields->addStretch(1);
  column->addWidget(form, 1);
  SheetBar bar = addSheetBar(this, column);
  save_ = bar.save;
  connect(save_, &QPushButton::clicked, this, [this] {
    if (model_.save()) accept();
  });
  followModel(this, model_, &RuleFormDialog::onChanged);
  // Typing starts in the value (the type has a sensible default); a type
  // that takes no value starts on the type.
  if (model_.showsValueField()) value_->setFocus(Qt::OtherFocusReason);
  else if (type_) type_->setFocus(Qt::OtherFocusReason);
}

void RuleFormDialog::onChanged() {
  value_->setVisible(model_.showsValueField());
  value_->setPlaceholderText(model_.placeholder());
  const auto hint = model_.hint();
  hint_->setText(hint.value_or(QString()));
  hint_->setVisible(hint.has_value() && model_.typeEditable());
  noResolve_->setVisible(model_.showsNoResolve());
  // Shown once something was typed or the type needs nothing: a fresh form
  // is not an error yet.
  showProblem(problem_, model_.value().isEmpty() ? std::nullopt : model_.problem());
  save_->setEnabled(model_.canSave());
}

// -- rule test ------------------------------------------------------------------

RuleTestDialog::RuleTestDialog(RuleTestModel& model, QWidget* parent) : QDialog(parent), model_(model) {
  setObjectName(QStringLiteral("ruleTest"));
  setWindowTitle(tr("Test Rule"));
  setMinimumWidth(460);
  const ColourScheme scheme = currentScheme();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(spacing::l, spacing::l, spacing::l, spacing::l);
  column->setSpacing(spacing::s);
  auto* top = new QHBoxLayout;
  top->addWidget(styledLabel(tr("Test Rule"), TextStyle::headline, palette::textPrimary(scheme)), 1);
  auto* done = new QPushButton(tr("Done"), this);
  done->setObjectName(QStringLiteral("done"));
  done->setAutoDefault(false);
  connect(done, &QPushButton::clicked, this, &QDialog::accept);
  top->addWidget(done);
  column->addLayout(top);
  column->addWidget(styledLabel(tr("Test URL"), TextStyle::caption, palette::textSecondary(scheme)));
  auto* url = new QLineEdit(model_.url(), this);
  url->setObjectName(QStringLiteral("url"));
  url->setPlaceholderText(tr("URL"));
  connect(url, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setURL(v); });
  column->addWidget(url);
  auto* test = new QPushButton(tr("Test"), this);
  test->setObjectName(QStringLiteral("test"));
  test->setDefault(true);
  connect(test, &QPushButton::clicked, this, [this] { model_.run(); });
  column->addWidget(test, 0, Qt::AlignLeft);
  resultBox_ = new QWidget(this);
  auto* result = new QVBoxLayout(resultBox_);
  result->setContentsMargins(0, spacing::s, 0, 0);
  result->setSpacing(4);
  result->addWidget(styledLabel(tr("Result"), TextStyle::caption, palette::textSecondary(scheme)));
  result_ = styledLabel(QString(), TextStyle::headline, palette::textPrimary(scheme), resultBox_);
  result_->setObjectName(QStringLiteral("result"));
  result->addWidget(result_);
  matched_ = styledLabel(QString(), TextStyle::subheadline, palette::textPrimary(scheme), resultBox_);
  matched_->setObjectName(QStringLiteral("matched"));
  result->addWidget(matched_);
  column->addWidget(resultBox_);
  column->addStretch(1);
  followModel(this, model_, &RuleTestDialog::onChanged);
}

void RuleTestDialog::onChanged() {
  resultBox_->setVisible(model_.result().has_value());
  result_->setText(model_.result().value_or(QString()));
  const auto matched = model_.matchedText();
  matched_->setText(matched ? tr("Matched Rule:") + QStringLiteral("\n") + *matched : QString());
  matched_->setVisible(matched.has_value());
}

// -- rule list ------------------------------------------------------------------

RuleEditorPage::RuleEditorPage(RuleEditorModel& model, std::function<void(std::optional<int>)> openForm,
                               QWidget* parent)
    : QWidget(parent), model_(model), openForm_(std::move(openForm)) {
  setObjectName(QStringLiteral("ruleEditor"));
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this);
  auto* top = new QHBoxLayout;
  top->addWidget(styledLabel(tr("Rules"), TextStyle::title, palette::textPrimary(scheme)), 1);
  auto* add = iconButton(QStringLiteral("plus"), tr("Add rule"), palette::accent(scheme), this);
  add->setObjectName(QStringLiteral("addRule"));
  connect(add, &QToolButton::clicked, this, [this] { openForm_(std::nullopt); });
  top->addWidget(add);
  column->addLayout(top);
  search_ = searchField(QStringLiteral("search"), tr("Search rules"), this);
  search_->setText(model_.search());
  connect(search_, &QLineEdit::textEdited, this, [this](const QString& v) { model_.setSearch(v); });
  column->addWidget(search_);

  filters_ = new QWidget(this);
  auto* filterColumn = bareColumn(filters_);
  header_ = styledLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), filters_);
  header_->setObjectName(QStringLiteral("ruleHeader"));
  filterColumn->addWidget(header_);
  auto* pickers = new QHBoxLayout;
  category_ = new QComboBox(filters_);
  category_->setObjectName(QStringLiteral("category"));
  category_->setAccessibleName(tr("Type"));
  for (RuleCategory c : allRuleCategories()) category_->addItem(ruleCategoryTitle(c), int(c));
  category_->setCurrentIndex(category_->findData(int(model_.category())));
  connect(category_, &QComboBox::currentIndexChanged, this,
          [this] { model_.setCategory(static_cast<RuleCategory>(category_->currentData().toInt())); });
  policy_ = new QComboBox(filters_);
  policy_->setObjectName(QStringLiteral("policyFilter"));
  policy_->setAccessibleName(tr("Policy"));
  connect(policy_, &QComboBox::activated, this, [this](int index) {
    model_.setPolicyFilter(index <= 0 ? std::nullopt : std::optional<QString>(policy_->itemData(index).toString()));
  });
  pickers->addWidget(styledLabel(tr("Type"), TextStyle::body, palette::textPrimary(scheme)));
  pickers->addWidget(category_, 1);
  pickers->addWidget(styledLabel(tr("Policy"), TextStyle::body, palette::textPrimary(scheme)));
  pickers->addWidget(policy_, 1);
  filterColumn->addLayout(pickers);
  column->addWidget(filters_);

  auto* list = new QWidget(this);
  rows_ = bareColumn(list, 2);
  column->addWidget(new Card(list, false));
  footer_ = styledLabel(QString(), TextStyle::caption, palette::textSecondary(scheme), this);
  footer_->setObjectName(QStringLiteral("ruleFooter"));
  column->addWidget(footer_);
  column->addStretch(1);
  followModel(this, model_, &RuleEditorPage::rebuild);
}

void RuleEditorPage::rebuild() {
  header_->setText(model_.header());
  footer_->setText(model_.footer());
  if (appendFrom_ >= 0) {
    // "Show more": the rows already built stay; the next page joins them.
    const int from = std::exchange(appendFrom_, -1);
    if (paging_) {
      // Gone at once; deleted later, as its button is still in its handler.
      rows_->removeWidget(paging_);
      paging_->hide();
      paging_->setParent(nullptr);
      paging_->deleteLater();
      paging_ = nullptr;
    }
    const bool movable = model_.canMove();
    const int count = static_cast<int>(model_.rules().size());
    const auto rows = model_.shownRows(from, model_.shown());
    for (std::size_t i = 0; i < rows.size(); ++i) addRow(rows[i], from + static_cast<int>(i), movable, count);
    addPaging();
    return;
  }
  filters_->setVisible(!model_.rules().empty());
  {
    QSignalBlocker block(policy_);
    policy_->clear();
    const QStringList options = model_.policyOptions();
    for (int i = 0; i < options.size(); ++i) {
      policy_->addItem(i == 0 ? tr("Any") : options[i], i == 0 ? QString() : options[i]);
    }
    policy_->setCurrentIndex(model_.policyFilter() ? std::max(0, policy_->findData(*model_.policyFilter())) : 0);
  }
  clearLayout(rows_);
  paging_ = nullptr;
  const auto rows = model_.shownRows();
  const bool movable = model_.canMove();
  const int count = static_cast<int>(model_.rules().size());
  for (std::size_t i = 0; i < rows.size(); ++i) addRow(rows[i], static_cast<int>(i), movable, count);
  addPaging();
}

void RuleEditorPage::addRow(const RuleListRow& r, int shownPosition, bool movable, int count) {
  const ColourScheme scheme = currentScheme();
  auto* row = new QPushButton;
  row->setFlat(true);
  row->setObjectName(QStringLiteral("rule.%1").arg(r.position));
  row->setAccessibleName(r.accessibleLabel);
  row->setAccessibleDescription(tr("Edit rule"));
  row->setMinimumHeight(40);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(4, 2, 4, 2);
  line->setSpacing(8);
  auto* number = styledLabel(QString::number(r.position), TextStyle::captionMono, palette::textTertiary(scheme));
  number->setFixedWidth(38);
  number->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  line->addWidget(number);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(1);
  auto* value = styledLabel(r.value, TextStyle::captionMono, palette::textPrimary(scheme));
  value->setTextFormat(Qt::PlainText);
  texts->addWidget(value);
  texts->addWidget(styledLabel(r.keyword, TextStyle::caption, palette::textSecondary(scheme)));
  line->addLayout(texts, 1);
  line->addWidget(new Pill(r.policy, badgeColour(r.badge), true));
  const int index = r.index;
  connect(row, &QPushButton::clicked, this, [this, index] { openForm_(index); });
  auto* holder = new QWidget;
  auto* holderLine = bareLine(holder);
  holderLine->addWidget(row, 1);
  if (movable) {
    const QPixmap downGlyph = symbolIcon(QStringLiteral("chevron.down"), palette::accent(scheme), 14).pixmap(14, 14);
    auto* up = iconButton(QStringLiteral("chevron.down"), tr("Move up"), palette::accent(scheme), holder);
    up->setIcon(QIcon(downGlyph.transformed(QTransform().rotate(180))));
    up->setObjectName(QStringLiteral("moveUp.%1").arg(r.position));
    up->setEnabled(index > 0);
    connect(up, &QToolButton::clicked, this, [this, index] { model_.move({index}, index - 1); });
    auto* down = iconButton(QStringLiteral("chevron.down"), tr("Move down"), palette::accent(scheme), holder);
    down->setObjectName(QStringLiteral("moveDown.%1").arg(r.position));
    down->setEnabled(index + 1 < count);
    connect(down, &QToolButton::clicked, this, [this, index] { model_.move({index}, index + 2); });
    holderLine->addWidget(up);
    holderLine->addWidget(down);
  }
  auto* remove = iconButton(QStringLiteral("trash"), tr("Delete"), palette::danger(), holder);
  remove->setObjectName(QStringLiteral("delete.%1").arg(r.position));
  connect(remove, &QToolButton::clicked, this, [this, shownPosition] { model_.removeShown({shownPosition}); });
  holderLine->addWidget(remove);
  rows_->addWidget(holder);
}

void RuleEditorPage::addPaging() {
  if (!model_.hasMore()) return;
  paging_ = new QWidget;
  auto* paging = bareLine(paging_);
  auto* more = new QPushButton(model_.moreTitle());
  more->setObjectName(QStringLiteral("showMore"));
  connect(more, &QPushButton::clicked, this, [this] {
    appendFrom_ = model_.shown();
    model_.showMore();
  });
  auto* all = new QPushButton(model_.allTitle());
  all->setObjectName(QStringLiteral("showAll"));
  all->setFlat(true);
  connect(all, &QPushButton::clicked, this, [this] {
    appendFrom_ = model_.shown();
    model_.showAll();
  });
  paging->addWidget(more);
  paging->addWidget(all);
  paging->addStretch(1);
  rows_->addWidget(paging_);
}

// -- detail screen ----------------------------------------------------------------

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
