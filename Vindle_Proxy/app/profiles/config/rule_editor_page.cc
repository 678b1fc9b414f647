#include "app/profiles/config/rule_editor_page.h"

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

QColor badgeColour(PolicyBadge badge) {
  switch (badge) {
    case PolicyBadge::blue: return palette::brandBlue();
    case PolicyBadge::green: return palette::success();
    case PolicyBadge::red: return palette::danger();
    case PolicyBadge::orange: return palette::warning();
  }
  return palette::brandBlue();
}

}  // namespace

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

}  // namespace vindle::app
