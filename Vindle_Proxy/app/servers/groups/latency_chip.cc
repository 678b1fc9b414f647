#include "app/servers/groups/latency_chip.h"

#include <QFontMetrics>
#include <QPainter>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"

namespace vindle::app {

namespace {

const QString& probingDots() {
  static const QString dots = QStringLiteral("\u2022\u2022\u2022");
  return dots;
}

// A badge's padding, as the card kit's Badge has it.
constexpr int kBadgeSide = 6;
constexpr int kBadgeTop = 2;

}  // namespace

QColor chipColour(ChipBand band) {
  switch (band) {
    case ChipBand::fast: return QColor(52, 199, 89);
    case ChipBand::good: return QColor::fromRgbF(0.6f, 0.8f, 0.2f);
    case ChipBand::slow: return QColor(255, 204, 0);
    case ChipBand::poor: return QColor(255, 149, 0);
  }
  return {};
}

QSize latencyChipSize(const PaintedChip& chip) {
  switch (chip.state) {
    case LatencyChip::State::none: return {};
    case LatencyChip::State::probing: {
      const QFontMetrics metrics(typography(TextStyle::caption));
      return {metrics.horizontalAdvance(probingDots()), metrics.height()};
    }
    case LatencyChip::State::failed:
    case LatencyChip::State::measured: {
      if (chip.text.isEmpty()) return {};
      const QFontMetrics metrics(typography(TextStyle::caption2Bold));
      return {metrics.horizontalAdvance(chip.text) + 2 * kBadgeSide, metrics.height() + 2 * kBadgeTop};
    }
  }
  return {};
}

void paintLatencyChip(QPainter& painter, const PaintedChip& chip, qreal left, qreal middle) {
  const QSize size = latencyChipSize(chip);
  if (size.isEmpty()) return;
  const ColourScheme scheme = currentScheme();
  const QRectF box(left, middle - size.height() / 2.0, size.width(), size.height());
  painter.save();
  if (chip.state == LatencyChip::State::probing) {
    painter.setFont(typography(TextStyle::caption));
    painter.setPen(palette::textSecondary(scheme));
    painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, probingDots());
    painter.restore();
    return;
  }
  const QColor fill = chip.state == LatencyChip::State::failed ? palette::textTertiary(scheme) : chipColour(chip.band);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  painter.setPen(palette::onAccent());
  painter.setFont(typography(TextStyle::caption2Bold));
  painter.drawText(box.adjusted(kBadgeSide, kBadgeTop, -kBadgeSide, -kBadgeTop), Qt::AlignCenter | Qt::TextSingleLine,
                   chip.text);
  painter.restore();
}

}  // namespace vindle::app
