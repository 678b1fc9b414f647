#include "app/shell/glass_surface.h"

#include "app/shell/palette.h"

#include <QPainter>
#include <QPainterPath>

namespace vindle::app {

GlassLayers glassLayers(const GlassStyle& style, ColourScheme scheme) {
  GlassLayers layers;
  // Thin material for regular glass, ultra-thin for clear: the surface colour
  // with what lies behind showing through.
  layers.material = palette::surface(scheme);
  layers.material.setAlphaF(style.prominence == GlassProminence::regular ? 0.72f : 0.40f);
  if (style.tint) {
    QColor tint = *style.tint;
    tint.setAlphaF(0.16f);
    layers.tint = tint;
  }
  layers.rimTop = QColor(255, 255, 255);
  layers.rimTop.setAlphaF(0.35f);
  layers.rimBottom = QColor(255, 255, 255);
  layers.rimBottom.setAlphaF(0.05f);
  return layers;
}

void paintGlass(QPainter& painter, const QRectF& rect, const GlassStyle& style, ColourScheme scheme) {
  GlassLayers layers = glassLayers(style, scheme);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, style.cornerRadius, style.cornerRadius);
  painter.setClipPath(shape);
  painter.fillPath(shape, layers.material);
  if (layers.tint) painter.fillPath(shape, *layers.tint);
  QLinearGradient rim(rect.topLeft(), rect.bottomLeft());
  rim.setColorAt(0, layers.rimTop);
  rim.setColorAt(1, layers.rimBottom);
  painter.setPen(QPen(QBrush(rim), 1));
  painter.setBrush(Qt::NoBrush);
  qreal inner = std::max<qreal>(0, style.cornerRadius - 0.5);
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), inner, inner);
  painter.restore();
}

GlassPanel::GlassPanel(const GlassStyle& style, QWidget* parent) : QWidget(parent), style_(style) {
  setObjectName(QStringLiteral("glassPanel"));
  setAttribute(Qt::WA_TranslucentBackground);
}

void GlassPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintGlass(painter, QRectF(rect()), style_, currentScheme());
}

AtmosphereView::AtmosphereView(AtmosphereState state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("atmosphere"));
}

void AtmosphereView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window));
}

}  // namespace vindle::app
