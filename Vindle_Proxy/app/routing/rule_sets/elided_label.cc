#include "app/routing/rule_sets/elided_label.h"

#include <QResizeEvent>

namespace vindle::app::rule_sets {

ElidedLabel::ElidedLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent)
    : QLabel(parent), full_(text) {
  setFont(typography(style));
  QPalette p = palette();
  p.setColor(QPalette::WindowText, colour);
  setPalette(p);
  setTextFormat(Qt::PlainText);
  setToolTip(text);
  setMinimumWidth(40);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  QLabel::resizeEvent(event);
}

}  // namespace vindle::app::rule_sets
