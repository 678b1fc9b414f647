#pragma once

// A subscription's quota as the usage card and the profile card read it: the
// share used, the days left, whether it needs attention (nearly used up or
// about to expire), and the texts shown; and the flow layout that wraps the
// report's group pills onto further lines.

#include <QDateTime>
#include <QSize>
#include <QRect>
#include <QString>

#include <optional>
#include <vector>

#include "app_models/profiles/profile_service.h"

namespace vindle::app {

struct SubscriptionUsage {
  // upload + download, an absent one counting 0, held in the 64-bit range
  // (negative figures from a server count as 0); absent when both are.
  static std::optional<std::int64_t> used(const TrafficQuota& q);
  // used / total capped to 0…1; 0 without a positive total or any usage.
  static double usedFraction(const TrafficQuota& q);
  // Whole calendar days from `now` to the expiry; past dates give 0 or less.
  static std::optional<int> daysRemaining(const TrafficQuota& q, const QDateTime& now);
  // Fewer than 8 days left, or at least 90 % used.
  static bool needsAttention(const TrafficQuota& q, const QDateTime& now);
  static int percent(const TrafficQuota& q);  // the fraction × 100, fraction dropped
  // "3 GB of 10 GB", only with usage and a total; decimal units.
  static std::optional<QString> usageLine(const TrafficQuota& q);
  // "Expires <date> · N days", only with an expiry.
  static std::optional<QString> expiryLine(const TrafficQuota& q, const QDateTime& now);
  static QString accessibilityValue(const TrafficQuota& q);
  // The profile card's quota line "used / total" (1024-based units), shown
  // only with a total of at least 1 and some usage.
  static std::optional<QString> cardQuotaText(const std::optional<TrafficQuota>& q);
  static QString decimalBytes(std::int64_t bytes);
  static QString binaryBytes(std::int64_t bytes);
};

// Children laid out left to right, a new line when the next one would pass
// the limit (never for the first on a line). `width` absent: one line, and
// the width used (one spacing after the last child included).
struct FlowLayoutResult {
  QSize size;
  std::vector<QPoint> positions;
};
FlowLayoutResult flowLayout(const std::vector<QSize>& children, std::optional<int> width, int spacing);

}  // namespace vindle::app
