#include "enginehost/engine_callbacks.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <type_traits>

#include "enginehost/native_core_bridge.h"

namespace vindle::enginehost {
namespace {

struct Entry {
  NativeCoreBridge* bridge = nullptr;
  std::size_t slot = 0;
  int active = 0;  // handlers of this bridge running now
};

// The live bridges by ticket. Tickets are never reused.
struct Registry {
  std::mutex mutex;
  std::condition_variable idle;
  std::map<std::uintptr_t, Entry> bridges;
  std::uintptr_t next = 1;
};

Registry& registry() {
  static Registry r;
  return r;
}

template <class F>
void routed(void* user, F&& f) {
  Registry& r = registry();
  const auto id = reinterpret_cast<std::uintptr_t>(user);
  NativeCoreBridge* bridge = nullptr;
  std::size_t slot = 0;
  {
    std::lock_guard lock(r.mutex);
    auto it = r.bridges.find(id);
    if (it == r.bridges.end()) return;
    bridge = it->second.bridge;
    slot = it->second.slot;
    ++it->second.active;
  }
  struct Leave {
    Registry& r;
    std::uintptr_t id;
    ~Leave() {
      std::lock_guard lock(r.mutex);
      auto it = r.bridges.find(id);
      if (it != r.bridges.end() && --it->second.active == 0) r.idle.notify_all();
    }
  } leave{r, id};
  if constexpr (std::is_invocable_v<F, NativeCoreBridge&, std::size_t>) {
    f(*bridge, slot);
  } else {
    (void)slot;
    f(*bridge);
  }
}

}  // namespace

EngineCallbackTicket::EngineCallbackTicket(NativeCoreBridge& bridge, std::size_t engineSlot) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  id_ = r.next++;
  r.bridges.emplace(id_, Entry{&bridge, engineSlot, 0});
}

EngineCallbackTicket::~EngineCallbackTicket() {
  Registry& r = registry();
  std::unique_lock lock(r.mutex);
  r.idle.wait(lock, [&] { return r.bridges.at(id_).active == 0; });
  r.bridges.erase(id_);
}

void* EngineCallbackTicket::userData() const { return reinterpret_cast<void*>(id_); }

namespace engine_callbacks {

void onLog(void* user, int32_t level, const char* text) {
  routed(user, [&](NativeCoreBridge& b) { b.handleCoreLog(level, text); });
}
void onTraffic(void* user, uint64_t up, uint64_t down) {
  routed(user, [&](NativeCoreBridge& b, std::size_t slot) { b.handleTraffic(slot, up, down); });
}
int32_t onIntercept(void* user, const char* host, uint16_t port) {
  int32_t answer = 0;
  routed(user, [&](NativeCoreBridge& b) { answer = b.handleInterceptQuery(host, port); });
  return answer;
}
void onHTTPLog(void* user, const char* method, const char*, const char* url, int32_t status,
               const char* requestHeaders, const char* responseHeaders, const uint8_t* requestBody,
               uint32_t requestBodyLength, const uint8_t* responseBody, uint32_t responseBodyLength) {
  routed(user, [&](NativeCoreBridge& b) {
    b.handleHTTPLog(method, url, status, requestHeaders, responseHeaders, requestBody, requestBodyLength, responseBody,
                    responseBodyLength);
  });
}
void onConnLog(void* user, const char* host, const char* destination, uint16_t port, uint64_t up, uint64_t down) {
  routed(user, [&](NativeCoreBridge& b) { b.handleConnectionLog(host, destination, port, up, down); });
}
void onDNSLog(void* user, const char* name, const char* address, const char* server, uint32_t durationMs) {
  routed(user, [&](NativeCoreBridge& b) { b.handleDNSLog(name, address, server, durationMs); });
}
void onScript(void* user, const char* json, const uint8_t* body, size_t length) {
  routed(user, [&](NativeCoreBridge& b) { b.handleScriptRequest(json, body, length); });
}
void onRealIP(void* user, const char* name, int32_t) {
  routed(user, [&](NativeCoreBridge& b) { b.handleRealIPRequest(name); });
}
void onSmartDNS(void* user, const char* name, int32_t) {
  routed(user, [&](NativeCoreBridge& b) { b.handleECHRequest(name); });
}
void onDNSForward(void* user, uint32_t id, const char* upstream, const uint8_t* query, uint16_t length) {
  routed(user, [&](NativeCoreBridge& b, std::size_t slot) { b.handleDNSForward(slot, id, upstream, query, length); });
}

}  // namespace engine_callbacks
}  // namespace vindle::enginehost
