#include "app/dns/smart_dns_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/shell/design_tokens.h"
#include "app/dns/local_dns_hint_card.h"
#include "app/shell/palette.h"
#include "app/shell/rows.h"
#include "app_models/dns/local_dns_hint_model.h"

namespace vindle::app {

using palette::accent;
using palette::danger;
using palette::success;
using palette::textSecondary;

QString dnsCss(const QColor& colour) { return colour.name(QColor::HexArgb); }

QColor dnsSchemeColour(const QString& scheme) {
  const QString s = scheme.toUpper();
  if (s == QLatin1String("DOH")) return QColor(0, 122, 255);
  if (s == QLatin1String("DOT")) return QColor(52, 199, 89);
  if (s == QLatin1String("DOQ")) return QColor(175, 82, 222);
  return QColor(142, 142, 147);
}

QString dnsBadgeHtml(const QString& text, const QColor& colour) {
  return QStringLiteral("<span style='background:%1;color:%2;font-weight:600;font-size:small;'>&nbsp;%3&nbsp;</span>")
      .arg(dnsCss(withAlpha(colour, 0.15)), dnsCss(colour), text.toHtmlEscaped());
}

QString dnsResultHtml(const DnsTestResult& result) {
  const QColor colour = result.success ? success() : danger();
  const QString mark = result.success ? QStringLiteral("\u2714") : QStringLiteral("\u2716");
  return QStringLiteral("<span style='color:%1;font-size:small;'>%2 %3</span>")
      .arg(dnsCss(colour), mark, SmartDnsSettingsModel::resultText(result).toHtmlEscaped());
}

QLabel* dnsCaption(const QString& text, QWidget* parent, bool secondary) {
  auto* label = new QLabel(text, parent);
  label->setWordWrap(true);
  label->setFont(typography(TextStyle::caption));
  if (secondary) label->setStyleSheet(QStringLiteral("color:%1;").arg(dnsCss(textSecondary(currentScheme()))));
  return label;
}

QLabel* dnsHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text.toUpper(), parent);
  label->setFont(typography(TextStyle::captionBold));
  label->setStyleSheet(QStringLiteral("color:%1;").arg(dnsCss(textSecondary(currentScheme()))));
  return label;
}

QPushButton* dnsLinkButton(const QString& text, const QString& symbol, QWidget* parent) {
  auto* button = new QPushButton(symbolIcon(symbol, accent(currentScheme()), 32), text, parent);
  button->setFlat(true);
  button->setCursor(Qt::PointingHandCursor);
  button->setStyleSheet(QStringLiteral("QPushButton{text-align:left;padding:4px 0;color:%1;}")
                            .arg(dnsCss(accent(currentScheme()))));
  return button;
}

// Shows the local resolver's hint under `above` and reads it.
void addDnsHintCard(LocalDnsHintModel& hint, QWidget* above) {
  auto* layout = qobject_cast<QVBoxLayout*>(above->parentWidget()->layout());
  layout->insertWidget(layout->indexOf(above) + 1, new LocalDnsHintCard(hint, above->parentWidget()));
  hint.refresh();
}

}  // namespace vindle::app
