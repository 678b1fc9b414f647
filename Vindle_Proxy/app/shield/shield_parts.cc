#include "app/shield/shield_parts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

QString shieldCss(const QColor& colour) { return colour.name(QColor::HexArgb); }

QLabel* shieldSymbol(const QString& symbol, const QColor& colour, int size, QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setFixedWidth(qMax(28, size + 4));
  icon->setAlignment(Qt::AlignCenter);
  icon->setPixmap(symbolIcon(symbol, colour, size).pixmap(size, size));
  return icon;
}

// A section's header: the title in the headline style and, under it, the
// blurb in the caption style.
QWidget* shieldSectionHeader(const QString& title, const QString& blurb, QWidget* parent,
                       const std::optional<QString>& symbol) {
  auto* box = new QWidget(parent);
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(0, spacing::s, 0, 0);
  layout->setSpacing(spacing::xxs);
  auto* line = new QHBoxLayout;
  line->setSpacing(spacing::s);
  if (symbol) {
    auto* icon = new QLabel(box);
    icon->setPixmap(symbolIcon(*symbol, palette::textSecondary(currentScheme()), 16).pixmap(16, 16));
    line->addWidget(icon);
  }
  line->addWidget(plainLabel(title, TextStyle::headline, palette::textPrimary(currentScheme()), box), 1);
  layout->addLayout(line);
  if (!blurb.isEmpty()) layout->addWidget(secondaryText(blurb, box));
  return box;
}

// A card of rows with thin dividers between them.
Card* shieldRowsCard(const std::vector<QWidget*>& rows, QWidget* parent) {
  auto* content = new QWidget;
  auto* layout = bareColumn(content, 0);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) {
      auto* divider = new QFrame(content);
      divider->setFixedHeight(1);
      divider->setStyleSheet(QStringLiteral("background:%1;").arg(shieldCss(palette::separator(currentScheme()))));
      layout->addWidget(divider);
    }
    layout->addWidget(rows[i]);
  }
  return new Card(content, false, parent);
}

void keepShieldScrollPosition(QWidget* content) {
  QWidget* w = content;
  while (w && !qobject_cast<QScrollArea*>(w)) w = w->parentWidget();
  auto* area = qobject_cast<QScrollArea*>(w);
  if (!area) return;
  const int value = area->verticalScrollBar()->value();
  QTimer::singleShot(0, area, [area, value] { area->verticalScrollBar()->setValue(value); });
}

}  // namespace vindle::app
