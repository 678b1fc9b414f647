#pragma once

// The program's widget style: Fusion, with check boxes, radio buttons and
// menu check marks drawn from palette roles that read in both schemes. Fusion
// outlines its indicators in a shade of the window colour, which vanishes on
// a dark window; here an indicator's outline is the secondary text colour
// (PlaceholderText), a checked one is filled with the accent (Highlight) and
// marked in HighlightedText, and a menu's check mark is drawn in the row's
// own text colour.

#include <QProxyStyle>

namespace vindle::app {

class AppStyle final : public QProxyStyle {
 public:
  AppStyle();

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};

}  // namespace vindle::app
