#include "app/shell/app_style.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace vindle::app {

namespace {

QPalette::ColorGroup groupOf(const QStyleOption* option) {
  if (!(option->state & QStyle::State_Enabled)) return QPalette::Disabled;
  return option->state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive;
}

// `a` moved towards `b` by `amount` (0 to 1).
QColor mixed(const QColor& a, const QColor& b, double amount) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * amount),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * amount),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * amount));
}

// The square or circle an indicator fills: centred in its rectangle, on
// half pixels so a one-pixel outline stays crisp.
QRectF indicatorBox(const QRect& rect) {
  const qreal side = std::max(8, std::min(rect.width(), rect.height()) - 1);
  QRectF box(0, 0, side, side);
  box.moveCenter(QRectF(rect).center());
  return QRectF(std::floor(box.x()) + 0.5, std::floor(box.y()) + 0.5, side - 1, side - 1);
}

struct IndicatorColours {
  QColor fill, outline, mark;
};

// A check box's or radio button's colours: checked (or partly) the accent
// with the mark on it; unchecked the field colour in a secondary-text
// outline. Pressed, the fill leans towards the text colour.
IndicatorColours indicatorColours(const QStyleOption* option) {
  const QPalette& colours = option->palette;
  const QPalette::ColorGroup group = groupOf(option);
  const bool marked = option->state & (QStyle::State_On | QStyle::State_NoChange);
  IndicatorColours out;
  if (marked) {
    out.fill = colours.color(group, QPalette::Highlight);
    out.outline = out.fill;
    out.mark = colours.color(group, QPalette::HighlightedText);
  } else {
    out.fill = colours.color(group, QPalette::Base);
    out.outline = colours.color(group, QPalette::PlaceholderText);
  }
  if (option->state & QStyle::State_Sunken) out.fill = mixed(out.fill, colours.color(group, QPalette::Text), 0.18);
  if (option->state & QStyle::State_MouseOver && !marked) {
    out.outline = mixed(out.outline, colours.color(group, QPalette::Highlight), 0.5);
  }
  return out;
}

bool keyboardFocused(const QStyleOption* option) {
  return (option->state & QStyle::State_HasFocus) && (option->state & QStyle::State_KeyboardFocusChange);
}

void drawFocusRing(QPainter* painter, const QStyleOption* option, const QRectF& box, qreal radius) {
  QPen ring(option->palette.color(QPalette::Active, QPalette::Highlight), 1.5);
  painter->setPen(ring);
  painter->setBrush(Qt::NoBrush);
  painter->drawRoundedRect(box.adjusted(-2, -2, 2, 2), radius + 2, radius + 2);
}

void drawCheckMark(QPainter* painter, const QRectF& box, const QColor& colour, bool partly) {
  const qreal s = box.width();
  painter->setPen(QPen(colour, std::max<qreal>(1.5, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter->setBrush(Qt::NoBrush);
  const QPointF o = box.topLeft();
  if (partly) {
    painter->drawLine(o + QPointF(s * 0.26, s * 0.5), o + QPointF(s * 0.74, s * 0.5));
    return;
  }
  painter->drawPolyline(QPolygonF({o + QPointF(s * 0.24, s * 0.52), o + QPointF(s * 0.42, s * 0.70),
                                   o + QPointF(s * 0.76, s * 0.30)}));
}

void drawCheckBox(const QStyleOption* option, QPainter* painter) {
  const QRectF box = indicatorBox(option->rect);
  const qreal radius = box.width() * 0.22;
  const IndicatorColours colours = indicatorColours(option);
  painter->setPen(QPen(colours.outline, 1.0));
  painter->setBrush(colours.fill);
  painter->drawRoundedRect(box, radius, radius);
  if (option->state & QStyle::State_On) {
    drawCheckMark(painter, box, colours.mark, false);
  } else if (option->state & QStyle::State_NoChange) {
    drawCheckMark(painter, box, colours.mark, true);
  }
  if (keyboardFocused(option)) drawFocusRing(painter, option, box, radius);
}

void drawRadioButton(const QStyleOption* option, QPainter* painter) {
  const QRectF box = indicatorBox(option->rect);
  const IndicatorColours colours = indicatorColours(option);
  painter->setPen(QPen(colours.outline, 1.0));
  painter->setBrush(colours.fill);
  painter->drawEllipse(box);
  if (option->state & QStyle::State_On) {
    const qreal dot = box.width() * 0.4;
    painter->setPen(Qt::NoPen);
    painter->setBrush(colours.mark);
    painter->drawEllipse(QRectF(box.center() - QPointF(dot / 2, dot / 2), QSizeF(dot, dot)));
  }
  if (keyboardFocused(option)) drawFocusRing(painter, option, box, box.width() / 2);
}

// A menu's check mark: the mark alone in the row's text colour (the
// highlighted row's when selected); nothing when unchecked.
void drawMenuCheck(const QStyleOption* option, QPainter* painter) {
  if (!(option->state & (QStyle::State_On | QStyle::State_NoChange))) return;
  const QPalette::ColorGroup group = groupOf(option);
  const QColor colour = option->palette.color(
      group, option->state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text);
  drawCheckMark(painter, indicatorBox(option->rect), colour, !(option->state & QStyle::State_On));
}

}  // namespace

AppStyle::AppStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
  switch (element) {
    case PE_IndicatorCheckBox:
    case PE_IndicatorItemViewItemCheck:
    case PE_IndicatorRadioButton: {
      painter->save();
      painter->setRenderHint(QPainter::Antialiasing, true);
      // Disabled controls are drawn faded, as their labels are.
      if (!(option->state & State_Enabled)) painter->setOpacity(0.5);
      if (element == PE_IndicatorRadioButton) {
        drawRadioButton(option, painter);
      } else if (element == PE_IndicatorCheckBox && qobject_cast<const QMenu*>(widget)) {
        drawMenuCheck(option, painter);
      } else {
        drawCheckBox(option, painter);
      }
      painter->restore();
      return;
    }
    default: break;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

}  // namespace vindle::app
