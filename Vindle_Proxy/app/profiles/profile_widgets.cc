#include "app/profiles/profile_widgets.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/shell/rows.h"
#include "app/shell/kit_cards.h"
#include "app/shell/palette.h"
#include "app_models/profiles/subscription_usage.h"

namespace vindle::app {

using namespace palette;

QWidget* makeSubscriptionUsageCard(const TrafficQuota& traffic, QWidget* parent) {
  const ColourScheme scheme = currentScheme();
  const QDateTime now = QDateTime::currentDateTime();
  const bool attention = SubscriptionUsage::needsAttention(traffic, now);
  auto* content = new QWidget;
  auto* column = bareColumn(content, 12);
  column->addWidget(sectionHeader(QObject::tr("Subscription"), content));
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  auto* ring = new UsageRing(SubscriptionUsage::usedFraction(traffic), SubscriptionUsage::percent(traffic), attention,
                             content);
  ring->setAccessibleName(QObject::tr("Subscription"));
  ring->setAccessibleDescription(SubscriptionUsage::accessibilityValue(traffic));
  row->addWidget(ring);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(4);
  if (auto usage = SubscriptionUsage::usageLine(traffic))
    lines->addWidget(textLabel(*usage, TextStyle::body, std::nullopt, content));
  if (auto expiry = SubscriptionUsage::expiryLine(traffic, now))
    lines->addWidget(textLabel(*expiry, TextStyle::caption,
                               attention ? systemRed(scheme) : textSecondary(scheme), content));
  row->addLayout(lines);
  row->addStretch(1);
  column->addLayout(row);
  auto* card = new Card(content, true, parent);
  card->setObjectName(QStringLiteral("subscriptionUsage"));
  return card;
}

ChoiceCard* actionRow(const QString& symbol, const QString& title, const QString& subtitle, const QString& name,
                      QWidget* parent) {
  auto* row = new ChoiceCard(symbol, parent);
  row->setTitle(title);
  row->setSubtitle(subtitle);
  row->setObjectName(name);
  row->setAccessibleName(title);
  return row;
}

QLabel* sectionHeader(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(TextStyle::headline));
  return label;
}

QLabel* textLabel(const QString& text, TextStyle style, std::optional<QColor> colour, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(typography(style));
  label->setWordWrap(true);
  if (colour) {
    setTextColour(label, *colour);
  }
  return label;
}

void showExportedFile(const QString& path, QWidget* parent) {
  QMessageBox box(QMessageBox::Information, QObject::tr("Share configuration"), QObject::tr("Share configuration"),
                  QMessageBox::NoButton, parent);
  box.setObjectName(QStringLiteral("shareConfiguration"));
  box.setInformativeText(path);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  auto* folder = box.addButton(QObject::tr("Open Folder"), QMessageBox::ActionRole);
  box.addButton(QMessageBox::Close);
  box.exec();
  if (box.clickedButton() == folder)
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
}

}  // namespace vindle::app
