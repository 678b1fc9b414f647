#include "app/shell/choice_list_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/inspection/diagnostics_model.h"

namespace vindle::app {

using namespace palette;

ChoiceListPage::ChoiceListPage(const QString& title, QStringList options, std::function<QString()> value,
                               std::function<void(const QString&)> choose, QWidget* parent)
    : SectionedPage(QStringLiteral("choiceList"), parent),
      options_(std::move(options)),
      value_(std::move(value)),
      choose_(std::move(choose)) {
  setWindowTitle(title);
  rebuild();
}

void ChoiceListPage::setOptionTitles(std::function<QString(const QString&)> title) {
  optionTitle_ = std::move(title);
  rebuild();
}

void ChoiceListPage::rebuild() {
  clearSections();
  const ColourScheme scheme = currentScheme();
  QVBoxLayout* rows = addSection();
  const int checked = checkedOption(options_, value_());
  for (int i = 0; i < options_.size(); ++i) {
    const QString option = options_[i];
    auto* row = new ClickableSurface(
        [this, option] {
          choose_(option);
          rebuild();
        },
        {}, this);
    row->setObjectName(QStringLiteral("choiceRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 4, 0, 4);
    h->addWidget(plainLabel(optionTitle_ ? optionTitle_(option) : option, TextStyle::body, palette::textPrimary(scheme), row), 1);
    if (i == checked) {
      auto* mark = new QLabel(row);
      mark->setObjectName(QStringLiteral("checkmark"));
      mark->setPixmap(symbolIcon(QStringLiteral("checkmark"), brandPrimary(scheme), 16).pixmap(16, 16));
      h->addWidget(mark);
    }
    rows->addWidget(row);
  }
}

}  // namespace vindle::app
