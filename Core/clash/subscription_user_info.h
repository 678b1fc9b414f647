#pragma once

// The traffic quota of a subscription as its "subscription-userinfo" response
// header reports it.

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/date.h"

namespace vindle {

struct SubscriptionUserInfo {
  std::optional<std::int64_t> upload;    // bytes
  std::optional<std::int64_t> download;  // bytes
  std::optional<std::int64_t> total;     // quota in bytes
  std::optional<Date> expire;

  bool operator==(const SubscriptionUserInfo&) const = default;

  // upload + download (an absent one counts 0); absent when both are, or
  // when the sum leaves the 64-bit range.
  std::optional<std::int64_t> used() const;
  // total - used, never below 0; absent without total or used, or when the
  // difference leaves the 64-bit range.
  std::optional<std::int64_t> remaining() const;

  // Reads the "subscription-userinfo" header value ("upload=1; download=2;
  // total=3; expire=1700000000"); absent when no known key appears.
  static std::optional<SubscriptionUserInfo> parse(std::string_view header);
};

}  // namespace vindle
