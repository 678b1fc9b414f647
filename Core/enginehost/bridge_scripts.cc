// Scripts around the engine: the cron scripts of a configuration, the
// engine's script requests run on the script host and answered back, and
// what scripts ask of the tunnel (stop it, notify the person).

#include "enginehost/native_core_bridge.h"
#include "enginehost/native_core_bridge_impl.h"
#include "enginehost/script_requests.h"
#include "support/json.h"

namespace vindle::enginehost {

void NativeCoreBridge::setTunnelStopHandler(std::function<void()> handler) {
  tunnelStopHandler_.set(std::move(handler));
}

void NativeCoreBridge::requestTunnelStop() {
  if (tunnelStopHandler_()) return;
  std::lock_guard guard(lock_);
  stop();
}

void NativeCoreBridge::setScriptNotificationHandler(std::function<void(const scripting::ScriptNotification&)> handler) {
  notificationHandler_.set(std::move(handler));
}

void NativeCoreBridge::postScriptNotification(const scripting::ScriptNotification& notification) {
  notificationHandler_(notification);
}

// ---- Scripts -----------------------------------------------------------------

std::vector<CronScriptConfig> NativeCoreBridge::cronScripts(const std::string& configJSON) {
  std::vector<CronScriptConfig> scripts;
  auto root = parseJSON(configJSON);
  if (!root || !root->is_object()) return {};
  auto list = root->find("cronScripts");
  if (list == root->end() || !list->is_array()) return {};
  for (const auto& item : *list) {
    if (!item.is_object()) return {};
  }
  for (const auto& item : *list) {
    auto text = [&](const char* key) { return stringMember(item, key); };
    auto schedule = text("schedule");
    auto path = text("scriptPath");
    if (!schedule || !path) continue;
    CronScriptConfig cron;
    cron.name = text("name").value_or("");
    cron.schedule = *schedule;
    cron.scriptPath = *path;
    cron.argument = text("argument").value_or("");
    auto timeout = item.find("timeout");
    cron.timeout = (timeout != item.end() && timeout->is_number()) ? timeout->get<double>() : 10.0;
    scripts.push_back(std::move(cron));
  }
  return scripts;
}

void NativeCoreBridge::handleScriptRequest(const char* requestJSON, const std::uint8_t* body, std::size_t bodyLength) {
  if (requestJSON == nullptr) return;
  std::vector<std::uint8_t> copy;
  if (body != nullptr && bodyLength > 0) copy.assign(body, body + bodyLength);
  impl_->scriptQueue.post([this, json = std::string(requestJSON), copy = std::move(copy)]() mutable {
    runScriptRequest(json, std::move(copy));
  });
}

void NativeCoreBridge::runScriptRequest(const std::string& requestJSON, std::vector<std::uint8_t> body) {
  auto request = parseEngineScriptRequest(requestJSON, std::move(body));
  if (!request) return;
  if (request->passthroughNow) {
    postScriptOutcome(request->id, scripting::ScriptOutcome::passthrough());
    return;
  }
  services_.scripts->run(
      request->item, request->item.type, request->message,
      [this, id = request->id](scripting::ScriptOutcome outcome) { postScriptOutcome(id, outcome); });
}

void NativeCoreBridge::postScriptOutcome(std::uint64_t requestId, const scripting::ScriptOutcome& outcome) {
  EngineScriptResult r = engineScriptResult(outcome);
  library_.scriptPostResult(requestId, r.action, r.status, r.url, r.method, r.headersJSON, r.body);
}

}  // namespace vindle::enginehost
