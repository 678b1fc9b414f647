// One relay direction against a scripted source and sink: bytes, not call
// orders, except that a full sink must stop the reads. Each case runs with
// the direction's own buffer and with a buffer lent for each pump, which is
// scribbled over between pumps (the direction must have kept what it still
// holds, and nothing more).

#include "common/relay_direction.h"

#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vc {
namespace {

// A read gives the next chunk; kNothing, kEnd and kFail stand for 0,
// kSourceEnded and kSourceFailed. Past the script the source has nothing.
const std::string kNothing = "<nothing>", kEnd = "<end>", kFail = "<fail>";

struct Script {
  std::vector<std::string> reads;
  std::vector<ssize_t> room;  // what each write may take; -1 fails; past it, everything
  size_t next_read = 0, next_write = 0;
  std::string delivered;

  ssize_t read(uint8_t* buffer, size_t capacity) {
    if (next_read >= reads.size()) return 0;
    const std::string& r = reads[next_read++];
    if (r == kNothing) return 0;
    if (r == kEnd) return RelayDirection::kSourceEnded;
    if (r == kFail) return RelayDirection::kSourceFailed;
    EXPECT_LE(r.size(), capacity);
    r.copy(reinterpret_cast<char*>(buffer), r.size());
    return static_cast<ssize_t>(r.size());
  }
  ssize_t write(const uint8_t* bytes, size_t length) {
    ssize_t take = next_write < room.size() ? room[next_write] : static_cast<ssize_t>(length);
    ++next_write;
    if (take < 0) return -1;
    take = std::min<ssize_t>(take, static_cast<ssize_t>(length));
    delivered.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(take));
    return take;
  }
};

using State = RelayDirection::State;

TEST(RelayDirection, MovesBytesHoldsBackAndPassesTheEnd) {
  struct Case {
    const char* name;
    std::vector<std::string> reads;
    std::vector<ssize_t> room;
    int pumps;
    int reads_per_pump;
    State state;
    std::string delivered;
    size_t reads_made;
    size_t held;
  } cases[] = {
      {"short writes keep the order", {"hello", "world", kEnd}, {2, 2, 0, 100, 1}, 8, 1, State::kEnded, "helloworld", 3, 0},
      {"a full sink stops the reads", {"abc", "def"}, {1, 0, 0, 0, 0}, 4, 1, State::kWaitingSink, "a", 1, 2},
      {"the end waits for the held bytes", {"abc", kEnd}, {1, 0}, 1, 1, State::kWaitingSink, "a", 1, 2},
      {"the end once they left", {"abc", kEnd}, {1}, 2, 1, State::kEnded, "abc", 2, 0},
      {"nothing now", {kNothing, "late"}, {}, 1, 1, State::kWaitingSource, "", 1, 0},
      {"one read per pump by default", {"a", "b", "c"}, {}, 2, 1, State::kWaitingSource, "ab", 2, 0},
      {"a larger read budget", {"a", "b", "c", kNothing}, {}, 1, 8, State::kWaitingSource, "abc", 4, 0},
      {"a failed source", {"ab", kFail, "never"}, {}, 3, 1, State::kFailed, "ab", 2, 0},
      {"a failed sink", {"ab", "never"}, {-1}, 3, 1, State::kFailed, "", 1, 2},
      {"an empty stream", {kEnd}, {}, 1, 1, State::kEnded, "", 1, 0},
      {"a whole read taken in parts, then the end",
       {"0123456789abcdef", kEnd}, {5, 0, 6, 0, 100}, 5, 1, State::kEnded, "0123456789abcdef", 2, 0},
      {"part of a read held, then more reads", {"abcdef", "gh", kNothing}, {4, 0, 100}, 3, 4,
       State::kWaitingSource, "abcdefgh", 3, 0},
      {"a failed sink after part of a read", {"abcdef", "never"}, {4, -1}, 3, 1, State::kFailed, "abcd", 1, 2},
      {"no reads: only what is held leaves", {"abc"}, {}, 1, 0, State::kWaitingSource, "", 0, 0},
  };
  for (bool lent : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (lent ? " (lent buffer)" : " (own buffer)"));
      Script script{c.reads, c.room};
      RelayDirection direction = lent ? RelayDirection() : RelayDirection(16);
      uint8_t buffer[16];
      State state = State::kWaitingSource;
      for (int i = 0; i < c.pumps; ++i) {
        auto read = [&](uint8_t* b, size_t n) { return script.read(b, n); };
        auto write = [&](const uint8_t* b, size_t n) { return script.write(b, n); };
        if (lent) {
          state = direction.pump_lent(buffer, sizeof buffer, read, write, c.reads_per_pump);
          memset(buffer, '#', sizeof buffer);
        } else {
          state = direction.pump(read, write, c.reads_per_pump);
        }
      }
      EXPECT_EQ(state, c.state);
      EXPECT_EQ(direction.state(), c.state);
      EXPECT_EQ(script.delivered, c.delivered);
      EXPECT_EQ(script.next_read, c.reads_made);
      EXPECT_EQ(direction.held(), c.held);
      EXPECT_EQ(direction.moved(), c.delivered.size());
      // With a lent buffer memory is held only for bytes still to go; a
      // failed direction holds none.
      if (lent || c.state == State::kFailed) EXPECT_EQ(direction.has_buffer(), c.state == State::kWaitingSink);
    }
  }
}

