#include "enginehost/memory_monitor.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "storage/file_logger.h"
#include "support/system_log.h"

namespace vindle::enginehost {
namespace {

constexpr std::string_view kSubsystem = "com.tassowe.vindleproxy.core";

std::string format(const char* fmt, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, fmt, args...);
  return buffer;
}

}  // namespace

MemoryLimits memoryLimitsFor(std::size_t rules, std::size_t engines) {
  // Measured: the idle helper is 50 to 64 MB resident with two loops; a
  // rule costs about 0.8 KB in each engine's router.
  constexpr double kFloorMB = 160.0;
  constexpr double kPerEngineMB = 24.0;
  constexpr double kPerRuleKB = 1.0;
  if (engines == 0) engines = 1;
  double budget = 96.0 + kPerEngineMB * static_cast<double>(engines) +
                  kPerRuleKB * static_cast<double>(rules) * static_cast<double>(engines) / 1024.0;
  if (budget < kFloorMB) budget = kFloorMB;
  MemoryLimits limits;
  limits.budgetMB = budget;
  limits.criticalMB = budget * 0.9;
  limits.warningMB = budget * 0.8;
  limits.rearmMB = budget * 0.72;
  limits.hysteresisMB = budget * 0.04;
  return limits;
}

MemoryMonitor::MemoryMonitor(Executor& queue, std::shared_ptr<FootprintSource> footprint,
                             std::shared_ptr<PressureSource> pressure, LogSink fileLog, Limits limits)
    : queue_(queue),
      footprint_(std::move(footprint)),
      pressure_(std::move(pressure)),
      fileLog_(std::move(fileLog)),
      limits_(limits) {}

MemoryMonitor::~MemoryMonitor() {
  if (timer_) timer_->cancel();
}

MemoryMonitor& MemoryMonitor::shared() {
  static auto* queue = new SerialQueue("com.tassowe.vindleproxy.memory-monitor");
  static auto* monitor = new MemoryMonitor(
      *queue, std::make_shared<ProcFootprintSource>(), std::make_shared<PSIPressureSource>(),
      [](std::string_view message, std::string_view level) { storage::FileLogger::shared().log(message, level); },
      memoryLimitsFor(0, 1));
  return *monitor;
}

void MemoryMonitor::start(double intervalSeconds) {
  queue_.post([this, intervalSeconds] {
    if (isRunning_) return;
    isRunning_ = true;
    timer_ = std::make_unique<Timer>(queue_);
    auto interval = std::chrono::duration_cast<Duration>(std::chrono::duration<double>(intervalSeconds));
    pollOnQueue();
    timer_->startRepeating(interval, [this] { pollOnQueue(); });
    systemLog(kSubsystem, "MemoryMonitor", SystemLogLevel::info,
              format("Memory monitor started (interval: %fs, budget: %f MB)", intervalSeconds, limits_.budgetMB));
    fileLog_(format("[MEM] monitor started \u2014 budget %.1f MB (resident footprint)", limits_.budgetMB), "INFO");
  });
}

void MemoryMonitor::setLimits(Limits limits) {
  queue_.post([this, limits] {
    limits_ = limits;
    lastShedMB_ = 0;
    lastLevel_ = 0;
  });
}

void MemoryMonitor::stop() {
  queue_.post([this] {
    if (timer_) timer_->cancel();
    timer_.reset();
    isRunning_ = false;
    lastShedMB_ = 0;
    lastLevel_ = 0;
    systemLog(kSubsystem, "MemoryMonitor", SystemLogLevel::info, "Memory monitor stopped");
  });
}

MemoryMonitor::Usage MemoryMonitor::currentUsage() const { return footprint_->read(); }

void MemoryMonitor::evaluate(std::string reason, std::optional<Pressure> pressure) {
  queue_.post([this, reason = std::move(reason), pressure] { evaluateOnQueue(reason, pressure); });
}

void MemoryMonitor::pollOnQueue() {
  if (pressure_) {
    if (auto p = pressure_->poll())
      evaluateOnQueue(*p == Pressure::critical ? "pressure-critical" : "pressure-warning", *p);
  }
  evaluateOnQueue("poll", std::nullopt);
}

