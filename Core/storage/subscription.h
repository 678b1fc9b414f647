#pragma once

#include <optional>
#include <string>

#include "support/date.h"
#include "support/json.h"
#include "support/uuid.h"

namespace vindle::storage {

// One server subscription as the server repository stores it under
// "proxy-subscriptions". Its keyed JSON form has the keys of its fields.
struct Subscription {
  Uuid id;
  std::string name;
  std::string url;
  bool autoUpdate = false;
  std::optional<Date> lastUpdated;

  bool operator==(const Subscription&) const = default;

  Json toJSON() const;
  static std::optional<Subscription> fromJSON(const Json& j);
};

}  // namespace vindle::storage
