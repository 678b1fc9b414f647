// The message scripts' engine of an interception server over the script
// worker: one long-lived context in the worker per engine, so the globals a
// script sets carry from one message to the next. Each message blocks its
// caller until the worker answers; a worker that fails, or that the
// watchdog stops after `timeout` and its grace, leaves the message
// unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "interception/legacy_script.h"

namespace vindle::scripting {
class ScriptHost;
}

namespace vindle::interception {

class WorkerScriptingEngine final : public ScriptingEngine {
 public:
  // `log` (level "INFO" or "ERROR", text) hears of messages left unchanged
  // because the worker did not answer; may be empty.
  WorkerScriptingEngine(std::shared_ptr<scripting::ScriptHost> host, std::chrono::milliseconds timeout,
                        std::function<void(std::string_view, const std::string&)> log = {});
  ~WorkerScriptingEngine() override;
  WorkerScriptingEngine(const WorkerScriptingEngine&) = delete;
  WorkerScriptingEngine& operator=(const WorkerScriptingEngine&) = delete;

  // Sets or replaces the script; it is evaluated with the next message, in
  // the same context (the globals stay).
  void load_script(std::string script);

  ScriptAction process_request(const HttpRequest& request) override;
  ScriptAction process_response(const HttpResponse& response) override;

 private:
  // The run's $done values; nullopt when the worker gave no verdict.
  std::optional<std::vector<DoneValue>> run(bool response, nlohmann::json view);

  std::shared_ptr<scripting::ScriptHost> host_;
  std::chrono::milliseconds timeout_;
  std::function<void(std::string_view, const std::string&)> log_;
  std::optional<std::uint64_t> context_;
};

}  // namespace vindle::interception
