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

FlowLayout::~FlowLayout() {
  for (auto* item : items_) delete item;
}

QLayoutItem* FlowLayout::itemAt(int index) const {
  return index >= 0 && index < count() ? items_[std::size_t(index)] : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
  if (index < 0 || index >= count()) return nullptr;
  QLayoutItem* item = items_[std::size_t(index)];
  items_.erase(items_.begin() + index);
  return item;
}

std::vector<QSize> FlowLayout::sizes() const {
  std::vector<QSize> out;
  for (auto* item : items_) out.push_back(item->sizeHint());
  return out;
}

QSize FlowLayout::sizeHint() const { return flowLayout(sizes(), std::nullopt, gap_).size; }

QSize FlowLayout::minimumSize() const {
  int width = 0;
  for (const auto& s : sizes()) width = std::max(width, s.width());
  return {width, heightForWidth(width)};
}

int FlowLayout::heightForWidth(int width) const { return flowLayout(sizes(), width, gap_).size.height(); }

void FlowLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  auto s = sizes();
  auto placed = flowLayout(s, rect.width(), gap_);
  for (std::size_t i = 0; i < items_.size(); ++i)
    items_[i]->setGeometry(QRect(rect.topLeft() + placed.positions[i], s[i]));
}

UsageRing::UsageRing(double fraction, int percent, bool attention, QWidget* parent)
    : QWidget(parent), fraction_(fraction), percent_(percent), attention_(attention) {
  setFixedSize(64, 64);
}

void UsageRing::paintEvent(QPaintEvent*) {
  const ColourScheme scheme = currentScheme();
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF ring = QRectF(rect()).adjusted(4, 4, -4, -4);
  QPen track(withAlpha(textTertiary(scheme), 0.25), 8, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  painter.setPen(track);
  painter.drawEllipse(ring);
  QPen arc(attention_ ? systemRed(scheme) : brandPrimary(scheme), 8, Qt::SolidLine, Qt::RoundCap);
  painter.setPen(arc);
  painter.drawArc(ring, 90 * 16, -int(fraction_ * 360 * 16));
  painter.setPen(palette::textPrimary(scheme));
  painter.setFont(typography(TextStyle::caption));
  painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("%1%").arg(percent_));
}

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
