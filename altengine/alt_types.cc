#include "alt_types.h"

#include <chrono>
#include <cstdio>

#include "support/uuid.h"

namespace vc::alt {

void TrafficMonitor::add_tx(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  tx_bytes_ += n;
}

void TrafficMonitor::add_rx(std::uint64_t n) {
  std::lock_guard<std::mutex> guard(lock_);
  rx_bytes_ += n;
}

void TrafficMonitor::raise_active() {
  std::lock_guard<std::mutex> guard(lock_);
  ++active_;
}

void TrafficMonitor::lower_active() {
  std::lock_guard<std::mutex> guard(lock_);
  if (active_ > 0) --active_;
}

std::uint64_t TrafficMonitor::tx_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return tx_bytes_;
}

std::uint64_t TrafficMonitor::rx_bytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rx_bytes_;
}

std::int64_t TrafficMonitor::active_connections() const {
  std::lock_guard<std::mutex> guard(lock_);
  return active_;
}

std::string random_uuid() { return vindle::Uuid::random().string(); }

std::vector<std::string> hex_bytes(const Bytes& data) {
  std::vector<std::string> out;
  out.reserve(data.size());
  for (std::uint8_t c : data) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", c);
    out.emplace_back(two);
  }
  return out;
}

}  // namespace vc::alt
