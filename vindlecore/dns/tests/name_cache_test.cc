#include "dns/name_cache.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <string>

#include "chain/dialer.h"
#include "engine/internal_api.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

uint64_t g_now = 1000;
uint64_t fake_now() { return g_now * 1000; }
int g_wakes = 0;
void count_wake(void*) { ++g_wakes; }

using vc::testing::ipv4_word;

class NameCache : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now = 1000;
    g_wakes = 0;
    vc_name_cache_set_wake(cache_, &count_wake, nullptr);
  }
  void TearDown() override {
    vc_name_cache_free(cache_);
  }
  vc_name_cache_t* cache_ = vc::make_name_cache(&fake_now);
};

TEST_F(NameCache, TtlIsHeldBetweenThirtySecondsAndAnHour) {
  struct Case {
    const char* name;
    int32_t ttl;
    uint64_t valid_for;
  } cases[] = {
      {"short.test", 5, 30},
      {"long.test", 86400, 3600},
      {"plain.test", 300, 300},
      {"negative.test", -1, 3600},
  };
  for (const auto& c : cases) {
    vc_dns_cache_put(cache_, c.name, "10.0.0.1", nullptr, c.ttl);
    g_now += c.valid_for - 1;
    EXPECT_TRUE(vc_dns_cache_has_answer(cache_, c.name)) << c.name;
    g_now += 1;
    EXPECT_FALSE(vc_dns_cache_has_answer(cache_, c.name)) << c.name;
  }
}

TEST_F(NameCache, NamesFoldCaseAndAddressFamiliesAccumulate) {
  vc_dns_cache_put(cache_, "WWW.Example.TEST", "10.1.2.3", nullptr, 60);
  vc_dns_cache_put(cache_, "www.example.test", nullptr, "2001:db8::7", 60);
  uint32_t a = 0;
  uint8_t a6[16];
  ASSERT_TRUE(vc_dns_cache_get_a(cache_, "www.example.test", &a));
  EXPECT_EQ(a, ipv4_word("10.1.2.3"));
  ASSERT_TRUE(vc_dns_cache_get_aaaa(cache_, "WWW.EXAMPLE.TEST", a6));
  uint8_t want[16];
  inet_pton(AF_INET6, "2001:db8::7", want);
  EXPECT_EQ(0, memcmp(a6, want, 16));
  EXPECT_EQ(g_wakes, 2);
}

TEST_F(NameCache, UnusablePutsChangeNothingAndWakeNobody) {
  vc_dns_cache_put(cache_, "bad.test", "not-an-address", "also-not", 60);
  vc_dns_cache_put(cache_, "", "10.0.0.1", nullptr, 60);
  vc_dns_cache_put(cache_, nullptr, "10.0.0.1", nullptr, 60);
  vc_dns_cache_put(cache_, std::string(256, 'a').c_str(), "10.0.0.1", nullptr, 60);
  EXPECT_FALSE(vc_dns_cache_is_settled(cache_, "bad.test"));
  EXPECT_EQ(g_wakes, 0);
  EXPECT_EQ(vc_dns_cache_flush(cache_), 0u);
}

TEST_F(NameCache, FailureSettlesAFreshNameButNeverHidesAnAddress) {
  vc_dns_cache_put_failed(cache_, "gone.test");
  EXPECT_TRUE(vc_dns_cache_is_settled(cache_, "gone.test"));
  EXPECT_FALSE(vc_dns_cache_has_answer(cache_, "gone.test"));
  g_now += 30;
  EXPECT_FALSE(vc_dns_cache_is_settled(cache_, "gone.test"));

  vc_dns_cache_put(cache_, "stale.test", "10.0.0.9", nullptr, 30);
  g_now += 31;  // the address expired but is still held
  vc_dns_cache_put_failed(cache_, "stale.test");
  EXPECT_FALSE(vc_dns_cache_is_settled(cache_, "stale.test"));
}

TEST_F(NameCache, FullTableEvictsTheHomeSlotAndFlushCountsSlots) {
  for (size_t i = 0; i < vc::kDnsCacheSlots; ++i)
    vc_dns_cache_put(cache_, ("n" + std::to_string(i) + ".test").c_str(), "10.0.0.1", nullptr, 600);
  vc_dns_cache_put(cache_, "newcomer.test", "10.0.0.2", nullptr, 600);
  uint32_t a = 0;
  ASSERT_TRUE(vc_dns_cache_get_a(cache_, "newcomer.test", &a));
  EXPECT_EQ(a, ipv4_word("10.0.0.2"));
  EXPECT_EQ(vc_dns_cache_flush(cache_), vc::kDnsCacheSlots);
  EXPECT_FALSE(vc_dns_cache_has_answer(cache_, "newcomer.test"));
}

