#include "app/settings/appearance_preview.h"

#include <QPainter>
#include <QPainterPath>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

using namespace palette;

AppearancePreview::AppearancePreview(QWidget* parent) : QWidget(parent) {
  setMinimumHeight(90);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void AppearancePreview::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const ColourScheme scheme = currentScheme();
  const qreal gap = 16;
  const qreal width = (this->width() - gap) / 2;
  for (int i = 0; i < 2; ++i) {
    const bool dark = i == 1;
    QRectF card(i * (width + gap), 0.5, width, 60);
    QPainterPath outline;
    outline.addRoundedRect(card, 10, 10);
    painter.fillPath(outline, dark ? QColor(Qt::black) : QColor(Qt::white));
    QRectF disc(card.center().x() - 10, card.center().y() - 14, 20, 20);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brandGradient(disc));
    painter.drawEllipse(disc);
    QColor bar(Qt::gray);
    if (!dark) bar.setAlphaF(0.2);
    painter.setBrush(bar);
    painter.drawRoundedRect(QRectF(card.center().x() - 15, disc.bottom() + 4, 30, 4), 2, 2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withAlpha(palette::textPrimary(scheme), 0.1), 1));
    painter.drawPath(outline);
    painter.setPen(textSecondary(scheme));
    painter.setFont(typography(TextStyle::caption));
    painter.drawText(QRectF(card.left(), card.bottom() + 6, card.width(), 20), Qt::AlignHCenter | Qt::AlignTop,
                     dark ? tr("Dark") : tr("Light"));
  }
}

}  // namespace vindle::app
