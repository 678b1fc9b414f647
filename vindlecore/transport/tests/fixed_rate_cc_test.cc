// The fixed-rate controller's window, rate and ratio, with the clock passed in.
#include "transport/fixed_rate_cc.h"

#include <gtest/gtest.h>

namespace {

constexpr uint64_t kSec = 1000000000ull;
constexpr uint64_t kMs = 1000000ull;

TEST(FixedRateController, Cases) {
  struct Case {
    const char* name;
    uint64_t acked;
    uint64_t lost;
    uint64_t rtt_ns;
    double ratio;
    uint64_t rate;
    uint64_t window;
  };
  const Case cases[] = {
      {"no loss, 100 ms RTT", 100, 0, 100 * kMs, 1.0, 12500000, 2500000},
      {"40 acked 10 lost: ratio 0.8", 40, 10, 100 * kMs, 0.8, 15625000, 3125000},
      {"40 acked 9 lost: too few samples", 40, 9, 100 * kMs, 1.0, 12500000, 2500000},
      {"30 acked 30 lost: held at 0.8", 30, 30, 100 * kMs, 0.8, 15625000, 3125000},
      {"no RTT sample yet", 0, 0, 0, 1.0, 12500000, 10240},
  };
  for (const auto& c : cases) {
    vc::FixedRateController cc(12500000, 20, 1252);
    uint64_t sent = 3 * kSec + 200 * kMs;
    for (uint64_t i = 0; i < c.acked; ++i) cc.on_ack(sent);
    for (uint64_t i = 0; i < c.lost; ++i) cc.on_loss(sent);
    cc.update(4 * kSec, c.rtt_ns);
    EXPECT_DOUBLE_EQ(cc.ack_ratio(), c.ratio) << c.name;
    EXPECT_EQ(cc.rate(), c.rate) << c.name;
    EXPECT_EQ(cc.congestion_window(), c.window) << c.name;
    EXPECT_EQ(cc.pacing_interval(), 1024000000000ull / c.rate) << c.name;
    EXPECT_EQ(cc.send_quantum(), c.rate / 250) << c.name;
  }
}

TEST(FixedRateController, OldSecondsLeaveTheWindowAndDefaultsApply) {
  vc::FixedRateController cc(0, 0, 1200);
  EXPECT_EQ(cc.bandwidth(), 125000u);
  EXPECT_EQ(cc.gain(), 20);
  EXPECT_EQ(cc.send_quantum(), 12000u);  // 10 packets beat 4 ms worth at this rate
  for (int i = 0; i < 60; ++i) cc.on_loss(2 * kSec);
  cc.update(3 * kSec, 50 * kMs);
  EXPECT_DOUBLE_EQ(cc.ack_ratio(), 0.8);
  // Ten seconds later those losses are outside the last five seconds.
  cc.update(12 * kSec, 50 * kMs);
  EXPECT_DOUBLE_EQ(cc.ack_ratio(), 1.0);
  // A slot reused five seconds on starts afresh.
  for (int i = 0; i < 60; ++i) cc.on_ack(7 * kSec);
  cc.update(8 * kSec, 50 * kMs);
  EXPECT_DOUBLE_EQ(cc.ack_ratio(), 1.0);
  cc.reset();
  EXPECT_EQ(cc.congestion_window(), 10240u);
}

}  // namespace
