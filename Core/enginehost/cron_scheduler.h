#pragma once

// Runs the cron scripts of the engine configuration: one wall-clock deadline
// per script (its run key: name, schedule and path), a run through the
// script host when it falls due, the next deadline after it. A firing while
// the same script still runs is skipped. Every schedule() and cancelAll()
// starts a new generation: timers, runs and completions of an older one do
// nothing.
//
// One thread owns the state; it sleeps in poll() on a timerfd (realtime,
// absolute, cancelled when the clock is set, so a clock change re-arms it)
// and an eventfd for posted work. A deadline is served only once the clock
// has reached it, and the next one is computed from the later of now and
// the slot served, so a clock step back never serves a slot twice.

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "enginehost/bridge_services.h"

namespace vindle::enginehost {

class CronScheduler final : public CronScheduling {
 public:
  using Log = std::function<void(std::string_view)>;
  using Now = std::function<std::chrono::system_clock::time_point()>;

  // `host` runs the scripts; `log` takes the "[CRON] ..." lines; `now` is the
  // wall clock (the system's by default).
  CronScheduler(std::shared_ptr<scripting::ScriptRunner> host, Log log, Now now = {});
  ~CronScheduler() override;
  CronScheduler(const CronScheduler&) = delete;
  CronScheduler& operator=(const CronScheduler&) = delete;

  // Both synchronous; never call them from a completion of a run.
  void schedule(const std::vector<CronScriptConfig>& scripts) override;
  void cancelAll() override;
  std::size_t scheduledCount();
  // Serves every deadline the clock has reached, as the timer does when it
  // fires; returns once they are handed to the host.
  void checkDue();

  // The key that ties a script to its timer and run slot.
  static std::string runKey(const CronScriptConfig& script);

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace vindle::enginehost
