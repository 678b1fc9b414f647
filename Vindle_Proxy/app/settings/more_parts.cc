#include "app/settings/more_parts.h"

#include <QLabel>

#include "app/shell/design_tokens.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"

namespace vindle::app {

namespace {

void colouredHubText(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, colour);
  palette.setColor(QPalette::Text, colour);
  widget->setPalette(palette);
}

}  // namespace

bool printsHub() {
  static const bool on = qEnvironmentVariableIsSet("VINDLE_PROXY_PRINT_HUB");
  return on;
}

QLabel* hubSectionLabel(const QString& text, double factor, bool bold, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  scaleFont(label, factor, bold ? QFont::DemiBold : QFont::Normal);
  colouredHubText(label, palette::textSecondary(currentScheme()));
  return label;
}

}  // namespace vindle::app
