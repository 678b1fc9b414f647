#include "storage/review_prompt_policy.h"

#include "storage/app_logger.h"

namespace vindle::storage {

namespace {

constexpr Logger kLogger = coreLogger("ReviewPromptPolicy");

bool logged(bool written, std::string_view what) {
  if (!written) kLogger.error(std::string(what) + " could not be stored in the settings suite");
  return written;
}

}  // namespace

bool ReviewPromptPolicy::recordSuccessfulConnection(AppGroupStore& store) {
  if (!store.defaults()) return false;
  return logged(store.setReviewSuccessfulConnections(store.reviewSuccessfulConnections() + 1),
                "The count of successful connections");
}

bool ReviewPromptPolicy::shouldPrompt(Date now, const AppGroupStore& store) {
  if (!store.defaults()) return false;
  if (store.reviewRated()) return false;
  std::int64_t count = store.reviewPromptCount();
  if (count >= kMaxPrompts) return false;
  if (store.reviewSuccessfulConnections() < connectionsNeeded(count)) return false;
  auto last = store.reviewLastPromptDate();
  if (!last) return true;
  return now.secondsSince(*last) >= kMinSecondsBetweenPrompts;
}

bool ReviewPromptPolicy::recordPrompt(Date at, AppGroupStore& store) {
  if (!store.defaults()) return false;
  const std::int64_t count = store.reviewPromptCount();
  if (!logged(store.setReviewPromptCount(count + 1), "The review prompt count")) return false;
  if (store.setReviewLastPromptDate(at)) return true;
  // The count without its date would let the next prompt come at once.
  if (!store.setReviewPromptCount(count)) kLogger.error("The review prompt count could not be put back");
  return logged(false, "The date of the review prompt");
}

bool ReviewPromptPolicy::markRated(AppGroupStore& store) {
  if (!store.defaults()) return false;
  return logged(store.setReviewRated(true), "The review rating");
}

}  // namespace vindle::storage
