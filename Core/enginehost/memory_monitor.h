#pragma once

// Watches the tunnel helper's own memory: measures the resident footprint
// every poll and on memory-pressure events, writes a census line every few
// polls, and calls the shedding handler when the footprint nears the budget
// or the kernel reports pressure. LeakDetector counts live instances per
// type name and raises an alarm when one name has too many.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/serial_queue.h"

namespace vindle::enginehost {

// Footprint thresholds in MB; the budget is the one figure the others relate to.
struct MemoryLimits {
  double budgetMB = 50.0;
  double criticalMB = 45.0;
  double warningMB = 40.0;
  double rearmMB = 36.0;       // below this a sustained warning level sheds again
  double hysteresisMB = 2.0;   // growth needed before a warning-level poll sheds again
  int censusEvery = 5;         // polls per census line
};

// The budget for what the helper runs: a floor the idle helper stays well
// under (its libraries, the stack and pools of each engine loop), and room
// for the rules each engine holds. The thresholds keep their proportions.
MemoryLimits memoryLimitsFor(std::size_t rules, std::size_t engines);

class MemoryMonitor {
 public:
  enum class Pressure { warning = 1, critical = 2 };

  struct Usage {
    double rssMB = 0;
    double virtualMB = 0;
    bool operator==(const Usage&) const = default;
  };

  // The process footprint. The Linux source reads /proc/self/smaps_rollup
  // (falling back to /proc/self/statm).
  class FootprintSource {
   public:
    virtual ~FootprintSource() = default;
    virtual Usage read() = 0;
  };
  // Memory pressure reported by the kernel, read at each poll. The Linux source
  // reads /proc/pressure/memory (PSI) and reports a level when it rises.
  class PressureSource {
   public:
    virtual ~PressureSource() = default;
    virtual std::optional<Pressure> poll() = 0;
  };

  using Limits = MemoryLimits;

  using LogSink = std::function<void(std::string_view message, std::string_view level)>;

  MemoryMonitor(Executor& queue, std::shared_ptr<FootprintSource> footprint, std::shared_ptr<PressureSource> pressure,
                LogSink fileLog, Limits limits = {});
  ~MemoryMonitor();
  MemoryMonitor(const MemoryMonitor&) = delete;
  MemoryMonitor& operator=(const MemoryMonitor&) = delete;

  // Process-wide instance on its own queue "com.tassowe.vindleproxy.memory-monitor".
  static MemoryMonitor& shared();

  // Set before start; kept across stop and start.
  std::function<void(Pressure)> onMemoryPressure;
  std::function<void()> onCriticalMemory;
  std::function<std::string()> censusProvider;

  // Replaces the limits (posted to the queue; a running monitor keeps its timer).
  void setLimits(Limits limits);
  // Both run on the monitor's queue; a second start while running does nothing.
  void start(double intervalSeconds);
  void stop();
  // Measured on the caller's thread.
  Usage currentUsage() const;

  // One evaluation (posted to the queue). Reasons: "poll", "pressure-warning",
  // "pressure-critical".
  void evaluate(std::string reason, std::optional<Pressure> pressure);

  const Limits& limits() const { return limits_; }

 private:
  void evaluateOnQueue(const std::string& reason, std::optional<Pressure> pressure);
  void pollOnQueue();

  Executor& queue_;
  std::shared_ptr<FootprintSource> footprint_;
  std::shared_ptr<PressureSource> pressure_;
  LogSink fileLog_;
  Limits limits_;
  std::unique_ptr<Timer> timer_;
  bool isRunning_ = false;
  double lastShedMB_ = 0;
  int lastLevel_ = 0;  // 0 none, else a Pressure: what the log last said
  int sinceCensus_ = 0;
};

// Footprint of this process from /proc.
class ProcFootprintSource final : public MemoryMonitor::FootprintSource {
 public:
  MemoryMonitor::Usage read() override;
};

// PSI of /proc/pressure/memory: "full avg10" at or above `criticalPercent` is
// critical, "some avg10" at or above `warningPercent` a warning. A level is
// reported when it rises above the last one seen; nothing when PSI is absent.
class PSIPressureSource final : public MemoryMonitor::PressureSource {
 public:
  explicit PSIPressureSource(std::string path = "/proc/pressure/memory", double warningPercent = 10,
                             double criticalPercent = 10)
      : path_(std::move(path)), warningPercent_(warningPercent), criticalPercent_(criticalPercent) {}
  std::optional<MemoryMonitor::Pressure> poll() override;

 private:
  std::string path_;
  double warningPercent_;
  double criticalPercent_;
  int last_ = 0;
};

class LeakDetector {
 public:
  using AlarmSink = std::function<void(const std::string& message)>;
  explicit LeakDetector(AlarmSink alarm, std::int64_t limit = 50) : alarm_(std::move(alarm)), limit_(limit) {}
  static LeakDetector& shared();

  void track(const std::string& typeName);
  void untrack(const std::string& typeName);
  std::int64_t count(const std::string& typeName) const;

 private:
  AlarmSink alarm_;
  std::int64_t limit_;
  mutable std::mutex lock_;
  std::map<std::string, std::int64_t> activeObjects_;
};

}  // namespace vindle::enginehost
