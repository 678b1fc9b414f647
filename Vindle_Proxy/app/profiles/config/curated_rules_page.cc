#include "app/profiles/config/curated_rules_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

#include "app/profiles/config/config_editor_pages.h"
#include "app/profiles/config/config_section_pages.h"
#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

// A flat button as tall as the lines laid out on it need at its width (a
// plain button takes its size from its own text and clips a layout's).
class CuratedRuleButton final : public QPushButton {
 public:
  CuratedRuleButton() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override { return layout() ? layout()->totalSizeHint() : QPushButton::sizeHint(); }
  QSize minimumSizeHint() const override {
    return layout() ? layout()->totalMinimumSize() : QPushButton::minimumSizeHint();
  }
  bool hasHeightForWidth() const override { return layout() && layout()->hasHeightForWidth(); }
  int heightForWidth(int width) const override {
    return layout() ? std::max(minimumHeight(), layout()->totalHeightForWidth(width)) : -1;
  }
};

}  // namespace

CuratedRulesPage::CuratedRulesPage(std::function<void(const QString&, const QString&)> onSelect, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("curatedRules"));
  setWindowTitle(tr("Curated Rules"));
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* column = scrolledColumn(this);
  column->addWidget(plainLabel(tr("Curated Rules"), TextStyle::title, palette::textPrimary(scheme)));
  auto* list = new QWidget;
  auto* listColumn = bareColumn(list);
  int index = 0;
  for (const CuratedRule& rule : curatedRules()) {
    auto* button = new CuratedRuleButton;
    button->setFlat(true);
    button->setObjectName(QStringLiteral("curated.%1").arg(index++));
    button->setAccessibleName(rule.name);
    button->setMinimumHeight(64);
    auto* texts = new QVBoxLayout(button);
    texts->setContentsMargins(4, 4, 4, 4);
    texts->setSpacing(4);
    texts->addWidget(plainLabel(rule.name, TextStyle::headline, palette::textPrimary(scheme)));
    QLabel* description = plainLabel(rule.description, TextStyle::caption, palette::textSecondary(scheme));
    description->setObjectName(QStringLiteral("curatedDescription"));
    description->setWordWrap(true);  // a narrow window shows all of it
    texts->addWidget(description);
    texts->addWidget(plainLabel(tr("by %1").arg(rule.author), TextStyle::caption, palette::textSecondary(scheme)));
    connect(button, &QPushButton::clicked, this, [this, onSelect, rule] {
      onSelect(rule.name, rule.url);
      close();
    });
    listColumn->addWidget(button);
  }
  column->addWidget(new Card(list, false));
  column->addWidget(secondaryText(tr("These rulesets are maintained by their authors, not by Vindle Proxy, and are "
                                     "downloaded when you import them. For rules that work instantly with no "
                                     "download, use the Rule Store."),
                                  this));
  column->addStretch(1);
}

}  // namespace vindle::app
