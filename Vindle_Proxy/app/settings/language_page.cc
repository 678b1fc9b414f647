#include "app/settings/language_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

LanguagePage::LanguagePage(std::unique_ptr<LanguagePickerModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
  setObjectName(QStringLiteral("languagePage"));
  setWindowTitle(tr("Language"));
  QVBoxLayout* column = scrolledColumn(this);
  auto* list = new QWidget;
  rows_ = bareColumn(list, 0);
  column->addWidget(new Card(list, false, this));
  column->addStretch(1);
  QObject::connect(model_.get(), &LanguagePickerModel::changed, this, &LanguagePage::rebuild);
  rebuild();
}

void LanguagePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Another language in force: the title reads in it, and so does the check.
  if (event->type() == QEvent::LanguageChange) {
    setWindowTitle(tr("Language"));
    rebuild();
  }
}

void LanguagePage::rebuild() {
  clearLayout(rows_);
  for (const LanguageRow& row : model_->rows()) {
    QPushButton* button = nullptr;
    QHBoxLayout* line = choiceButton(QStringLiteral("language_") + row.code, row.name, spacing::m, &button);
    button->setMinimumHeight(row.englishName.isEmpty() ? 40 : 52);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The names are shown as written, in their own languages, at the leading
    // edge of the interface whichever way their script runs.
    const Qt::Alignment leading =
        (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
    auto* name = new QLabel(row.name, button);
    name->setAlignment(leading);
    texts->addWidget(name);
    if (!row.englishName.isEmpty()) {
      QLabel* english = secondaryText(row.englishName, button);
      english->setAlignment(leading);
      texts->addWidget(english);
    }
    line->addLayout(texts, 1);
    finishChoice(button, line, row.checked);
    // Queued: choosing rebuilds the list this button sits in.
    QObject::connect(button, &QPushButton::clicked, this, [this, code = row.code] {
      QMetaObject::invokeMethod(this, [this, code] { model_->select(code); }, Qt::QueuedConnection);
    });
    rows_->addWidget(button);
  }
}

}  // namespace vindle::app
