#pragma once

// The control interface scripts reach through $httpAPI: a method and a path
// under "/v1", a body map, one reply map. It reports traffic and parts of
// the running configuration, keeps a few switches, the log level and group
// choices in the settings store, stops the engine and evaluates a script.
// Error replies are {"error": text, "code": number}.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "enginehost/traffic_monitor.h"
#include "scripting/script_types.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::enginehost {

struct ScriptControlServices {
  storage::AppGroupStore* settings = nullptr;  // none: writes skipped, defaults read
  std::function<std::optional<std::string>()> runningConfig;
  std::function<TrafficMonitor::Snapshot()> traffic;
  std::function<void()> stop;
  // Where "script_text" of an evaluation is written (created 0700).
  std::filesystem::path evaluateDirectory;
  // Whether the script at this path (the request's "scriptPath", set by the
  // host) may use a power over the tunnel: "stop", "features" (changing a
  // switch) or "evaluate". Empty: every script may.
  std::function<bool(const std::string& scriptPath, std::string_view power)> mayControl;
};

class ScriptControl {
 public:
  explicit ScriptControl(ScriptControlServices services) : services_(std::move(services)) {}

  // The runner of evaluations (the script host, set once it exists).
  void setRunner(std::weak_ptr<scripting::ScriptRunner> runner);

  // request: {method, path, body (object), query (text, optional)}. `reply`
  // is called exactly once, at once or when an evaluation has finished.
  void handle(const Json& request, std::function<void(Json)> reply);

  // "a=1&b=x%20y&c" -> {a: "1", b: "x y"}: pairs that are not exactly two
  // parts are skipped, values percent-decoded (kept when they do not decode).
  static Json queryBody(const std::string& text);

 private:
  Json running() const;
  void evaluate(const Json& body, std::function<void(Json)> reply);

  ScriptControlServices services_;
  std::mutex runnerLock_;
  std::weak_ptr<scripting::ScriptRunner> runner_;
};

}  // namespace vindle::enginehost
