// What interception keeps for one engine: the rule set in force, the limits
// and counters of messages held whole, the live sessions, the host's
// callbacks (which flows to intercept, where captured exchanges and script
// runs go), and the relays waiting for script results. The engine owns one;
// whoever drives relays and sessions without an engine (the diagnostics
// server, tests, benchmarks, fuzzers) makes its own.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "loop/loop.h"
#include "mitm/rules.h"
#include "vindlecore/vindlecore.h"

struct vc_interception_services;

namespace vc {
class HostDirectories;
}

namespace vc::mitm {

class HttpRelay;

inline constexpr int64_t kDefaultMessageCap = 524288;
inline constexpr int64_t kDefaultCaptureBudget = 6291456;

// Any thread: the host installs rules and reads counters from its own threads
// while the loop's relays take the rules and count their messages.
class InterceptState {
 public:
  // `services` is what it shares with the other states of its services
  // object (the root, the origin contexts, script requests); `loop` refers
  // to the owner's loop handle (null until it has one; none without an
  // engine): script results for its relays are posted there. `directories`:
  // the host's folders (null: none, so no map-local folder).
  explicit InterceptState(vc_interception_services& services, vc_loop_t* const* loop = nullptr,
                          const HostDirectories* directories = nullptr);
  InterceptState(const InterceptState&) = delete;
  InterceptState& operator=(const InterceptState&) = delete;

  vc_interception_services& services() const { return services_; }
  // The folder that holds "MapLocal" (empty: none).
  std::string map_local_dir() const;

  // The rule set in force (never null) and its replacement (null: an empty set).
  std::shared_ptr<const Rules> rules() const;
  void install(std::shared_ptr<const Rules> rules);

  // The largest message held whole and the largest total; 0 restores a default.
  void set_capture_limits(int64_t message_cap, int64_t capture_budget);
  int64_t message_cap() const { return message_cap_.load(); }
  int64_t capture_budget() const { return budget_.load(); }
  // Bytes held by message buffers.
  uint64_t held() const { return held_.load(); }
  void held_add(size_t n) { held_.fetch_add(n); }
  void held_sub(size_t n);
  // Messages relayed unchanged because they did not fit the limits.
  uint64_t declined() const { return declined_.load(); }
  void count_declined() { declined_.fetch_add(1); }

  // Live interception sessions.
  std::atomic<size_t> sessions{0};
  // Captured heads keep Authorization, Cookie and the like only when the
  // person chose so (default: each value masked).
  std::atomic<bool> reveal_credentials{false};

  // The host's script sink; none: messages that match script rules pass unchanged.
  void set_script_sink(vc_script_cb cb, void* ud);
  vc_script_cb script_sink(void*& ud) const;
  bool script_sink_set() const { return sink_.load() != nullptr; }
  // The loop script results are posted to; null: relays poll for them.
  vc_loop_t* loop() const { return loop_ != nullptr ? *loop_ : nullptr; }

  // Relays with a message parked for a script, in the order they parked
  // (loop thread).
  std::vector<HttpRelay*> parked;

  // Where sessions report captured exchanges (the host's, through its engine;
  // for the detached state, the fallback log of sessions without an engine).
  std::atomic<vc_http_log_cb> http_log{nullptr};
  std::atomic<void*> http_log_ud{nullptr};
  // Which TCP flows the host wants intercepted; none: no flow is.
  std::atomic<vc_intercept_cb> intercept{nullptr};
  std::atomic<void*> intercept_ud{nullptr};

 private:
  vc_interception_services& services_;
  const HostDirectories* directories_;
  vc_loop_t* const* loop_;
  mutable std::mutex rules_mutex_;
  std::shared_ptr<const Rules> rules_;
  std::atomic<uint64_t> held_{0};
  std::atomic<uint64_t> declined_{0};
  std::atomic<int64_t> message_cap_{kDefaultMessageCap};
  std::atomic<int64_t> budget_{kDefaultCaptureBudget};
  std::atomic<vc_script_cb> sink_{nullptr};
  std::atomic<void*> sink_ud_{nullptr};
};

// The engine's state; null for no engine. The engine owns its state and
// defines this.
InterceptState* intercept_state_of(vc_engine_t* engine);
// Compiles the configuration's HTTP rules and puts them in force for the
// engine's new sessions and messages (start and reload, on the host's thread).
void install_rules(vc_engine_t* engine, const vc_config_t* config);

}  // namespace vc::mitm
