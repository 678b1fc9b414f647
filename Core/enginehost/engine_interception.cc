#include "enginehost/engine_interception.h"

#include <openssl/mem.h>

#include <algorithm>
#include <exception>

#include "certs/certificate_manager.h"
#include "enginehost/native_core_bridge.h"
#include "enginehost/script_requests.h"
#include "storage/settings_store.h"
#include "storage/sqlite_store.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::enginehost {

std::unique_ptr<EngineInterception> EngineInterception::install(vc_engine_t* engine,
                                                                const std::vector<std::string>& hostnames,
                                                                const Log& log) {
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> root;
  try {
    auto [certificate, key] = certs::CertificateManager::shared().exportRootCADER();
    root = {std::move(certificate), std::move(key.bytes)};
  } catch (const std::exception& e) {
    log(std::string("[MITM] interception off: ") + e.what());
    return nullptr;
  }
  vc_engine_set_mitm_ca(engine, root.first.data(), root.first.size(), root.second.data(), root.second.size());
  OPENSSL_cleanse(root.second.data(), root.second.size());
  std::unique_ptr<EngineInterception> self(
      new EngineInterception(engine, std::set<std::string>(hostnames.begin(), hostnames.end())));
  auto policy = storage::httpLogPolicyFromSettings(storage::AppGroupStore::shared());
  storage::SQLiteStore::shared().setHTTPLogPolicy(policy);
  vc_engine_set_http_capture_credentials(engine, policy.revealCredentials ? 1 : 0);
  vc_engine_set_intercept_callback(engine, &EngineInterception::onIntercept, self.get());
  vc_engine_set_http_log_callback(engine, &EngineInterception::onExchange, self.get());
  return self;
}

void EngineInterception::runScriptsWith(std::shared_ptr<scripting::ScriptRunner> runner) {
  scripts_ = std::move(runner);
  vc_engine_set_script_callback(engine_, scripts_ ? &EngineInterception::onScript : nullptr, scripts_ ? this : nullptr);
}

void EngineInterception::updateHostnames(bool enabled, const std::vector<std::string>& hostnames) {
  std::set<std::string> patterns(hostnames.begin(), hostnames.end());
  std::lock_guard lock(patternsMutex_);
  enabled_ = enabled;
  patterns_.swap(patterns);
}

void EngineInterception::onScript(void* self, const char* requestJSON, const std::uint8_t* body, std::size_t length) {
  auto* interception = static_cast<EngineInterception*>(self);
  if (interception == nullptr || requestJSON == nullptr) return;
  std::vector<std::uint8_t> copy;
  if (body != nullptr && length > 0) copy.assign(body, body + length);
  interception->scriptQueue_.post([interception, json = std::string(requestJSON), copy = std::move(copy)]() mutable {
    auto request = parseEngineScriptRequest(json, std::move(copy));
    if (!request) return;
    auto post = [engine = interception->engine_, id = request->id](const scripting::ScriptOutcome& outcome) {
      EngineScriptResult r = engineScriptResult(outcome);
      vc_engine_post_script_result(engine, id, r.action, r.status, r.url.c_str(), r.method.c_str(), r.headersJSON.c_str(),
                            r.body.data(), r.body.size());
    };
    if (request->passthroughNow || !interception->scripts_) {
      post(scripting::ScriptOutcome::passthrough());
      return;
    }
    interception->scripts_->run(request->item, request->item.type, request->message, post);
  });
}

EngineInterception::~EngineInterception() {
  if (scripts_) vc_engine_set_script_callback(engine_, nullptr, nullptr);
  scripts_.reset();
  scriptQueue_.drain();
  vc_engine_set_intercept_callback(engine_, nullptr, nullptr);
  vc_engine_set_http_log_callback(engine_, nullptr, nullptr);
  vc_engine_set_mitm_ca(engine_, nullptr, 0, nullptr, 0);
}

int32_t EngineInterception::onIntercept(void* self, const char* host, uint16_t port) {
  if (self == nullptr || host == nullptr || port == 0) return 0;
  std::string lower = ascii::toLower(host);
  auto* interception = static_cast<EngineInterception*>(self);
  std::lock_guard lock(interception->patternsMutex_);
  if (!interception->enabled_) return 0;
  return NativeCoreBridge::shouldIntercept(lower, port, interception->patterns_) ? 1 : 0;
}

void EngineInterception::onExchange(void* self, const char* method, const char*, const char* url, int32_t status,
                                    const char* requestHeaders, const char* responseHeaders,
                                    const uint8_t* requestBody, uint32_t requestBodyLength,
                                    const uint8_t* responseBody, uint32_t responseBodyLength) {
  storage::HTTPRequestLog record;
  record.id = Uuid::random();
  record.timestamp = Date::now();
  record.url = url != nullptr ? url : "";
  record.method = method != nullptr && method[0] != '\0' ? method : "GET";
  record.requestHeaders = requestHeaders != nullptr ? requestHeaders : "";
  record.responseHeaders = responseHeaders != nullptr ? responseHeaders : "";
  record.statusCode = status;
  std::optional<std::vector<std::uint8_t>> request, response;
  if (requestBody != nullptr && requestBodyLength > 0) request.emplace(requestBody, requestBody + requestBodyLength);
  if (responseBody != nullptr && responseBodyLength > 0)
    response.emplace(responseBody, responseBody + responseBodyLength);
  static_cast<EngineInterception*>(self)->captures_.post(
      [record = std::move(record), request = std::move(request), response = std::move(response)]() mutable {
        auto text = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
        if (request) record.requestBody = text(NativeCoreBridge::decodeLoggedBody(*request, record.requestHeaders));
        if (response) record.responseBody = text(NativeCoreBridge::decodeLoggedBody(*response, record.responseHeaders));
        storage::SQLiteStore::shared().logHTTPRequest(record);  // the store writes on its own queue
      });
}

}  // namespace vindle::enginehost
