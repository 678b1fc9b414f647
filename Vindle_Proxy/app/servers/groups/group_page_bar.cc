#include "app/servers/groups/group_page_bar.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

void showProgressOrSymbol(QToolButton* button, const std::optional<QString>& progress, const QString& symbol) {
  if (progress) {
    button->setIcon({});
    button->setText(*progress);
  } else {
    button->setText({});
    button->setIcon(symbolIcon(symbol, palette::brandPrimary(currentScheme()), 22));
  }
}

QPushButton* captionLinkButton(const QString& text, const QString& name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setFlat(true);
  button->setFont(typography(TextStyle::caption));
  button->setStyleSheet(QStringLiteral("color:%1;").arg(palette::brandPrimary(currentScheme()).name()));
  return button;
}

QToolButton* groupPageBar(QWidget* page, const QString& title, const QString& name, const QString& action,
                          QVBoxLayout** list) {
  auto* outer = bareColumn(page);
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(16, 12, 16, 0);
  bar->addWidget(plainLabel(title, TextStyle::title, palette::textPrimary(currentScheme()), page));
  bar->addStretch(1);
  auto* button = new QToolButton(page);
  button->setObjectName(name);
  button->setAccessibleName(action);
  button->setAutoRaise(true);
  bar->addWidget(button);
  outer->addLayout(bar);
  *list = listScrollColumn(page, outer);
  return button;
}

}  // namespace vindle::app
