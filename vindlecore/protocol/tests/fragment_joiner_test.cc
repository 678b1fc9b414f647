// Joining fragmented datagrams, as the QUIC proxy protocols configure it:
// one packet at a time with a timeout, or several at once without one.
#include "protocol/fragment_joiner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vc::FragmentJoiner;

struct JoinStep {
  uint16_t packet_id;
  uint8_t fragment_id;
  uint8_t count;
  std::string data;
  uint64_t now_ms;
  const char* joined;  // nullptr: nothing delivered yet
};

struct JoinCase {
  const char* name;
  FragmentJoiner::Policy policy;
  std::vector<JoinStep> steps;
  size_t pending_after;
};

constexpr FragmentJoiner::Policy kOneSlotTimed{.slots = 1, .timeout_ms = 5000};
constexpr FragmentJoiner::Policy kEightSlots{.slots = 8};

TEST(FragmentJoiner, Table) {
  const JoinCase cases[] = {
      {"a single fragment is whole at once", kOneSlotTimed, {{1, 0, 1, "abc", 0, "abc"}}, 0},
      {"in order", kOneSlotTimed, {{1, 0, 2, "ab", 0, nullptr}, {1, 1, 2, "cd", 0, "abcd"}}, 0},
      {"out of order with a duplicate, joined by fragment id",
       kEightSlots,
       {{7, 2, 3, "ef", 0, nullptr}, {7, 0, 3, "ab", 0, nullptr}, {7, 2, 3, "XX", 0, nullptr}, {7, 1, 3, "cd", 0, "abcdef"}},
       0},
      {"fragment id not below the count", kEightSlots, {{1, 2, 2, "ab", 0, nullptr}}, 0},
      {"a count of zero", kEightSlots, {{1, 0, 0, "ab", 0, nullptr}}, 0},
      {"one slot: another packet throws away what was gathered",
       kOneSlotTimed,
       {{1, 0, 2, "ab", 0, nullptr}, {2, 1, 2, "yz", 0, nullptr}, {1, 1, 2, "cd", 0, nullptr}},
       1},
      {"eight slots: packets gathered side by side",
       kEightSlots,
       {{1, 0, 2, "ab", 0, nullptr}, {2, 0, 2, "wx", 0, nullptr}, {1, 1, 2, "cd", 0, "abcd"}, {2, 1, 2, "yz", 0, "wxyz"}},
       0},
      {"a ninth packet evicts the one begun first",
       kEightSlots,
       {{1, 0, 2, "a", 0, nullptr}, {2, 0, 2, "b", 0, nullptr}, {3, 0, 2, "c", 0, nullptr}, {4, 0, 2, "d", 0, nullptr},
        {5, 0, 2, "e", 0, nullptr}, {6, 0, 2, "f", 0, nullptr}, {7, 0, 2, "g", 0, nullptr}, {8, 0, 2, "h", 0, nullptr},
        {9, 0, 2, "i", 0, nullptr}, {2, 1, 2, "B", 0, "bB"}, {1, 1, 2, "A", 0, nullptr}},
       8},
      // A packet id used again with another count, behind a packet that lost
      // a fragment: the new packet starts over instead of being refused.
      {"a reused id with another count starts over",
       kEightSlots,
       {{5, 0, 3, "old", 0, nullptr}, {5, 0, 2, "ne", 0, nullptr}, {5, 1, 2, "w", 0, "new"}},
       0},
      {"with a timeout, a stale packet starts over",
       kOneSlotTimed,
       {{1, 0, 2, "ab", 0, nullptr}, {1, 1, 2, "cd", 5001, nullptr}, {1, 0, 2, "ef", 5002, "efcd"}},
       0},
      {"within the timeout it still joins",
       kOneSlotTimed,
       {{1, 0, 2, "ab", 0, nullptr}, {1, 1, 2, "cd", 5000, "abcd"}},
       0},
      {"without a timeout, time does not matter",
       kEightSlots,
       {{1, 0, 2, "ab", 0, nullptr}, {1, 1, 2, "cd", 1000000, "abcd"}},
       0},
  };
  for (const auto& c : cases) {
    FragmentJoiner joiner(c.policy);
    std::vector<uint8_t> whole;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const JoinStep& s = c.steps[i];
      whole.clear();
      bool done = joiner.add(s.packet_id, s.fragment_id, s.count, reinterpret_cast<const uint8_t*>(s.data.data()),
                             s.data.size(), s.now_ms, &whole);
      EXPECT_EQ(done, s.joined != nullptr) << c.name << " step " << i;
      if (done && s.joined != nullptr) {
        EXPECT_EQ(std::string(whole.begin(), whole.end()), s.joined) << c.name << " step " << i;
      }
    }
    EXPECT_EQ(joiner.pending(), c.pending_after) << c.name;
  }
}

TEST(FragmentJoiner, NoPacketGrowsPast64KiB) {
  FragmentJoiner joiner({.slots = 8});
  std::vector<uint8_t> whole;
  std::vector<uint8_t> big(40000, 'x');
  std::vector<uint8_t> huge(FragmentJoiner::kMaxPacket + 1, 'y');
  EXPECT_FALSE(joiner.add(1, 0, 1, huge.data(), huge.size(), 0, &whole));
  EXPECT_FALSE(joiner.add(2, 0, 2, big.data(), big.size(), 0, &whole));
  EXPECT_EQ(joiner.held_bytes(), big.size());
  // The second half would pass the limit: the packet is dropped whole.
  EXPECT_FALSE(joiner.add(2, 1, 2, big.data(), big.size(), 0, &whole));
  EXPECT_EQ(joiner.pending(), 0u);
  EXPECT_EQ(joiner.held_bytes(), 0u);
  EXPECT_FALSE(joiner.add(2, 0, 2, big.data(), 1, 0, &whole));
  EXPECT_EQ(joiner.pending(), 1u);
}

}  // namespace
