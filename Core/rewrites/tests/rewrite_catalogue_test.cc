#include "rewrites/rewrite_catalogue.h"

#include <gtest/gtest.h>

#include <set>

namespace vindle::rewrites {
namespace {

using Category = RewriteSubscription::Category;

TEST(RewriteCatalogue, Entries) {
  auto placed = placedCatalogue(R"({"vamu-reddit": {"url": "https://lists.test/reddit.list", "affects": "a.test"},
                                     "vamu-keep": {"url": "http://lists.test/keep.list"}})");
  ASSERT_EQ(placed.size(), 16u);
  std::set<std::string> ids;
  for (const auto& e : placed) ids.insert(e.id);
  EXPECT_EQ(ids.size(), 16u);
  EXPECT_EQ(placed[1].url, "https://lists.test/reddit.list");
  EXPECT_EQ(placed[1].affects, "a.test");
  EXPECT_EQ(placed[9].url, "") << "http is not placed";
  EXPECT_EQ(catalogueCategory(Category::adBlocking).size(), 11u);
  EXPECT_EQ(catalogueCategory(Category::privacy).size(), 3u);
  EXPECT_EQ(catalogueCategory(Category::enhancement).size(), 2u);
  EXPECT_EQ(catalogueCategory(Category::enhancement)[1].id, "vamu-q-search");
  EXPECT_FALSE(findInCatalogue("nope"));
  EXPECT_FALSE(findInCatalogue("VAMU-YOUTUBE"));
  EXPECT_EQ(findInCatalogue("vamu-youtube")->name, "YouTube");
  EXPECT_EQ(categoryFromTitle("Privacy"), Category::privacy);
  EXPECT_FALSE(categoryFromTitle("privacy"));
  EXPECT_FALSE(categoryFromTitle("Ad block"));
  EXPECT_EQ(affectsText({"a", "b", "c", "d"}), "a, b, c, d");
  EXPECT_EQ(affectsText({"a", "b", "c", "d", "e"}), "5 hosts, including a, b, c");
}

}  // namespace
}  // namespace vindle::rewrites
