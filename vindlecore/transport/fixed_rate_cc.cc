#include "transport/fixed_rate_cc.h"

#include <algorithm>

namespace vc {

namespace {
constexpr uint64_t kSecond = 1000000000ull;
constexpr double kMinRatio = 0.8;
constexpr uint64_t kMinSamples = 50;
constexpr uint64_t kWindowBeforeRtt = 10240;
}  // namespace

FixedRateController::FixedRateController(uint64_t bandwidth, int32_t gain, size_t max_udp_payload)
    : bandwidth_(bandwidth != 0 ? bandwidth : kDefaultBandwidth),
      gain_(gain != 0 ? gain : kDefaultGain),
      max_udp_payload_(max_udp_payload) {
  reset();
}

void FixedRateController::reset() {
  for (auto& s : slots_) s = Slot{};
  ratio_ = 1.0;
  compute(0);
}

void FixedRateController::count(uint64_t sent_ns, bool acked) {
  uint64_t s = sent_ns / kSecond;
  Slot& slot = slots_[s % 5];
  if (slot.second != s) slot = Slot{s, 0, 0};
  (acked ? slot.acked : slot.lost) += 1;
}

void FixedRateController::update(uint64_t now_ns, uint64_t smoothed_rtt_ns) {
  uint64_t acked = 0, lost = 0;
  bool all = now_ns < 6 * kSecond;
  uint64_t from = all ? 0 : now_ns / kSecond - 5;
  for (const auto& s : slots_) {
    if (!all && s.second < from) continue;
    acked += s.acked;
    lost += s.lost;
  }
  if (acked + lost >= kMinSamples)
    ratio_ = std::max(kMinRatio, static_cast<double>(acked) / static_cast<double>(acked + lost));
  else
    ratio_ = 1.0;
  compute(smoothed_rtt_ns);
}

void FixedRateController::compute(uint64_t smoothed_rtt_ns) {
  rate_ = static_cast<uint64_t>(static_cast<double>(bandwidth_) / ratio_);
  if (rate_ == 0) rate_ = 1;
  pacing_ = std::max<uint64_t>(1, 1024000000000ull / rate_);
  quantum_ = std::max<uint64_t>(10 * max_udp_payload_, rate_ / 250);
  if (smoothed_rtt_ns == 0) {
    cwnd_ = kWindowBeforeRtt;
    return;
  }
  double window = (gain_ / 10.0) * static_cast<double>(bandwidth_) *
                  (static_cast<double>(smoothed_rtt_ns) / static_cast<double>(kSecond)) / ratio_;
  cwnd_ = std::max<uint64_t>(static_cast<uint64_t>(window), max_udp_payload_);
}

}  // namespace vc
