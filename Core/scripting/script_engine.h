#pragma once

// The JavaScript side of script runs, on JavaScriptCore's C interface: one
// context group, a fresh global context per run, the run's message as a
// class with property callbacks, the script API as native functions, timers
// and the run's time-out on a clock the owner drives. Single-threaded: the
// owner calls every member from one thread, and every call back out
// (ScriptServices) happens on it. The worker process owns one engine; tests
// drive one in-process.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "scripting/script_protocol.h"

namespace vindle::scripting {

// What a run reaches outside JavaScript.
class ScriptServices {
 public:
  virtual ~ScriptServices() = default;
  // console.log lines ("[script:NAME] ..."), exceptions, notifications.
  virtual void log(std::uint64_t run, const std::string& line) = 0;
  // A synchronous call ({"op": "store.write" | "store.read" | "store.all" |
  // "store.clear" | "geoip" | "ipasn" | "ipaso", ...}); its result.
  virtual Json call(std::uint64_t run, const Json& request) = 0;
  // An asynchronous request ({"op": "http" | "httpAPI", ...}); its answer
  // comes back through ScriptEngine::deliver with the same call number.
  virtual void request(std::uint64_t run, std::uint64_t call, const Json& request) = 0;
  // The run's outcome, exactly once per started run.
  virtual void done(std::uint64_t run, std::int64_t generation, const ScriptOutcome& outcome) = 0;
};

class ScriptEngine {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ScriptEngine(ScriptServices& services);
  ~ScriptEngine();
  ScriptEngine(const ScriptEngine&) = delete;
  ScriptEngine& operator=(const ScriptEngine&) = delete;

  // Starts a run and evaluates its script; the run stays open until $done or
  // its time-out.
  void start(RunRequest request);
  // The answer to an asynchronous request; dropped when its run has ended.
  void deliver(std::uint64_t call, const Json& answer);
  // Fires due timers and ends runs whose time-out has passed; the time until
  // the next deadline (nullopt when nothing waits).
  std::optional<Clock::duration> serviceTimers(Clock::time_point now);
  std::optional<Clock::duration> serviceTimers() { return serviceTimers(Clock::now()); }
  std::size_t openRuns() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::scripting
