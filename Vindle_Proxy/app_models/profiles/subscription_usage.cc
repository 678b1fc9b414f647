#include "app_models/profiles/subscription_usage.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace vindle::app {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("SubscriptionUsage", text); }

std::int64_t nonNegative(const std::optional<std::int64_t>& v) { return v && *v > 0 ? *v : 0; }

}  // namespace

std::optional<std::int64_t> SubscriptionUsage::used(const TrafficQuota& q) {
  if (!q.upload && !q.download) return std::nullopt;
  const std::int64_t up = nonNegative(q.upload), down = nonNegative(q.download);
  if (up > std::numeric_limits<std::int64_t>::max() - down) return std::numeric_limits<std::int64_t>::max();
  return up + down;
}

double SubscriptionUsage::usedFraction(const TrafficQuota& q) {
  if (!q.total || *q.total <= 0) return 0;
  auto u = used(q);
  if (!u) return 0;
  return std::clamp(double(*u) / double(*q.total), 0.0, 1.0);
}

std::optional<int> SubscriptionUsage::daysRemaining(const TrafficQuota& q, const QDateTime& now) {
  if (!q.expire) return std::nullopt;
  return int(now.toLocalTime().date().daysTo(q.expire->toLocalTime().date()));
}

bool SubscriptionUsage::needsAttention(const TrafficQuota& q, const QDateTime& now) {
  if (auto days = daysRemaining(q, now); days && *days < 8) return true;
  if (!q.total || *q.total < 1 || (!q.upload && !q.download)) return false;
  return usedFraction(q) >= 0.9;
}

int SubscriptionUsage::percent(const TrafficQuota& q) { return int(usedFraction(q) * 100.0); }

QString SubscriptionUsage::decimalBytes(std::int64_t bytes) {
  return QLocale().formattedDataSize(std::max<std::int64_t>(bytes, 0), 1, QLocale::DataSizeSIFormat);
}

QString SubscriptionUsage::binaryBytes(std::int64_t bytes) {
  return QLocale().formattedDataSize(std::max<std::int64_t>(bytes, 0), 1, QLocale::DataSizeIecFormat);
}

std::optional<QString> SubscriptionUsage::usageLine(const TrafficQuota& q) {
  auto u = used(q);
  if (!u || !q.total) return std::nullopt;
  return tr("%1 of %2").arg(decimalBytes(*u), decimalBytes(*q.total));
}

std::optional<QString> SubscriptionUsage::expiryLine(const TrafficQuota& q, const QDateTime& now) {
  if (!q.expire) return std::nullopt;
  // The abbreviated date: month name, day and the full year ("Jan 17, 2027").
  return tr("Expires %1 \u00b7 %2 days")
      .arg(QLocale().toString(q.expire->toLocalTime().date(), QStringLiteral("MMM d, yyyy")))
      .arg(*daysRemaining(q, now));
}

QString SubscriptionUsage::accessibilityValue(const TrafficQuota& q) {
  auto u = used(q);
  if (!u || !q.total) return tr("Usage unknown");
  return tr("%1 of %2 used").arg(decimalBytes(*u), decimalBytes(*q.total));
}

std::optional<QString> SubscriptionUsage::cardQuotaText(const std::optional<TrafficQuota>& q) {
  if (!q || !q->total || *q->total < 1) return std::nullopt;
  auto u = used(*q);
  if (!u) return std::nullopt;
  return QStringLiteral("%1 / %2").arg(binaryBytes(*u), binaryBytes(*q->total));
}

FlowLayoutResult flowLayout(const std::vector<QSize>& children, std::optional<int> width, int spacing) {
  FlowLayoutResult out;
  const std::int64_t limit = width ? *width : std::numeric_limits<std::int64_t>::max();
  std::int64_t x = 0, y = 0, lineHeight = 0;
  for (const QSize& child : children) {
    if (x > 0 && x + child.width() > limit) {
      y += lineHeight + spacing;
      x = 0;
      lineHeight = 0;
    }
    out.positions.emplace_back(int(x), int(y));
    x += child.width() + spacing;
    lineHeight = std::max<std::int64_t>(lineHeight, child.height());
  }
  out.size = QSize(width ? *width : int(x), int(y + lineHeight));
  return out;
}

}  // namespace vindle::app
