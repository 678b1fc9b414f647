#include "alt_types.h"

#include <openssl/rand.h>

#include <chrono>
#include <cstdio>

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

std::string random_uuid() {
  std::uint8_t b[16];
  RAND_bytes(b, sizeof b);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3f) | 0x80);
  char text[37];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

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
