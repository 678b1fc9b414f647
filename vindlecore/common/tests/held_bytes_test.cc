#include "common/held_bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace vc {
namespace {

// Reads of the given sizes from held "abcdef": what each got, and whether the
// holder was empty (and reset) after it.
TEST(HeldBytes, HandsOutInPartsAndEmptiesOnceAllWent) {
  struct Case {
    const char* name;
    std::vector<size_t> caps;
    std::vector<std::string> got;
    std::vector<bool> empty_after;
  };
  const Case cases[] = {
      {"one read takes all", {64}, {"abcdef"}, {true}},
      {"exact room", {6}, {"abcdef"}, {true}},
      {"parts", {4, 1, 9}, {"abcd", "e", "f"}, {false, false, true}},
      {"no room takes nothing", {0, 6}, {"", "abcdef"}, {false, true}},
      {"a byte at a time", {1, 1, 1, 1, 1, 1}, {"a", "b", "c", "d", "e", "f"}, {false, false, false, false, false, true}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> held{'a', 'b', 'c', 'd', 'e', 'f'};
    uint8_t fixed[16] = {'a', 'b', 'c', 'd', 'e', 'f'};
    size_t pos = 0, fixed_len = 6, fixed_pos = 0;
    for (size_t i = 0; i < c.caps.size(); ++i) {
      uint8_t buf[64];
      size_t n = hand_out(held, pos, buf, c.caps[i]);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.got[i]) << c.name << " read " << i;
      EXPECT_EQ(held.empty() && pos == 0, c.empty_after[i]) << c.name << " read " << i;
      n = hand_out(fixed, fixed_len, fixed_pos, buf, c.caps[i]);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.got[i]) << c.name << " fixed read " << i;
      EXPECT_EQ(fixed_len == 0 && fixed_pos == 0, c.empty_after[i]) << c.name << " fixed read " << i;
    }
  }
}

// A datagram goes whole or not at all: a read too small takes nothing and
// leaves it held for a larger one.
TEST(HeldBytes, DatagramGoesWholeOrStaysHeld) {
  struct Case {
    const char* name;
    size_t start;
    size_t cap;
    std::string got;
    bool empty_after;
  };
  const Case cases[] = {
      {"fits", 0, 64, "abcdef", true},
      {"exact room", 0, 6, "abcdef", true},
      {"one byte short", 0, 5, "", false},
      {"rest after a head", 2, 4, "cdef", true},
      {"rest too long", 2, 3, "", false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> held{'a', 'b', 'c', 'd', 'e', 'f'};
    size_t pos = c.start;
    uint8_t buf[64];
    size_t n = hand_out_whole(held, pos, buf, c.cap);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.got) << c.name;
    EXPECT_EQ(held.empty() && pos == 0, c.empty_after) << c.name;
    if (!c.empty_after) EXPECT_EQ(pos, c.start) << c.name;
  }
}

// A layer that carries either hands a stream out in parts and a datagram
// whole; a datagram larger than the read is an error and stays held.
TEST(HeldBytes, StreamOrDatagramByTheFlowsKind) {
  struct Case {
    const char* name;
    bool datagram;
    size_t cap;
    ssize_t result;
    size_t held_after;
  };
  const Case cases[] = {
      {"stream part", false, 4, 4, 6},
      {"stream all", false, 64, 6, 0},
      {"datagram fits", true, 6, 6, 0},
      {"datagram too large for the read", true, 5, -1, 6},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> held{'a', 'b', 'c', 'd', 'e', 'f'};
    size_t pos = 0;
    uint8_t buf[64];
    EXPECT_EQ(hand_out_as(c.datagram, held, pos, buf, c.cap), c.result) << c.name;
    EXPECT_EQ(held.size(), c.held_after) << c.name;
    if (c.result > 0) EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "abcd") << c.name;
  }
}

// The buffer gets its size once; later calls leave it (and what it holds) alone.
TEST(HeldBytes, ReadAheadBufferIsSizedOnFirstUseOnly) {
  std::vector<uint8_t> buffer;
  ASSERT_TRUE(size_on_first_use(buffer, 8));
  EXPECT_EQ(buffer.size(), 8u);
  buffer[0] = 'x';
  ASSERT_TRUE(size_on_first_use(buffer, 64));
  EXPECT_EQ(buffer.size(), 8u);
  EXPECT_EQ(buffer[0], 'x');
}

// Datagrams come out whole and in order, each cut to the reader's room; one
// arriving at a full queue is dropped and the queue keeps the older ones.
TEST(HeldBytes, DatagramQueueDropsTheNewestWhenFull) {
  DatagramQueue q(2);
  const uint8_t a[] = {'a', 'b', 'c'};
  EXPECT_TRUE(q.push(a, 3));
  EXPECT_TRUE(q.push(std::vector<uint8_t>{'d', 'e'}));
  EXPECT_FALSE(q.push(a, 1));
  uint8_t buf[8];
  ASSERT_EQ(q.pop_into(buf, 2), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 2), "ab");
  EXPECT_TRUE(q.push(a, 1));
  auto rest = q.take_all();
  EXPECT_TRUE(q.empty());
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0], (std::vector<uint8_t>{'d', 'e'}));
  EXPECT_EQ(rest[1], (std::vector<uint8_t>{'a'}));
  EXPECT_EQ(q.pop_into(buf, sizeof buf), 0);
}

}  // namespace
}  // namespace vc
