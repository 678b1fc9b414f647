#pragma once

// The interface's named design tokens: colours and gradients, spacing, corner
// radii, the type scale, shadows and springs. Every kit piece takes its look
// from here, so the brand colour, the status colours and the card look are
// the same on every screen. Tokens are constants; the dynamic text colours
// resolve against the scheme they are drawn in.

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QRectF>

#include "app_models/settings/theme_manager.h"

class QPainter;
class QPalette;
class QWidget;

namespace vindle::app {

// `colour` with its alpha multiplied by `alpha`.
inline QColor withAlpha(QColor colour, double alpha) {
  colour.setAlphaF(static_cast<float>(colour.alphaF() * alpha));
  return colour;
}

namespace palette {
// The brand colour of the application's resources; accent equals it.
QColor brandPrimary(ColourScheme scheme);
QColor accent(ColourScheme scheme);
inline QColor brandBlue() { return QColor(28, 164, 232); }
inline QColor brandViolet() { return QColor(107, 79, 176); }
inline QColor indigo() { return QColor(79, 70, 229); }
inline QColor cyan() { return QColor(6, 182, 212); }
inline QColor success() { return QColor(16, 185, 129); }
inline QColor warning() { return QColor(245, 158, 11); }
inline QColor danger() { return QColor(239, 68, 68); }
inline QColor info() { return QColor(56, 189, 248); }
inline QColor statusConnected() { return success(); }
inline QColor statusConnecting() { return warning(); }
QColor statusDisconnected(ColourScheme scheme);  // the system gray at 40 %
inline QColor onAccent() { return QColor(Qt::white); }
QColor systemRed(ColourScheme scheme);

// The system label colours of a scheme.
QColor textPrimary(ColourScheme scheme);
// With increased contrast: the label colour at 82 % / 62 % alpha; otherwise
// the scheme's secondary / tertiary label colours.
QColor textSecondary(ColourScheme scheme, bool highContrast = false);
QColor textTertiary(ColourScheme scheme, bool highContrast = false);

QColor windowBackground(ColourScheme scheme);
QColor pageBackground(ColourScheme scheme);
QColor surface(ColourScheme scheme);  // card surfaces
QColor separator(ColourScheme scheme);

// Blue to violet, top leading to bottom trailing (diagonal) or top to bottom.
QLinearGradient brandGradient(const QRectF& rect);
QLinearGradient buttonGradient(const QRectF& rect);
}  // namespace palette

namespace spacing {
inline constexpr int xxs = 2;
inline constexpr int xs = 4;
inline constexpr int s = 8;
inline constexpr int m = 12;
inline constexpr int l = 16;
inline constexpr int xl = 24;
inline constexpr int xxl = 32;
}  // namespace spacing

namespace radius {
inline constexpr qreal banner = 8;   // inline messages, small controls
inline constexpr qreal card = 12;    // cards and glass panels
inline constexpr qreal sheet = 16;   // toasts and floating panels
}  // namespace radius

// The type scale: the application font at the size and weight of a style.
enum class TextStyle { largeTitle, title, headline, subheadline, body, callout, caption, captionBold, captionMono, caption2Bold };
QFont typography(TextStyle style);
inline constexpr QFont::Weight iconWeight = QFont::Medium;
int textPixelSize(TextStyle style);
// The system's fixed-pitch font at a pixel size: code, logs, headers.
QFont monospaceFont(int pixelSize);

struct Shadow {
  QColor colour;
  qreal radius;
  qreal x;
  qreal y;
};
namespace elevation {
inline Shadow subtle() { return {QColor(0, 0, 0, 15), 4, 0, 2}; }     // 6 %
inline Shadow raised() { return {QColor(0, 0, 0, 20), 8, 0, 4}; }     // 8 %
inline Shadow floating() { return {QColor(0, 0, 0, 31), 16, 0, 8}; }  // 12 %
}  // namespace elevation

struct Spring {
  double response;  // seconds
  double dampingFraction;
};
namespace motion {
inline constexpr Spring quick{0.3, 0.8};
inline constexpr Spring smooth{0.45, 0.75};
inline constexpr Spring bouncy{0.5, 0.7};
}  // namespace motion

// Paints `shadow` for a rounded rectangle (soft edge of `radius` pixels).
void paintShadow(QPainter& painter, const QRectF& shape, qreal cornerRadius, const Shadow& shadow);

// The card surface under content laid out in `rect`: the surface colour in a
// 12 px rounded rectangle, a 1 px rim of the label colour at 5 %, and the
// raised shadow when `elevated`, the subtle one otherwise. The caller keeps
// shadowMargins() free around `rect`.
Shadow cardShadow(bool elevated);
void paintCardSurface(QPainter& painter, const QRectF& rect, bool elevated, ColourScheme scheme);
int shadowMargin(const Shadow& shadow);

// Whether `widget` has the focus and it came by the keyboard (Tab, a
// shortcut) in its window: the program's own painted controls draw their
// focus frame then, as the style does for its controls.
bool showsFocusFrame(const QWidget* widget);
// The focus frame: a 2-pixel ring in the accent (the palette's Highlight)
// along `rect` (a circle when `radius` is half its side).
void paintFocusFrame(QPainter& painter, const QRectF& rect, qreal radius, const QPalette& colours);

}  // namespace vindle::app
