#pragma once

// The traffic quota of a subscription as its "subscription-userinfo" response
// header reports it.

#include <cstdint>
#include <optional>

#include "support/date.h"

namespace vindle {

struct SubscriptionUserInfo {
  std::optional<std::int64_t> upload;    // bytes
  std::optional<std::int64_t> download;  // bytes
  std::optional<std::int64_t> total;     // quota in bytes
  std::optional<Date> expire;

  bool operator==(const SubscriptionUserInfo&) const = default;
};

}  // namespace vindle