TEST_F(NameCache, EchListsDecodeOrBecomeEmptyEntries) {
  struct Case {
    const char* name;
    std::string text;
    size_t stored;
  } cases[] = {
      {"plain", "AAECAwQ=", 5},
      {"blanks skipped", "AA EC\nAw\tQ=", 5},
      {"stops at padding", "AAEC=garbage!", 3},
      {"bad character", "AAE*Aw==", 0},
      {"empty text", "", 0},
      {"over 1024 bytes", std::string(1368, 'A'), 0},
  };
  for (const auto& c : cases) {
    std::string host = std::string(c.name) + ".test";
    vc_ech_cache_put_base64(cache_, host.c_str(), c.text.c_str(), 600);
    uint8_t out[1024];
    EXPECT_EQ(vc_ech_cache_get(cache_, host.c_str(), out, sizeof out), c.stored) << c.name;
    EXPECT_TRUE(vc_ech_cache_known(cache_, host.c_str())) << c.name;
  }
  uint8_t small[2];
  EXPECT_EQ(vc_ech_cache_get(cache_, "plain.test", small, sizeof small), 0u);  // does not fit
  EXPECT_EQ(g_wakes, 0);
  g_now += 600;
  EXPECT_FALSE(vc_ech_cache_known(cache_, "plain.test"));
}

}  // namespace

namespace {

// A direct connection to a name the host has answered for dials that
// address without resolving again.
TEST_F(NameCache, DialerTakesTheHostsAnswerFirst) {
  vc_engine_t* engine = vc_engine_new();
  vc_engine_set_name_cache(engine, cache_);
  vc_dns_cache_put(cache_, "prefetched.test", "10.9.8.7", nullptr, 60);
  sockaddr_storage ss{};
  socklen_t len = 0;
  int family = 0;
  ASSERT_EQ(vc_resolve_target(engine, "prefetched.test", 443, SOCK_STREAM, &ss, &len, &family, 1, 1, "TEST"), 0);
  ASSERT_EQ(family, AF_INET);
  auto* in = reinterpret_cast<sockaddr_in*>(&ss);
  EXPECT_EQ(in->sin_addr.s_addr, ipv4_word("10.9.8.7"));
  EXPECT_EQ(ntohs(in->sin_port), 443);
  vc_engine_free(engine);
}

// Two engines read their own caches, and answers for one wake only the
// reader of the cache they went into; the host may hand both one cache.
TEST_F(NameCache, EnginesReadTheirOwnCachesUnlessTheHostSharesOne) {
  vc_engine_t* a = vc_engine_new();
  vc_engine_t* b = vc_engine_new();
  vc_dns_cache_put(vc_engine_name_cache(a), "a.test", "10.0.0.1", nullptr, 60);
  vc_ech_cache_put_base64(vc_engine_name_cache(a), "a.test", "AAECAwQ=", 60);
  EXPECT_TRUE(vc_dns_cache_has_answer(vc_engine_name_cache(a), "a.test"));
  EXPECT_FALSE(vc_dns_cache_has_answer(vc_engine_name_cache(b), "a.test"));
  EXPECT_FALSE(vc_ech_cache_known(vc_engine_name_cache(b), "a.test"));
  EXPECT_EQ(g_wakes, 0);  // the fixture's cache heard nothing

  vc_engine_set_name_cache(a, cache_);
  vc_engine_set_name_cache(b, cache_);
  vc_dns_cache_put(cache_, "shared.test", "10.0.0.2", nullptr, 60);
  EXPECT_TRUE(vc_dns_cache_has_answer(vc_engine_name_cache(a), "shared.test"));
  EXPECT_TRUE(vc_dns_cache_has_answer(vc_engine_name_cache(b), "shared.test"));
  EXPECT_FALSE(vc_dns_cache_has_answer(vc_engine_name_cache(a), "a.test"));
  EXPECT_EQ(g_wakes, 1);
  // Every reader of the shared cache is woken; one going leaves the other's.
  int second = 0;
  vc_name_cache_set_wake(cache_, [](void* count) { ++*static_cast<int*>(count); }, &second);
  vc_dns_cache_put(cache_, "both.test", "10.0.0.3", nullptr, 60);
  EXPECT_EQ(g_wakes, 2);
  EXPECT_EQ(second, 1);
  vc_name_cache_set_wake(cache_, nullptr, nullptr);
  vc_dns_cache_put(cache_, "one.test", "10.0.0.4", nullptr, 60);
  EXPECT_EQ(g_wakes, 2);
  EXPECT_EQ(second, 2);
  vc_name_cache_set_wake(cache_, nullptr, &second);
  vc_name_cache_set_wake(cache_, &count_wake, nullptr);

  vc_engine_set_name_cache(a, nullptr);  // back to its own
  EXPECT_TRUE(vc_dns_cache_has_answer(vc_engine_name_cache(a), "a.test"));
  vc_engine_free(a);
  vc_engine_free(b);
}

}  // namespace
