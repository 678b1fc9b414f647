#pragma once

// The tunnel's traffic figures: totals since the helper started (kept across
// engine restarts), current speeds and the engine's active connections.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "storage/sqlite_store.h"
#include "support/clock.h"
#include "support/json.h"

namespace vindle::enginehost {

class TrafficMonitor {
 public:
  struct Snapshot {
    std::uint64_t txBytes = 0;
    std::uint64_t rxBytes = 0;
    double txSpeed = 0;  // bytes per second
    double rxSpeed = 0;
    std::int64_t activeConnections = 0;

    // {"txBytes", "rxBytes", "txSpeed", "rxSpeed", "activeConnections"}
    Json toJSON() const;
  };

  explicit TrafficMonitor(const Clock& clock = systemClock());
  static TrafficMonitor& shared();

  // The engine's connection count, asked at each snapshot and sample (the
  // bridge installs it over the engine's statistics); nullopt keeps the last value.
  void setConnectionCountSource(std::function<std::optional<std::int64_t>()> source);
  // Runs at each snapshot and sample before the figures are read (the runner
  // installs one that reads the engines' byte totals out now, so that speeds
  // cover the time between two readers' calls, not between the engines'
  // once-a-second reports).
  void setTotalsRefresh(std::function<void()> refresh);

  // The engine's cumulative counters; a smaller value than last time means the
  // engine restarted and counts from zero.
  void recordEngineTotals(std::uint64_t up, std::uint64_t down);
  Snapshot snapshot();
  storage::TrafficSample currentSample();

 private:
  void refreshConnections();
  void updateSpeedsLocked();

  const Clock& clock_;
  std::mutex sourceLock_;
  std::function<std::optional<std::int64_t>()> connectionSource_;
  std::function<void()> totalsRefresh_;
  std::mutex lock_;
  std::uint64_t txBytes_ = 0;
  std::uint64_t rxBytes_ = 0;
  std::int64_t activeConnections_ = 0;
  std::uint64_t lastTxBytes_ = 0;
  std::uint64_t lastRxBytes_ = 0;
  Clock::MonoTime lastTimestamp_;
  std::uint64_t lastSampleTxBytes_ = 0;
  std::uint64_t lastSampleRxBytes_ = 0;
  double currentTxSpeed_ = 0;
  double currentRxSpeed_ = 0;
  std::uint64_t lastEngineUp_ = 0;
  std::uint64_t lastEngineDown_ = 0;
  double minimumSpeedWindow_ = 0.5;
};

// The "conns=" figure of the engine's one-line statistics text.
std::optional<std::int64_t> connectionCountFromStats(std::string_view stats);

}  // namespace vindle::enginehost