// A pump of no reads with a lent buffer writes only what is held and, once
// that has left, holds no memory: the owner drains a direction this way
// before it decides whether to read.
TEST(RelayDirection, ALentPumpOfNoReadsDrainsWhatIsHeldAndKeepsNothing) {
  Script script{{"abcdef", "never"}, {2, 0}};
  RelayDirection direction;
  uint8_t buffer[16];
  auto read = [&](uint8_t* b, size_t n) { return script.read(b, n); };
  auto write = [&](const uint8_t* b, size_t n) { return script.write(b, n); };
  EXPECT_EQ(direction.pump_lent(buffer, sizeof buffer, read, write), State::kWaitingSink);
  memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(direction.pump_lent(buffer, sizeof buffer, read, write, 0), State::kWaitingSink);
  EXPECT_TRUE(direction.has_buffer());
  EXPECT_EQ(direction.pump_lent(buffer, sizeof buffer, read, write, 0), State::kWaitingSource);
  EXPECT_EQ(script.delivered, "abcdef");
  EXPECT_EQ(script.next_read, 1u);
  EXPECT_EQ(direction.held(), 0u);
  EXPECT_FALSE(direction.has_buffer());
}

// A read that fills at least half the buffer makes the next one read into a
// buffer twice as large, up to the maximum (a decrypting source never fills
// it whole); a shorter read leaves it as it is.
TEST(RelayDirection, AReadFillingHalfTheBufferOrMoreGrowsTheNextOneUpToTheMaximum) {
  const struct {
    const char* name;
    std::vector<std::string> reads;
    std::vector<size_t> capacities;  // after each pump
  } kCases[] = {
      {"full reads", {"abcd", "efghijkl", "mnopqrstuvwxyz12", "3", "4"}, {4, 8, 16, 16, 16}},
      {"half-full reads", {"ab", "cdef", "g", "h"}, {4, 8, 16, 16}},
      {"short reads", {"a", "b", "c"}, {4, 4, 4}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Script script{c.reads, {}};
    RelayDirection direction(4, 16);
    std::vector<size_t> capacities;
    std::string all;
    for (const auto& r : c.reads) {
      all += r;
      direction.pump([&](uint8_t* b, size_t n) { return script.read(b, n); },
                     [&](const uint8_t* b, size_t n) { return script.write(b, n); });
      capacities.push_back(direction.capacity());
    }
    EXPECT_EQ(script.delivered, all);
    EXPECT_EQ(capacities, c.capacities);
  }
}

}  // namespace
}  // namespace vc
