#include "app/profiles/usage_ring.h"

#include <QPainter>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

using namespace palette;

UsageRing::UsageRing(double fraction, int percent, bool attention, QWidget* parent)
    : QWidget(parent), fraction_(fraction), percent_(percent), attention_(attention) {
  setFixedSize(64, 64);
}

void UsageRing::paintEvent(QPaintEvent*) {
  const ColourScheme scheme = currentScheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
  QPen track(withAlpha(textTertiary(scheme), 0.25), 8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  painter.setPen(track);
  painter.drawEllipse(ring);
  QPen arc(attention_ ? systemRed(scheme) : brandPrimary(scheme), 8, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  painter.drawArc(ring, 90 * 16, -int(fraction_ * 360 * 16));
  painter.setPen(palette::textPrimary(scheme));
  painter.setFont(typography(TextStyle::caption));
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(percent_));
}

}  // namespace vindle::app
