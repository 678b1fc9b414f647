#pragma once

#include <string_view>

#include "storage/settings_store.h"
#include "support/date.h"

namespace vindle::storage {

// When the application may ask the user to rate it: after 3, 8 and 13
// successful connections, at least 45 days apart, at most three times, and
// never again once the user has rated it. On Linux, rating means opening the
// project page (`kRatingPageURL`). The counters live in the settings suite.
class ReviewPromptPolicy {
 public:
  ReviewPromptPolicy() = delete;

  static constexpr std::int64_t kMaxPrompts = 3;
  static constexpr double kMinSecondsBetweenPrompts = 3888000;  // 45 days
  static constexpr std::string_view kRatingPageURL = "https://github.com/tassowe/vindleproxy";

  static std::int64_t connectionsNeeded(std::int64_t promptCount) { return promptCount * 5 + 3; }

  // Each record is true when the suite holds it; false (logged at error
  // level, nothing changed) when there is no suite or its file could not be
  // written.
  static bool recordSuccessfulConnection(AppGroupStore& store);
  static bool shouldPrompt(Date now, const AppGroupStore& store);
  static bool recordPrompt(Date at, AppGroupStore& store);
  static bool markRated(AppGroupStore& store);
};

}  // namespace vindle::storage
