#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "common/log.h"
#include "route/config.h"
#include "route/policy.h"

namespace {

vc_policy_group_t group(int type, std::initializer_list<int> latencies, int selected = 0, int tolerance = 50) {
  vc_policy_group_t g{};
  g.name = "G";
  g.type = type;
  int i = 0;
  for (int l : latencies) {
    g.members[i] = "m" + std::to_string(i);
    g.latency[i++] = l;
  }
  g.member_count = i;
  g.selected = selected;
  g.tolerance_ms = tolerance;
  return g;
}

TEST(PolicyGroups, UrlTestKeepsSelectionWithinTolerance) {
  auto g = group(VC_GROUP_URL_TEST, {-1, 120, 80});
  EXPECT_EQ(vc_group_pick(&g), 2);
  g.selected = 1;
  EXPECT_EQ(vc_group_pick(&g), 1);
  vc_group_urltest_reselect(&g);
  EXPECT_EQ(g.selected, 1);  // 80 + 50 is not below 120
  g.latency[2] = 60;
  vc_group_urltest_reselect(&g);
  EXPECT_EQ(g.selected, 2);
}

TEST(PolicyGroups, FallbackAndSelect) {
  auto all_failed = group(VC_GROUP_FALLBACK, {-2, -2, -2});
  EXPECT_EQ(vc_group_pick(&all_failed), 0);
  auto second = group(VC_GROUP_FALLBACK, {-2, -1, 5});
  EXPECT_EQ(vc_group_pick(&second), 1);
  auto sel = group(VC_GROUP_SELECT, {1, 2}, 7);
  EXPECT_EQ(vc_group_pick(&sel), 0);
  auto empty = group(VC_GROUP_SELECT, {});
  EXPECT_EQ(vc_group_pick(&empty), -1);
}

TEST(PolicyGroups, RoundRobinSkipsFailedMembers) {
  auto g = group(VC_GROUP_LOAD_BALANCE, {-1, -2, -1});
  int seq[4];
  for (int& s : seq) s = vc_group_pick_balanced(&g, nullptr, "dest", "src");
  EXPECT_EQ(seq[0], 0);
  EXPECT_EQ(seq[1], 2);
  EXPECT_EQ(seq[2], 0);
  EXPECT_EQ(seq[3], 2);
}

TEST(PolicyGroups, JumpHashIsStableAndSpreads) {
  std::set<int> seen;
  for (uint64_t k = 0; k < 200; ++k) {
    int b = vc::jump_hash(k * 7919, 5);
    ASSERT_GE(b, 0);
    ASSERT_LT(b, 5);
    seen.insert(b);
    // Growing the bucket count moves a key only to the new bucket.
    int grown = vc::jump_hash(k * 7919, 6);
    EXPECT_TRUE(grown == b || grown == 5);
  }
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(vc::jump_hash(42, 1), 0);
}

TEST(PolicyGroups, ConsistentHashingAvoidsFailedMembers) {
  auto g = group(VC_GROUP_LOAD_BALANCE, {-1, -1, -1, -1});
  g.strategy = VC_LB_CONSISTENT_HASH;
  int first = vc_group_pick_balanced(&g, nullptr, "video.example", nullptr);
  EXPECT_EQ(vc_group_pick_balanced(&g, nullptr, "video.example", "other"), first);
  g.latency[first] = -2;
  int moved = vc_group_pick_balanced(&g, nullptr, "video.example", nullptr);
  EXPECT_NE(moved, first);
  EXPECT_GE(moved, 0);
}

int64_t g_fake_now = 1000000;
int64_t fake_seconds() { return g_fake_now; }

TEST(PolicyGroups, StickySessionsExpireAndAreKeptPerGroup) {
  auto table = vc::sticky_table_new(&fake_seconds);
  ASSERT_NE(table, nullptr);
  vc_sticky_table_t* t = table.get();
  auto g = group(VC_GROUP_LOAD_BALANCE, {-1, -1, -1, -1, -1, -1, -1, -1});
  g.strategy = VC_LB_STICKY;
  int first = vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2");
  // The member is kept while the client keeps coming, even when the hash of the
  // moment would choose another member.
  int other = (first + 1) % 8;
  g_fake_now += 599;
  EXPECT_EQ(vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2"), first);
  g.latency[first] = -2;
  int replaced = vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2");
  EXPECT_NE(replaced, first);
  g.latency[first] = -1;
  EXPECT_EQ(vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2"), replaced);
  g_fake_now += 601;
  EXPECT_EQ(vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2"), first);  // expired: the hash again
  (void)other;

  // A second group with the same members keeps its own entry.
  auto h = g;
  h.name = "H";
  h.latency[first] = -2;
  int in_h = vc_group_pick_balanced(&h, t, "dest.example", "10.0.0.2");
  h.latency[first] = -1;
  EXPECT_EQ(vc_group_pick_balanced(&h, t, "dest.example", "10.0.0.2"), in_h);
  EXPECT_EQ(vc_group_pick_balanced(&g, t, "dest.example", "10.0.0.2"), first);
}

TEST(PolicyResolution, TagsGroupsLoopsAndLeafNames) {
  vc::ConfigPtr cfg(vc_config_parse(R"({"outbound":{"type":"direct","server":"primary"},
      "outbounds":[{"type":"socks5","tag":"s1","server":"one"}],
      "policyGroups":[{"name":"A","members":["B"]},{"name":"B","members":["A"]},
                      {"name":"D","members":["direct"]},{"name":"E","members":["Direct","s1"]},
                      {"name":"S","members":["s1"]}]})"));
  ASSERT_NE(cfg, nullptr);
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "A"), &cfg->primary);
  EXPECT_STREQ(vc_policy_leaf_name(cfg.get(), "A"), "A");
  EXPECT_STREQ(vc_policy_leaf_name(cfg.get(), "D"), "direct");
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "E")->tag, "direct");
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "S")->server, "one");
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "proxy"), &cfg->primary);
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "nothing"), &cfg->primary);
  EXPECT_EQ(vc_config_find_outbound(cfg.get(), "DIRECT"), &cfg->primary);  // only a group member means direct
  EXPECT_EQ(vc_config_find_outbound(nullptr, "x"), nullptr);
}

}  // namespace
