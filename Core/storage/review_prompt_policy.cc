#include "storage/review_prompt_policy.h"

namespace vindle::storage {

void ReviewPromptPolicy::recordSuccessfulConnection(AppGroupStore& store) {
  if (!store.defaults()) return;
  store.setReviewSuccessfulConnections(store.reviewSuccessfulConnections() + 1);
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

void ReviewPromptPolicy::recordPrompt(Date at, AppGroupStore& store) {
  if (!store.defaults()) return;
  store.setReviewPromptCount(store.reviewPromptCount() + 1);
  store.setReviewLastPromptDate(at);
}

void ReviewPromptPolicy::markRated(AppGroupStore& store) {
  if (!store.defaults()) return;
  store.setReviewRated(true);
}

}  // namespace vindle::storage