void MemoryMonitor::evaluateOnQueue(const std::string& reason, std::optional<Pressure> pressure) {
  const double mb = footprint_->read().rssMB;
  const double percent = mb / limits_.budgetMB * 100.0;
  ++sinceCensus_;
  if (reason == "poll" && sinceCensus_ >= limits_.censusEvery) {
    sinceCensus_ = 0;
    std::string census = censusProvider ? censusProvider() : std::string();
    fileLog_(format("[MEM] footprint %.2f MB / %.1f MB budget (%.0f%%) \u00b7 %s", mb, limits_.budgetMB, percent,
                    census.c_str()),
             "INFO");
  }
  Pressure level;
  if (pressure) {
    level = *pressure;
  } else if (mb >= limits_.criticalMB) {
    level = Pressure::critical;
  } else if (mb >= limits_.warningMB) {
    level = Pressure::warning;
  } else {
    if (mb < limits_.rearmMB) lastShedMB_ = 0;
    if (lastLevel_ != 0 && !pressure) {
      // Said once, when the level falls, like each rise.
      lastLevel_ = 0;
      fileLog_(format("[MEM] footprint %.2f MB of %.1f MB budget (%.0f%%) \u2014 below the warning level again", mb,
                      limits_.budgetMB, percent),
               "INFO");
    }
    return;
  }
  // A level reached by polling sheds again only after growing past the last
  // shed (or on rising to critical); a sustained level neither sheds nor
  // logs on every poll.
  const bool rising = level == Pressure::critical && lastLevel_ != static_cast<int>(Pressure::critical);
  if (!pressure && !rising && !(mb > lastShedMB_ + limits_.hysteresisMB)) return;
  lastShedMB_ = mb;
  const bool critical = level == Pressure::critical;
  if (pressure || static_cast<int>(level) != lastLevel_) {
    std::string message = format("[MEM] %s %.2f MB of %.1f MB budget (%.0f%%) \u2014 shedding (%s)", reason.c_str(),
                                 mb, limits_.budgetMB, percent, critical ? "critical" : "warning");
    systemLog(kSubsystem, "MemoryMonitor", SystemLogLevel::error, message);
    fileLog_(message, critical ? "ERROR" : "WARNING");
  }
  if (!pressure) lastLevel_ = static_cast<int>(level);
  if (onMemoryPressure) onMemoryPressure(level);
  if (critical && onCriticalMemory) onCriticalMemory();
}

MemoryMonitor::Usage ProcFootprintSource::read() {
  MemoryMonitor::Usage usage;
  const double page = static_cast<double>(::sysconf(_SC_PAGESIZE));
  double residentKB = -1;
  std::ifstream rollup("/proc/self/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line)) {
    if (line.rfind("Rss:", 0) == 0) {
      residentKB = std::strtod(line.c_str() + 4, nullptr);
      break;
    }
  }
  std::ifstream statm("/proc/self/statm");
  double sizePages = 0;
  double residentPages = 0;
  if (statm >> sizePages >> residentPages) {
    usage.virtualMB = sizePages * page / 1024.0 / 1024.0;
    if (residentKB < 0) residentKB = residentPages * page / 1024.0;
  } else {
    systemLog(kSubsystem, "MemoryMonitor", SystemLogLevel::error, "Failed to read /proc/self/statm");
  }
  usage.rssMB = residentKB < 0 ? 0 : residentKB / 1024.0;
  return usage;
}

std::optional<MemoryMonitor::Pressure> PSIPressureSource::poll() {
  std::ifstream in(path_);
  if (!in) return std::nullopt;
  double some = 0;
  double full = 0;
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find("avg10=");
    if (at == std::string::npos) continue;
    double v = std::strtod(line.c_str() + at + 6, nullptr);
    if (line.rfind("some", 0) == 0) some = v;
    if (line.rfind("full", 0) == 0) full = v;
  }
  int level = full >= criticalPercent_ ? 2 : (some >= warningPercent_ ? 1 : 0);
  const int previous = last_;
  last_ = level;
  if (level > previous) return static_cast<MemoryMonitor::Pressure>(level);
  return std::nullopt;
}

LeakDetector& LeakDetector::shared() {
  static auto* detector = new LeakDetector([](const std::string& message) {
    systemLog(kSubsystem, "LeakDetector", SystemLogLevel::error, message);
  });
  return *detector;
}

void LeakDetector::track(const std::string& typeName) {
  std::int64_t count = 0;
  {
    std::lock_guard guard(lock_);
    count = ++activeObjects_[typeName];
  }
  if (count > limit_)
    alarm_(format("ALARM: Multiple active instances of %s detected (%lld). Potential leak!", typeName.c_str(),
                  static_cast<long long>(count)));
}

void LeakDetector::untrack(const std::string& typeName) {
  std::lock_guard guard(lock_);
  auto it = activeObjects_.find(typeName);
  if (it == activeObjects_.end())
    activeObjects_[typeName] = 0;
  else
    --it->second;
}

std::int64_t LeakDetector::count(const std::string& typeName) const {
  std::lock_guard guard(lock_);
  auto it = activeObjects_.find(typeName);
  return it == activeObjects_.end() ? 0 : it->second;
}

}  // namespace vindle::enginehost
