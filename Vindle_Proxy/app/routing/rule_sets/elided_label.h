#pragma once

#include <QLabel>

#include "app/shell/design_tokens.h"

namespace vindle::app::rule_sets {

// A line cut in the middle when it does not fit; the whole text is its tooltip.
class ElidedLabel final : public QLabel {
 public:
  ElidedLabel(const QString& text, TextStyle style, const QColor& colour, QWidget* parent);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString full_;
};

}  // namespace vindle::app::rule_sets
