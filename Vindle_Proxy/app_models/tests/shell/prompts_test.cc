#include <gtest/gtest.h>

#include "app_models/servers/clipboard_import_coordinator.h"
#include "app_models/settings/review_prompt_coordinator.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

class CountingPolicy final : public ReviewPolicy {
 public:
  bool shouldPrompt() override {
    ++asked;
    return allow && !rated;
  }
  void recordPrompt() override { ++recorded; }
  void markRated() override { rated = true; }
  bool allow = true;
  bool rated = false;
  int asked = 0;
  int recorded = 0;
};

TEST(ReviewPrompt, AskedOnlyWhenDueAndNeverOverAnOpenPrompt) {
  CountingPolicy policy;
  std::vector<QString> opened;
  ReviewPromptCoordinator review(policy, [&](const QString& url) { opened.push_back(url); },
                                 "https://project.example/vindleproxy", "support@project.example");
  review.evaluatePrompt();
  EXPECT_TRUE(review.showEnjoymentPrompt());
  EXPECT_EQ(policy.recorded, 1);
  review.evaluatePrompt();  // open: the policy is not even asked
  EXPECT_EQ(policy.asked, 1);
  review.chooseEnjoyment(0);  // "Not really"
  EXPECT_FALSE(review.showEnjoymentPrompt());
  EXPECT_TRUE(review.showFeedbackPrompt());
  review.evaluatePrompt();
  EXPECT_EQ(policy.asked, 1);
  review.chooseFeedback(0);  // "Send Feedback"
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_TRUE(opened[0].startsWith("mailto:support@project.example?subject="));
  review.evaluatePrompt();
  review.chooseEnjoyment(1);  // "Yes, I love it!"
  EXPECT_TRUE(policy.rated);
  EXPECT_EQ(opened.back(), "https://project.example/vindleproxy");
  review.evaluatePrompt();
  EXPECT_FALSE(review.showEnjoymentPrompt());
}

// A prompt that goes away unanswered (the program quit under it) neither
// rates the program nor opens anything; the next one is asked when due.
TEST(ReviewPrompt, AnUnansweredPromptRatesNothingAndOpensNothing) {
  CountingPolicy policy;
  std::vector<QString> opened;
  ReviewPromptCoordinator review(policy, [&](const QString& url) { opened.push_back(url); },
                                 "https://project.example/vindleproxy", "support@project.example");
  review.evaluatePrompt();
  review.chooseEnjoyment(-1);
  EXPECT_FALSE(review.showEnjoymentPrompt());
  EXPECT_FALSE(review.showFeedbackPrompt());
  EXPECT_FALSE(policy.rated);
  EXPECT_TRUE(opened.empty());
  review.evaluatePrompt();
  review.chooseEnjoyment(0);
  review.chooseFeedback(-1);
  EXPECT_FALSE(review.showFeedbackPrompt());
  EXPECT_TRUE(opened.empty());
  EXPECT_EQ(policy.recorded, 2);
}

class ClipboardImport : public ::testing::Test, public testing::ImportRig {};

TEST_F(ClipboardImport, OffersTheFirstLinkOnceAndImportsOnlyOnTheUsersWord) {
  testing::FakeClipboard clipboard;
  std::optional<std::int64_t> stored;
  ClipboardImportCoordinator coordinator(
      clipboard, imports, [&] { return stored; }, [&](std::int64_t hash) { stored = hash; });
  const QString ss = QStringLiteral("ss://YWVzLTI1Ni1nY206c2VjcmV0LXB3@203.0.113.9:8388");
  clipboard.content = QStringLiteral("   \n ");
  coordinator.check();
  EXPECT_FALSE(coordinator.detected());
  clipboard.content = ss + QStringLiteral(" vmess://other\nmore text");
  coordinator.check();
  ASSERT_TRUE(coordinator.detected());
  EXPECT_EQ(coordinator.displayName(), "203.0.113.9");  // no name: the host
  EXPECT_TRUE(prober.waiting.empty());                   // nothing imported before the click
  clipboard.content = QStringLiteral("ss://YWVzLTI1Ni1nY206b3RoZXI@198.51.100.1:1");
  coordinator.check();  // an offer is open: the clipboard is not read again
  EXPECT_EQ(coordinator.detected()->host, "203.0.113.9");
  coordinator.dismiss();
  EXPECT_FALSE(coordinator.detected());
  clipboard.content = ss;
  coordinator.check();  // the same content was answered already
  EXPECT_FALSE(coordinator.detected());
  clipboard.content = QStringLiteral("ss://YWVzLTI1Ni1nY206b3RoZXI@198.51.100.1:1");
  coordinator.check();
  ASSERT_TRUE(coordinator.detected());
  coordinator.accept();
  ASSERT_EQ(prober.waiting.size(), 1u);
  EXPECT_EQ(prober.waiting.front().first.host, "198.51.100.1");

  // A link of a server already stored (under another name) is no offer.
  prober.answer(30);
  ASSERT_EQ(store.list.size(), 1u);
  stored.reset();
  clipboard.content = QStringLiteral("ss://YWVzLTI1Ni1nY206b3RoZXI@198.51.100.1:1#Renamed");
  coordinator.check();
  EXPECT_FALSE(coordinator.detected());
  clipboard.content = QStringLiteral("ss://YWVzLTI1Ni1nY206b3RoZXI@198.51.100.1:2");
  coordinator.check();
  EXPECT_TRUE(coordinator.detected()) << "another port is another server";
}

}  // namespace
}  // namespace vindle::app
