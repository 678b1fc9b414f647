#include "interception/worker_script_engine.h"

#include <future>

#include "scripting/script_host.h"

namespace vindle::interception {

namespace {
// Beyond the run's time-out the watchdog waits its grace before it stops the
// worker; the caller waits a little longer than both.
constexpr std::chrono::milliseconds kAnswerMargin{3000};
}  // namespace

WorkerScriptingEngine::WorkerScriptingEngine(std::shared_ptr<scripting::ScriptHost> host,
                                             std::chrono::milliseconds timeout,
                                             std::function<void(std::string_view, const std::string&)> log)
    : host_(std::move(host)), timeout_(timeout), log_(std::move(log)) {}

WorkerScriptingEngine::~WorkerScriptingEngine() {
  if (context_) host_->closeLegacyContext(*context_);
}

void WorkerScriptingEngine::load_script(std::string script) {
  if (context_) {
    host_->loadLegacyScript(*context_, std::move(script));
  } else {
    context_ = host_->openLegacyContext(std::move(script));
  }
}

std::optional<std::vector<DoneValue>> WorkerScriptingEngine::run(bool response, nlohmann::json view) {
  auto answer = std::make_shared<std::promise<std::optional<nlohmann::json>>>();
  auto result = answer->get_future();
  host_->runLegacy(*context_, response, std::move(view), timeout_,
                   [answer](std::optional<nlohmann::json> cell) { answer->set_value(std::move(cell)); });
  if (result.wait_for(timeout_ + kAnswerMargin) != std::future_status::ready) {
    if (log_) log_("ERROR", "[MITM] script gave no answer in time; the message goes on unchanged");
    return std::nullopt;
  }
  auto cell = result.get();
  if (!cell) {
    if (log_) log_("ERROR", "[MITM] script worker stopped; the message goes on unchanged");
    return std::nullopt;
  }
  std::vector<DoneValue> calls;
  if (auto it = cell->find("calls"); it != cell->end() && it->is_array()) {
    for (const auto& call : *it) calls.emplace_back(call);
  }
  return calls;
}

ScriptAction WorkerScriptingEngine::process_request(const HttpRequest& request) {
  if (!context_) return ScriptAction::passthrough();
  auto calls = run(false, request_view(request));
  return calls ? request_verdict(request, *calls) : ScriptAction::passthrough();
}

ScriptAction WorkerScriptingEngine::process_response(const HttpResponse& response) {
  if (!context_) return ScriptAction::passthrough();
  auto calls = run(true, response_view(response));
  return calls ? response_verdict(response, *calls) : ScriptAction::passthrough();
}

}  // namespace vindle::interception
