#include "app/routing/rule_browser_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/inspection/row_delegates.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

RuleBrowserPage::RuleBrowserPage(std::vector<RoutingRule> rules, QWidget* parent)
    : QWidget(parent), model_(std::move(rules)) {
  setObjectName(QStringLiteral("ruleBrowserPage"));
  const ColourScheme scheme = currentScheme();
  auto* outer = bareColumn(this);
  if (model_.isEmpty()) {
    outer->addWidget(new EmptyStateView(
        QStringLiteral("list.bullet.rectangle"), tr("No rules"),
        tr("This configuration has no routing rules, so everything follows the final policy.")));
    return;
  }
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 8, 16, 0);
  search_ = searchField(QStringLiteral("ruleSearch"), tr("Search rules"), this);
  bar->addWidget(search_, 1);
  filter_ = new QComboBox(this);
  filter_->setObjectName(QStringLiteral("ruleFilter"));
  filter_->setAccessibleName(tr("Filter rules"));
  filter_->setToolTip(tr("Filter"));
  for (RuleCategory category : allRuleCategories()) filter_->addItem(ruleCategoryTitle(category));
  bar->addWidget(filter_);
  outer->addLayout(bar);

  QVBoxLayout* column = listScrollColumn(this, outer);

  column->addWidget(plainLabel(tr("Which rule wins?"), TextStyle::captionBold, palette::textSecondary(scheme)));
  auto* tester = new QWidget;
  auto* testerColumn = bareColumn(tester);
  auto* testLine = new QHBoxLayout;
  host_ = new QLineEdit(tester);
  host_->setObjectName(QStringLiteral("testHost"));
  host_->setPlaceholderText(tr("Test a host, e.g. www.example.com"));
  testLine->addWidget(host_, 1);
  test_ = new QPushButton(tr("Test"), tester);
  test_->setObjectName(QStringLiteral("runHostTest"));
  test_->setEnabled(false);
  testLine->addWidget(test_);
  testerColumn->addLayout(testLine);
  answer_ = new QLabel(tester);
  answer_->setObjectName(QStringLiteral("hostTestAnswer"));
  answer_->setWordWrap(true);
  answer_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  answer_->hide();
  testerColumn->addWidget(answer_);
  column->addWidget(new Card(tester, false));

  auto* listHeader = new QHBoxLayout;
  count_ = plainLabel(QString(), TextStyle::captionBold, palette::textSecondary(scheme));
  count_->setObjectName(QStringLiteral("ruleCount"));
  listHeader->addWidget(count_);
  listHeader->addStretch(1);
  listHeader->addWidget(plainLabel(tr("first match wins"), TextStyle::caption, palette::textTertiary(scheme)));
  column->addLayout(listHeader);
  rows_ = new FittedListView(kRuleRowGap, true);
  rows_->setObjectName(QStringLiteral("ruleList"));
  rows_->setItemDelegate(new RuleRowDelegate(rows_));
  rows_->setModel(&model_.shownRows());
  column->addWidget(new Card(rows_, false));
  column->addStretch(1);

  connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) { model_.setSearch(text); });
  connect(filter_, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (index >= 0) model_.setFilter(allRuleCategories()[static_cast<std::size_t>(index)]);
  });
  connect(host_, &QLineEdit::textChanged, this, [this](const QString& text) {
    model_.setTestHost(text);
    test_->setEnabled(model_.canTest());
  });
  // Return in the host field runs the test, as the button does.
  connect(host_, &QLineEdit::returnPressed, test_, [this] {
    if (test_->isEnabled()) test_->click();
  });
  connect(test_, &QPushButton::clicked, this, [this] {
    model_.runHostTest();
    if (model_.testResult()) {
      // An info banner holds the answer.
      answer_->setText(*model_.testResult());
      answer_->setStyleSheet(QStringLiteral("background:%1; border-radius:8px; padding:8px;")
                                 .arg(withAlpha(palette::info(), 0.15).name(QColor::HexArgb)));
      answer_->show();
    }
  });
  followModel(this, model_, &RuleBrowserPage::rebuildRows);
}

// The rows follow the item model; the page keeps the count.
void RuleBrowserPage::rebuildRows() {
  if (!rows_) return;
  count_->setText(model_.countText());
}

}  // namespace vindle::app
