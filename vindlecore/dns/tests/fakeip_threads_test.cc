// The fake-IP pool from several threads at once: the loops that serve the
// queues of one tunnel answer a name's query on one loop and see the name's
// connections on another. Also built with ThreadSanitizer
// (engine_shared_tables_tsan_test).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/process_services.h"
#include "dns/fakeip.h"

namespace {

class FakeIpThreads : public ::testing::Test {
 protected:
  void SetUp() override { vc::fakeip_reset(pool_.get()); }
  void TearDown() override { vc::fakeip_reset(pool_.get()); }
  // The pool the loops of one tunnel share (their engines' services').
  std::unique_ptr<vc::FakeIpShared, vc::ServiceDeleter> pool_ = vc::make_fake_ips();
};

std::string host(size_t i) { return "host" + std::to_string(i) + ".test"; }

// Three loops name the same hosts, two in opposite orders: each name gets one
// address whichever loop asked first, and every address maps back to its
// name on the loop that was given it.
TEST_F(FakeIpThreads, LoopsOfOneTunnelAgreeOnEveryName) {
  constexpr size_t kNames = 2000;  // below the pool's capacity: nothing is evicted
  constexpr size_t kLoops = 3;
  std::vector<std::vector<uint32_t>> given(kLoops, std::vector<uint32_t>(kNames));
  std::atomic<size_t> wrong{0};
  std::vector<std::thread> loops;
  for (size_t t = 0; t < kLoops; ++t) {
    loops.emplace_back([&, t] {
      for (size_t k = 0; k < kNames; ++k) {
        size_t i = t % 2 == 0 ? k : kNames - 1 - k;
        std::string name = host(i);
        uint32_t address = vc::fakeip_assign(pool_.get(), name.c_str());
        given[t][i] = address;
        const char* back = vc::fakeip_lookup(pool_.get(), address);
        if (back == nullptr || name != back) wrong.fetch_add(1);
      }
    });
  }
  for (auto& loop : loops) loop.join();
  EXPECT_EQ(wrong.load(), 0u);
  std::set<uint32_t> distinct;
  for (size_t i = 0; i < kNames; ++i) {
    EXPECT_NE(given[0][i], 0u) << host(i);
    EXPECT_EQ(given[1][i], given[0][i]) << host(i);
    EXPECT_EQ(given[2][i], given[0][i]) << host(i);
    distinct.insert(given[0][i]);
  }
  EXPECT_EQ(distinct.size(), kNames);
}

// While one loop fills a full pool with new names (each takes over the
// address of the least recently used one), another maps the old addresses
// back: it reads whole names, old or new, never a name being replaced.
TEST_F(FakeIpThreads, LookupsStayWholeWhileAnotherLoopTakesTheirAddressesOver) {
  std::vector<uint32_t> old(vc::kFakeIpEntries);
  for (size_t i = 0; i < old.size(); ++i) old[i] = vc::fakeip_assign(pool_.get(), ("old" + std::to_string(i)).c_str());
  std::atomic<bool> done{false};
  std::atomic<size_t> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      for (size_t i = 0; i < old.size(); i += 7) {
        const char* name = vc::fakeip_lookup(pool_.get(), old[i]);
        if (name == nullptr) continue;
        std::string copy = name;
        bool whole = (copy.rfind("old", 0) == 0 && copy.size() > 3) || (copy.rfind("new", 0) == 0 && copy.size() > 3);
        if (!whole) torn.fetch_add(1);
      }
    }
  });
  for (size_t i = 0; i < old.size(); ++i) vc::fakeip_assign(pool_.get(), ("new" + std::to_string(i)).c_str());
  done.store(true);
  reader.join();
  EXPECT_EQ(torn.load(), 0u);
}

}  // namespace
