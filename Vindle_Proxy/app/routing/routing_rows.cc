#include "app/routing/routing_rows.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

QLabel* routingSymbol(const QString& name, const QColor& colour, int size, QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setPixmap(symbolIcon(name, colour, size).pixmap(size, size));
  l->setFixedWidth(size + 8);
  return l;
}

QFrame* routingDivider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setStyleSheet(QStringLiteral("color:%1").arg(palette::separator(currentScheme()).name(QColor::HexArgb)));
  return line;
}

QWidget* routingLinkRow(const QString& icon, const QString& title, const QString& subtitle, std::function<void()> open,
                        const QString& objectName) {
  const ColourScheme scheme = currentScheme();
  auto* row = new ClickableSurface(std::move(open));
  row->setObjectName(objectName);
  row->setAccessibleName(title);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 10, 0, 10);
  line->setSpacing(12);
  line->addWidget(routingSymbol(icon, palette::accent(scheme), 20));
  auto* text = new QVBoxLayout;
  text->setSpacing(2);
  text->addWidget(plainLabel(title, TextStyle::body, palette::textPrimary(scheme)));
  if (!subtitle.isEmpty()) text->addWidget(plainLabel(subtitle, TextStyle::caption, palette::textSecondary(scheme)));
  line->addLayout(text, 1);
  line->addWidget(routingSymbol(QStringLiteral("chevron.right"), palette::textTertiary(scheme), 12));
  return row;
}

QWidget* routingHeader(const QString& title, const QString& blurb) {
  const ColourScheme scheme = currentScheme();
  auto* box = new QWidget;
  auto* column = bareColumn(box, 2);
  column->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(scheme)));
  if (!blurb.isEmpty()) {
    auto* b = plainLabel(blurb, TextStyle::caption, palette::textSecondary(scheme));
    b->setWordWrap(true);
    column->addWidget(b);
  }
  return box;
}

QVBoxLayout* titledScrolling(QWidget* page, QVBoxLayout* outer, const QString& title, int maxWidth) {
  QLabel* heading = plainLabel(title, TextStyle::title, palette::textPrimary(currentScheme()), page);
  heading->setContentsMargins(16, 12, 16, 0);
  outer->addWidget(heading);
  QWidget* body = scrollingBody(page, outer);
  auto* centre = new QHBoxLayout(body);
  centre->setContentsMargins(16, 8, 16, 16);
  auto* holder = new QWidget(body);
  holder->setMaximumWidth(maxWidth);
  centre->addStretch(0);
  centre->addWidget(holder, 1);
  centre->addStretch(0);
  auto* column = bareColumn(holder, 16);
  return column;
}

}  // namespace vindle::app
