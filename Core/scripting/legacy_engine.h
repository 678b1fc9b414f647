#pragma once

// Message scripts of the interception server, in the script worker. Each
// server owns one long-lived global context here: its script is evaluated
// again, whole, for every message, so the globals it sets survive from one
// message to the next. A run hands the message to the script as $request or
// $response (a plain object) and gives back the verdict cell that $done
// leaves, decided while the evaluation lasts:
//
//   request run    $done({body: "text"})  -> {"calls": [{"body": "text"}]}
//                  $done(), $done(null)   -> {"calls": [null]}   (reject)
//   response run   $done({body: "text"})  -> {"calls": [{"body": "text"}]}
//   otherwise (no call, other values)     -> {"calls": []}
//
// The last call that decides wins; a $done that runs after its evaluation
// returned (an $httpClient callback) changes nothing. Beside $done the
// script has log(message), $notification(title, subtitle, body) (both only
// logged) and $httpClient(options, callback), whose transfer the host makes.
//
// Single-threaded: the worker calls every member from its one thread.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vindle::scripting {

class LegacyServices {
 public:
  virtual ~LegacyServices() = default;
  // level "INFO" or "ERROR".
  virtual void legacyLog(std::string_view level, const std::string& line) = 0;
  // {"op": "http", method, url, headers{}, body?, timeout}; answered through
  // LegacyEngine::deliver with the same call number.
  virtual void legacyRequest(std::uint64_t call, const nlohmann::json& request) = 0;
};

class LegacyEngine {
 public:
  // Call numbers of this engine start here, apart from the other engine's.
  static constexpr std::uint64_t kFirstCall = std::uint64_t(1) << 48;
  // A longer body in a $done value is refused (logged, no verdict): even
  // escaped it fits in one frame.
  static constexpr std::size_t kMaxBodyBytes = 4u << 20;

  explicit LegacyEngine(LegacyServices& services);
  ~LegacyEngine();
  LegacyEngine(const LegacyEngine&) = delete;
  LegacyEngine& operator=(const LegacyEngine&) = delete;

  // Sets (or replaces) the script of a context, made on first use; nothing
  // is evaluated now.
  void load(std::uint64_t context, std::string script);
  // One evaluation for one message; the verdict cell as above. A context
  // without a script gives no calls.
  nlohmann::json run(std::uint64_t context, bool response, const nlohmann::json& view);
  // An $httpClient answer ({error} or {status, headers{}, body64}); false
  // when the call is not this engine's.
  bool deliver(std::uint64_t call, const nlohmann::json& answer);
  void close(std::uint64_t context);
  std::size_t contexts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace vindle::scripting
