#pragma once

// HTTPS interception for an engine run outside the tunnel helper (the
// `serve` verb): the stored root goes into the engine, the engine asks here
// which flows to decrypt (the stored host patterns), and captured exchanges
// go to the shared log store with their bodies decoded.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "scripting/script_types.h"
#include "support/serial_queue.h"
#include "vindlecore/vindlecore.h"

namespace vindle::enginehost {

class EngineInterception {
 public:
  using Log = std::function<void(const std::string& line)>;
  // Installs interception on `engine` (before it starts) for the host
  // patterns. Null, with one line to `log`, when there is no usable root;
  // the engine then relays every flow untouched.
  static std::unique_ptr<EngineInterception> install(vc_engine_t* engine, const std::vector<std::string>& hostnames,
                                                     const Log& log);
  // Runs the engine's script requests through `runner` (request, response
  // scripts of decrypted exchanges) until this object goes away.
  void runScriptsWith(std::shared_ptr<scripting::ScriptRunner> runner);
  // The stored host patterns after a reload: flows opened from now on are
  // decided by them; `enabled` false decrypts nothing (an empty list would
  // mean every host on 443). Any thread.
  void updateHostnames(bool enabled, const std::vector<std::string>& hostnames);
  ~EngineInterception();
  EngineInterception(const EngineInterception&) = delete;
  EngineInterception& operator=(const EngineInterception&) = delete;

 private:
  explicit EngineInterception(vc_engine_t* engine, std::set<std::string> patterns)
      : engine_(engine), patterns_(std::move(patterns)) {}
  static int32_t onIntercept(void* self, const char* host, uint16_t port);
  static void onExchange(void* self, const char* method, const char* host, const char* url, int32_t status,
                         const char* requestHeaders, const char* responseHeaders, const uint8_t* requestBody,
                         uint32_t requestBodyLength, const uint8_t* responseBody, uint32_t responseBodyLength);

  static void onScript(void* self, const char* requestJSON, const std::uint8_t* body, std::size_t length);

  vc_engine_t* engine_;
  // Read on the engine's loop thread, replaced by reloads.
  std::mutex patternsMutex_;
  bool enabled_ = true;
  std::set<std::string> patterns_;
  std::shared_ptr<scripting::ScriptRunner> scripts_;
  // Requests are read here, off the engine's loop thread.
  SerialQueue scriptQueue_{"vindle.enginehost.serve.scripts"};
  // Bodies are decoded (and inflated) here, off the engine's loop thread.
  SerialQueue captures_{"com.tassowe.vindleproxy.captures"};
};

}  // namespace vindle::enginehost
