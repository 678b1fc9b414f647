#include "storage/review_prompt_policy.h"

#include "storage_fixture.h"
#include "testing/file_size_cap.h"

namespace vindle::storage {
namespace {

using testing::SuiteStoreTest;

class ReviewPromptPolicyTest : public SuiteStoreTest {
 protected:
  void connect(int times) {
    for (int i = 0; i < times; ++i) ASSERT_TRUE(ReviewPromptPolicy::recordSuccessfulConnection(*store));
  }
  Date t0 = Date::fromUnixSeconds(1700000000);
};

TEST_F(ReviewPromptPolicyTest, PromptsAreSpacedByConnectionsAndTime) {
  connect(2);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));
  connect(1);
  EXPECT_TRUE(ReviewPromptPolicy::shouldPrompt(t0, *store));
  ASSERT_TRUE(ReviewPromptPolicy::recordPrompt(t0, *store));
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));  // no time has passed

  connect(5);  // 8 in all
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(44 * 86400), *store));
  EXPECT_TRUE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(3888000), *store));
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(-1), *store));  // a date in the future

  ASSERT_TRUE(ReviewPromptPolicy::markRated(*store));
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0.addingSeconds(1e9), *store));
}

TEST_F(ReviewPromptPolicyTest, NeverMoreThanThreePrompts) {
  ASSERT_TRUE(store->setReviewPromptCount(3));
  connect(100);
  EXPECT_FALSE(ReviewPromptPolicy::shouldPrompt(t0, *store));
}

// Records the suite cannot take say so and leave the counters as stored.
TEST_F(ReviewPromptPolicyTest, RecordsTheSuiteCannotTakeChangeNothing) {
  connect(3);
  const struct {
    const char* name;
    bool (*record)(AppGroupStore&, Date);
  } cases[] = {
      {"a connection", [](AppGroupStore& s, Date) { return ReviewPromptPolicy::recordSuccessfulConnection(s); }},
      {"a prompt", [](AppGroupStore& s, Date at) { return ReviewPromptPolicy::recordPrompt(at, s); }},
      {"the rating", [](AppGroupStore& s, Date) { return ReviewPromptPolicy::markRated(s); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      vindle::testing::FileSizeCap cap(64);
      EXPECT_FALSE(c.record(*store, t0));
    }
    EXPECT_EQ(store->reviewSuccessfulConnections(), 3);
    EXPECT_EQ(store->reviewPromptCount(), 0);
    EXPECT_FALSE(store->reviewLastPromptDate());
    EXPECT_FALSE(store->reviewRated());
    EXPECT_TRUE(ReviewPromptPolicy::shouldPrompt(t0, *store));
  }
}

}  // namespace
}  // namespace vindle::storage
