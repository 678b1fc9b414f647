#include "app/routing/navigation_stack.h"

#include <QHBoxLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

NavigationStack::NavigationStack(QWidget* root, QWidget* parent) : QStackedWidget(parent) {
  setObjectName(QStringLiteral("navigationStack"));
  addWidget(root);
}

void NavigationStack::push(QWidget* page, const QString& title) {
  auto* frame = new QWidget(this);
  auto* column = bareColumn(frame, 0);
  // The main window's pushed screens have a Back of their own that serves us.
  bool windowHasBack = false;
  for (const QWidget* w = parentWidget(); w && !windowHasBack; w = w->parentWidget()) {
    windowHasBack = w->objectName() == QLatin1String("pushedPage");
  }
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(8, 8, 8, 0);
  if (!windowHasBack) {
    auto* back = symbolButton(QStringLiteral("navigationBack"), QStringLiteral("chevron.left"),
                              palette::brandPrimary(currentScheme()), 16, frame);
    back->setText(tr("Back"));
    back->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(back, &QToolButton::clicked, this, &NavigationStack::pop);
    bar->addWidget(back);
    if (title.isEmpty()) {
      bar->addStretch(1);
    } else {
      bar->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())), 1,
                     Qt::AlignCenter);
      bar->addSpacing(back->sizeHint().width());
    }
  } else if (!title.isEmpty()) {
    bar->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme())), 1, Qt::AlignCenter);
  }
  if (bar->count() > 0) {
    column->addLayout(bar);
  } else {
    delete bar;
  }
  page->setParent(frame);
  column->addWidget(page, 1);
  addWidget(frame);
  setCurrentWidget(frame);
}

void NavigationStack::pop() {
  if (count() <= 1) return;
  QWidget* top = widget(count() - 1);
  removeWidget(top);
  top->deleteLater();
  setCurrentIndex(count() - 1);
}

}  // namespace vindle::app
