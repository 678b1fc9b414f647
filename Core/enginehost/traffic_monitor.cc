#include "enginehost/traffic_monitor.h"

#include <charconv>
#include <chrono>

namespace vindle::enginehost {

Json TrafficMonitor::Snapshot::toJSON() const {
  return Json{{"txBytes", txBytes},
              {"rxBytes", rxBytes},
              {"txSpeed", txSpeed},
              {"rxSpeed", rxSpeed},
              {"activeConnections", activeConnections}};
}

TrafficMonitor::TrafficMonitor(const Clock& clock) : clock_(clock), lastTimestamp_(clock.monotonic()) {}

TrafficMonitor& TrafficMonitor::shared() {
  static auto* monitor = new TrafficMonitor();
  return *monitor;
}

void TrafficMonitor::setConnectionCountSource(std::function<std::optional<std::int64_t>()> source) {
  std::lock_guard guard(sourceLock_);
  connectionSource_ = std::move(source);
}

void TrafficMonitor::setTotalsRefresh(std::function<void()> refresh) {
  std::lock_guard guard(sourceLock_);
  totalsRefresh_ = std::move(refresh);
}

void TrafficMonitor::refreshConnections() {
  std::function<std::optional<std::int64_t>()> source;
  std::function<void()> refresh;
  {
    std::lock_guard guard(sourceLock_);
    source = connectionSource_;
    refresh = totalsRefresh_;
  }
  if (refresh) refresh();  // outside `lock_`: it records totals, which takes it
  if (!source) return;
  auto count = source();  // outside `lock_`: the source calls into the engine
  if (!count) return;
  std::lock_guard guard(lock_);
  activeConnections_ = *count;
}

void TrafficMonitor::recordEngineTotals(std::uint64_t up, std::uint64_t down) {
  std::lock_guard guard(lock_);
  txBytes_ += up < lastEngineUp_ ? up : up - lastEngineUp_;
  rxBytes_ += down < lastEngineDown_ ? down : down - lastEngineDown_;
  lastEngineUp_ = up;
  lastEngineDown_ = down;
}

void TrafficMonitor::updateSpeedsLocked() {
  auto now = clock_.monotonic();
  double elapsed = std::chrono::duration<double>(now - lastTimestamp_).count();
  if (elapsed < minimumSpeedWindow_) return;
  currentTxSpeed_ = txBytes_ < lastTxBytes_ ? 0 : static_cast<double>(txBytes_ - lastTxBytes_) / elapsed;
  currentRxSpeed_ = rxBytes_ < lastRxBytes_ ? 0 : static_cast<double>(rxBytes_ - lastRxBytes_) / elapsed;
  lastTxBytes_ = txBytes_;
  lastRxBytes_ = rxBytes_;
  lastTimestamp_ = now;
}

TrafficMonitor::Snapshot TrafficMonitor::snapshot() {
  refreshConnections();
  std::lock_guard guard(lock_);
  updateSpeedsLocked();
  return {txBytes_, rxBytes_, currentTxSpeed_, currentRxSpeed_, activeConnections_};
}

storage::TrafficSample TrafficMonitor::currentSample() {
  refreshConnections();
  std::lock_guard guard(lock_);
  std::uint64_t up = txBytes_ < lastSampleTxBytes_ ? txBytes_ : txBytes_ - lastSampleTxBytes_;
  std::uint64_t down = rxBytes_ < lastSampleRxBytes_ ? rxBytes_ : rxBytes_ - lastSampleRxBytes_;
  lastSampleTxBytes_ = txBytes_;
  lastSampleRxBytes_ = rxBytes_;
  storage::TrafficSample sample;
  sample.id = Uuid::random();
  sample.timestamp = Date::now(clock_);
  sample.up = static_cast<std::int64_t>(up);
  sample.down = static_cast<std::int64_t>(down);
  sample.connectionCount = activeConnections_;
  return sample;
}

std::optional<std::int64_t> connectionCountFromStats(std::string_view stats) {
  size_t at = 0;
  while ((at = stats.find("conns=", at)) != std::string_view::npos) {
    if (at == 0 || stats[at - 1] == ' ') {
      std::int64_t n = 0;
      const char* begin = stats.data() + at + 6;
      auto [ptr, ec] = std::from_chars(begin, stats.data() + stats.size(), n);
      if (ec == std::errc() && ptr != begin) return n;
      return std::nullopt;
    }
    at += 6;
  }
  return std::nullopt;
}

}  // namespace vindle::enginehost
