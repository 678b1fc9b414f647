#pragma once

// The latency of one policy-group member as the group screens show it: a
// row of dots while probing, "timeout" on a grey badge, "42 ms" on a badge
// in its band's colour, or nothing, painted into the rows of the group lists.

#include <QColor>
#include <QSize>

#include "app_models/servers/groups/group_screens_model.h"

class QPainter;
class QPointF;

namespace vindle::app {

QColor chipColour(ChipBand band);

// A chip as the rows' roles carry it.
struct PaintedChip {
  LatencyChip::State state = LatencyChip::State::none;
  QString text;
  ChipBand band = ChipBand::fast;
};
// Its size as drawn (empty for none).
QSize latencyChipSize(const PaintedChip& chip);
// Draws it with its left edge at `left`, centred on `middle`.
void paintLatencyChip(QPainter& painter, const PaintedChip& chip, qreal left, qreal middle);

}  // namespace vindle::app
