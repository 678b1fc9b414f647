// Fixed-rate congestion control (the scheme Hysteria publishes as "Brutal"):
// send at a target rate whatever the loss, sizing the window from that rate,
// the smoothed RTT and the recent acknowledgement ratio. A pure class: the
// caller reports acknowledgements and losses with their send times and asks
// for the window, pacing and send quantum at a time it passes in.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vc {

class FixedRateController {
 public:
  static constexpr uint64_t kDefaultBandwidth = 125000;  // bytes per second
  static constexpr int32_t kDefaultGain = 20;            // tenths

  // bandwidth 0 and gain 0 take the defaults.
  FixedRateController(uint64_t bandwidth, int32_t gain, size_t max_udp_payload);

  void reset();
  void on_ack(uint64_t sent_ns) { count(sent_ns, true); }
  void on_loss(uint64_t sent_ns) { count(sent_ns, false); }
  // Recomputes at now_ns; smoothed_rtt_ns 0 = no RTT sample yet.
  void update(uint64_t now_ns, uint64_t smoothed_rtt_ns);

  double ack_ratio() const { return ratio_; }
  uint64_t rate() const { return rate_; }                  // bytes per second
  uint64_t congestion_window() const { return cwnd_; }     // bytes
  uint64_t pacing_interval() const { return pacing_; }     // ns per byte, scaled by 1024
  uint64_t send_quantum() const { return quantum_; }       // bytes
  uint64_t bandwidth() const { return bandwidth_; }
  int32_t gain() const { return gain_; }

 private:
  struct Slot {
    uint64_t second = 0;
    uint64_t acked = 0;
    uint64_t lost = 0;
  };
  void count(uint64_t sent_ns, bool acked);
  void compute(uint64_t smoothed_rtt_ns);

  uint64_t bandwidth_;
  int32_t gain_;
  size_t max_udp_payload_;
  Slot slots_[5]{};
  double ratio_ = 1.0;
  uint64_t rate_ = 0;
  uint64_t cwnd_ = 0;
  uint64_t pacing_ = 0;
  uint64_t quantum_ = 0;
};

}  // namespace vc
