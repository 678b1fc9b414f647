#pragma once

// One server subscription the user keeps: a named URL servers are fetched
// from, whether it refreshes automatically and when it last did.

#include <optional>
#include <string>
#include <string_view>

#include "model/json_coding.h"
#include "support/date.h"
#include "support/uuid.h"

namespace vindle {

struct Subscription {
  Uuid id;
  std::string name;
  std::string url;  // absolute URL text
  bool autoUpdate = false;
  std::optional<Date> lastUpdated;  // absent when never refreshed

  // True for texts a subscription accepts as its URL: not empty, no white
  // space or control characters, and a well-formed scheme and authority when
  // it has a scheme.
  static bool isValidURLText(std::string_view text);
  // What a file others may read keeps of a subscription URL, whose user
  // info, path or query may hold a token: its scheme, host and port
  // ("redacted:" for a URL without a host), itself a valid URL text.
  static std::string urlWithoutSecrets(std::string_view url);

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static Subscription fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static Subscription decode(const Json& object, std::string_view path, DateStrategy dates);

  friend bool operator==(const Subscription& a, const Subscription& b);
};

}  // namespace vindle
