#include "storage/review_prompt_policy.h"

#include "storage_fixture.h"

namespace vindle::storage {
namespace {

using testing::SuiteStoreTest;

class ReviewPromptPolicyTest : public SuiteStoreTest {
 protected:
  void connect(int times) {
    for (int i = 0; i < times; ++i) ReviewPromptPolicy::recordSuccessfulConnection(*store);
  }
  Date t0 = Date::fromUnixSeconds(1700000000);
};

TEST_F(ReviewPromptPolicyTest, PromptsAreSpacedByConnectionsAndTime) {
  connect(2);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));
  connect(1);
  EXPECT_TRUE(ReviewPromptPolicy::shouldPrompt(t0, *store));
  ReviewPromptPolicy::recordPrompt(t0, *store);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));  // no time has passed

  connect(5);  // 8 in all
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(44 * 86400), *store));
  EXPECT_TRUE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(3888000), *store));
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(-1), *store));  // a date in the future

  ReviewPromptPolicy::markRated(*store);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(1e9), *store));
}

TEST_F(ReviewPromptPolicyTest, NeverMoreThanThreePrompts) {
  store->setReviewPromptCount(3);
  connect(100);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));
}

}  // namespace
}  // namespace vindle::storage
