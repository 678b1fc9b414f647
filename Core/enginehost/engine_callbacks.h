#pragma once

// The engine's C callbacks and the way back from them to their bridge.
//
// Each bridge registers here and hands the engine its ticket as the user
// data of every callback; a callback reaches the bridge its ticket names,
// so two bridges in one process never see each other's calls. The ticket is
// a number, not the bridge's address: the engine's process-wide log sink
// keeps the user data of the bridge that set it last and may call it after
// that bridge is gone, and such a call then finds no bridge and is dropped.
// No lock is held while a handler runs (it may call into the engine, which
// may log); unregistering waits for the handlers already inside.
//
// A bridge that runs several engines holds one ticket per engine slot: the
// handlers whose answer or totals belong to one engine (traffic totals,
// forwarded DNS queries) learn the slot of the engine that called.

#include <cstddef>
#include <cstdint>

#include "vindlecore/vindlecore.h"

namespace vindle::enginehost {

class NativeCoreBridge;

// One bridge's registration, for as long as the object lives.
class EngineCallbackTicket {
 public:
  explicit EngineCallbackTicket(NativeCoreBridge& bridge, std::size_t engineSlot = 0);
  // Unregisters and waits until no handler of this bridge runs.
  ~EngineCallbackTicket();
  EngineCallbackTicket(const EngineCallbackTicket&) = delete;
  EngineCallbackTicket& operator=(const EngineCallbackTicket&) = delete;

  // The user data the engine gives back with each callback.
  void* userData() const;

 private:
  std::uintptr_t id_;
};

// The trampolines: each finds the bridge its user data names and calls its
// handler; with no such bridge they do nothing (the interception query
// answers 0, no interception).
namespace engine_callbacks {
void onLog(void* user, int32_t level, const char* text);
void onTraffic(void* user, uint64_t up, uint64_t down);
int32_t onIntercept(void* user, const char* host, uint16_t port);
void onHTTPLog(void* user, const char* method, const char* host, const char* url, int32_t status,
               const char* requestHeaders, const char* responseHeaders, const uint8_t* requestBody,
               uint32_t requestBodyLength, const uint8_t* responseBody, uint32_t responseBodyLength);
void onConnLog(void* user, const char* host, const char* destination, uint16_t port, uint64_t up, uint64_t down);
void onDNSLog(void* user, const char* name, const char* address, const char* server, uint32_t durationMs);
void onScript(void* user, const char* json, const uint8_t* body, size_t length);
void onRealIP(void* user, const char* name, int32_t kind);
void onSmartDNS(void* user, const char* name, int32_t kind);
void onDNSForward(void* user, uint32_t id, const char* upstream, const uint8_t* query, uint16_t length);
}  // namespace engine_callbacks

}  // namespace vindle::enginehost
