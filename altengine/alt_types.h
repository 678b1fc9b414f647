// Shared values of the alternative stream engine: error objects, the sinks a
// backend reports to (log lines, end-of-connection records, traffic counts)
// and the target a client addressed. Nothing here does I/O.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vc::alt {

using Bytes = std::vector<std::uint8_t>;

// What a builder writes into room for `capacity` bytes; the builder returns
// how many it wrote, 0 when it could not (then nothing).
template <class Build>
std::optional<Bytes> built_bytes(std::size_t capacity, Build&& build) {
  Bytes out(capacity);
  std::size_t n = build(out.data());
  if (n == 0) return std::nullopt;
  out.resize(n);
  return out;
}

// An error as the backends report it: the class that raised it, a code and a
// readable description.
struct Error {
  std::string domain;
  int code = 0;
  std::string text;
};

enum class LogLevel { debug, info, warning, error };

// One relayed connection's end, as the connection log stores it.
struct ConnectionRecord {
  std::string id;  // random UUID text
  std::int64_t timestamp_ms = 0;
  std::string domain;
  std::string source_ip;
  std::string destination_ip;
  std::uint16_t port = 0;
  std::string policy;
  std::string status;  // "Closed" or "Failed"
  std::uint64_t bytes_up = 0;
  std::uint64_t bytes_down = 0;
};

// Shared counters of bytes sent towards proxies, bytes received from them and
// connections open; every change happens under the monitor's own lock.
class TrafficMonitor {
 public:
  void add_tx(std::uint64_t n);
  void add_rx(std::uint64_t n);
  void raise_active();
  void lower_active();  // never below zero
  std::uint64_t tx_bytes() const;
  std::uint64_t rx_bytes() const;
  std::int64_t active_connections() const;

 private:
  mutable std::mutex lock_;
  std::uint64_t tx_bytes_ = 0;
  std::uint64_t rx_bytes_ = 0;
  std::int64_t active_ = 0;
};

// Where a backend's lines and records go. Unset members drop what they get.
struct Sinks {
  // System-log line: level, category (the class name), text.
  std::function<void(LogLevel, std::string_view, const std::string&)> log;
  // File-log line: level text ("INFO", "WARNING", "ERROR"), text.
  std::function<void(std::string_view, const std::string&)> file_log;
  std::function<void(const ConnectionRecord&)> record;
  // The domain behind a fake IP's dotted-quad text, when it is one.
  std::function<std::optional<std::string>(const std::string&)> fake_domain;
  TrafficMonitor* traffic = nullptr;
};

// A new random UUID in its text form (8-4-4-4-12 upper-case hex).
std::string random_uuid();

// Each byte as two lower-case hexadecimal digits, one text per byte.
std::vector<std::string> hex_bytes(const Bytes& data);

}  // namespace vc::alt
