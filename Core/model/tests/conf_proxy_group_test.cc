#include "model/conf_proxy_group.h"

#include <gtest/gtest.h>

namespace vindle {
namespace {

TEST(ConfProxyGroupTest, Parse) {
  auto g = ConfProxyGroup::parse("  Media Hub\t", " URL-Test ,  A , B,,C , hidden = TRUE, =x, url=http://a?b=c ");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->name, "Media Hub");
  EXPECT_EQ(g->type, "url-test");
  EXPECT_EQ(g->items, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(g->parameters.at("hidden"), "TRUE");
  EXPECT_EQ(g->parameters.at("url"), "http://a?b=c");
  EXPECT_EQ(g->parameters.size(), 2u);
  EXPECT_TRUE(g->isHidden());
  EXPECT_FALSE(g->isSelect());

  auto only = ConfProxyGroup::parse("G", "select");
  ASSERT_TRUE(only);
  EXPECT_TRUE(only->items.empty());
  EXPECT_TRUE(only->parameters.empty());

  EXPECT_FALSE(ConfProxyGroup::parse("G", ", a, b"));
  EXPECT_FALSE(ConfProxyGroup::parse("   ", "select"));
  EXPECT_FALSE(ConfProxyGroup::parse("G", ""));
}

TEST(ConfProxyGroupTest, ParametersAndDerivedValues) {
  auto g = ConfProxyGroup::parse("G", "SELECT, Policy-Select-Name=, USE=1, use=True, hidden=1, policy-regex-filter=HK|JP");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->type, "select");
  EXPECT_TRUE(g->isSelect());
  EXPECT_EQ(g->parameters.at("use"), "True");  // the later one wins
  EXPECT_TRUE(g->useFlag());
  EXPECT_TRUE(g->isHidden());
  EXPECT_FALSE(g->policySelectName());
  EXPECT_EQ(g->policyRegexFilter(), "HK|JP");

  auto one = ConfProxyGroup::parse("G", "select, use=1");
  EXPECT_FALSE(one->useFlag());
}

TEST(ConfProxyGroupTest, JSONFormRequiresAllKeys) {
  auto g = *ConfProxyGroup::parse("G", "select, A, b=c");
  EXPECT_EQ(writeJSON(g.toJSON()), R"({"name":"G","type":"select","items":["A"],"parameters":{"b":"c"}})");
  EXPECT_EQ(ConfProxyGroup::fromJSON(g.toJSON()), g);
  EXPECT_THROW(ConfProxyGroup::fromJSON(*parseJSON(R"({"name":"G","type":"select","items":[]})")), DecodingError);
}

}  // namespace
}  // namespace vindle
