#include "app/shell/design_tokens.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vindle::app::palette {

namespace {
bool isDark(ColourScheme scheme) { return scheme == ColourScheme::dark; }
}  // namespace

QColor brandPrimary(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0x7C, 0x8C, 0xFF) : QColor(0x4F, 0x5B, 0xD5);
}
QColor accent(ColourScheme scheme) { return brandPrimary(scheme); }

QColor statusDisconnected(ColourScheme scheme) {
  QColor gray = isDark(scheme) ? QColor(0x98, 0x98, 0x9D) : QColor(0x8E, 0x8E, 0x93);
  gray.setAlphaF(0.4f);
  return gray;
}

QColor systemRed(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0xFF, 0x45, 0x3A) : QColor(0xFF, 0x3B, 0x30);
}

QColor textPrimary(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0xF2, 0xF3, 0xF7) : QColor(0x14, 0x16, 0x1C);
}

namespace {
// A softer text colour: the primary text faded to `alpha` under high
// contrast, else the scheme's own tone.
QColor textTone(ColourScheme scheme, bool highContrast, float alpha, QColor dark, QColor light) {
  if (!highContrast) return isDark(scheme) ? dark : light;
  QColor label = textPrimary(scheme);
  label.setAlphaF(alpha);
  return label;
}
}  // namespace

QColor textSecondary(ColourScheme scheme, bool highContrast) {
  return textTone(scheme, highContrast, 0.82f, QColor(0xA0, 0xA6, 0xB4), QColor(0x5E, 0x64, 0x72));
}

QColor textTertiary(ColourScheme scheme, bool highContrast) {
  return textTone(scheme, highContrast, 0.62f, QColor(0x6E, 0x73, 0x80), QColor(0x92, 0x96, 0xA0));
}

QColor windowBackground(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0x1C, 0x1E, 0x24) : QColor(0xF4, 0xF5, 0xF8);
}
QColor pageBackground(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0x16, 0x18, 0x1D) : QColor(0xEC, 0xED, 0xF1);
}
QColor surface(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0x24, 0x27, 0x2E) : QColor(0xFF, 0xFF, 0xFF);
}
QColor separator(ColourScheme scheme) {
  return isDark(scheme) ? QColor(0x3A, 0x3D, 0x46) : QColor(0xD8, 0xDA, 0xE0);
}

QLinearGradient brandGradient(const QRectF& rect) {
  QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
  gradient.setColorAt(0, brandBlue());
  gradient.setColorAt(1, brandViolet());
  return gradient;
}

QLinearGradient buttonGradient(const QRectF& rect) {
  QLinearGradient gradient(QPointF(rect.center().x(), rect.top()), QPointF(rect.center().x(), rect.bottom()));
  gradient.setColorAt(0, brandBlue());
  gradient.setColorAt(1, brandViolet());
  return gradient;
}

}  // namespace vindle::app::palette

namespace vindle::app {

int textPixelSize(TextStyle style) {
  switch (style) {
    case TextStyle::largeTitle: return 28;
    case TextStyle::title: return 20;
    case TextStyle::headline: return 15;
    case TextStyle::subheadline: return 13;
    case TextStyle::body: return 14;
    case TextStyle::callout: return 13;
    case TextStyle::caption:
    case TextStyle::captionBold:
    case TextStyle::captionMono: return 12;
    case TextStyle::caption2Bold: return 11;
  }
  return 14;
}

QFont monospaceFont(int pixelSize) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  return font;
}

QFont typography(TextStyle style) {
  QFont font = QApplication::font();
  if (style == TextStyle::captionMono) {
    font.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
  }
  font.setPixelSize(textPixelSize(style));
  switch (style) {
    case TextStyle::largeTitle:
    case TextStyle::captionBold:
    case TextStyle::caption2Bold: font.setWeight(QFont::Bold); break;
    case TextStyle::title:
    case TextStyle::headline: font.setWeight(QFont::DemiBold); break;
    case TextStyle::subheadline: font.setWeight(QFont::Medium); break;
    default: font.setWeight(QFont::Normal); break;
  }
  return font;
}

int shadowMargin(const Shadow& shadow) {
  return static_cast<int>(std::ceil(shadow.radius + std::max(std::abs(shadow.x), std::abs(shadow.y))));
}

void paintShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius, const Shadow& shadow) {
  painter.save();
  painter.setPen(Qt::NoPen);
  // Rings of falling alpha approximate a blur of `radius` pixels.
  int steps = std::max(1, static_cast<int>(shadow.radius));
  QRectF base = shape.translated(shadow.x, shadow.y);
  for (int i = steps; i >= 1; --i) {
    qreal grow = i;
    QColor colour = shadow.colour;
    colour.setAlphaF(shadow.colour.alphaF() * 2.0f / static_cast<float>(steps + 1) *
                     static_cast<float>(steps - i + 1) / static_cast<float>(steps));
    painter.setBrush(colour);
    QRectF ring = base.adjusted(-grow, -grow, grow, grow);
    painter.drawRoundedRect(ring, cornerRadius + grow, cornerRadius + grow);
  }
  painter.restore();
}

Shadow cardShadow(bool elevated) { return elevated ? elevation::raised() : elevation::subtle(); }

void paintCardSurface(QPainter& painter, const QRectF& rect, bool elevated, ColourScheme scheme) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  paintShadow(painter, rect, radius::card, cardShadow(elevated));
  QPainterPath shape;
  shape.addRoundedRect(rect, radius::card, radius::card);
  painter.fillPath(shape, palette::surface(scheme));
  QColor rim = palette::textPrimary(scheme);
  rim.setAlphaF(0.05f);
  painter.setPen(QPen(rim, 1));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius::card, radius::card);
  painter.restore();
}

bool showsFocusFrame(const QWidget* widget) {
  return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& colours) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colours.color(QPalette::Active, QPalette::Highlight), 2));
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), std::max<qreal>(0, radius - 1), std::max<qreal>(0, radius - 1));
  painter.restore();
}

}  // namespace vindle::app
