#include "engine/pending_parts.h"
#include "protocol/vmess.h"
#include "transport/mux.h"
#include "transport/websocket.h"

extern "C" {
void vc_mitm_script_pump(void) {}
void vc_mitm_stats(size_t* sessions, size_t* capture_bytes, uint64_t* declined) {
  if (sessions != nullptr) *sessions = 0;
  if (capture_bytes != nullptr) *capture_bytes = 0;
  if (declined != nullptr) *declined = 0;
}
size_t vc_mitm_shed(void) { return 0; }
void vc_rewrites_install(const vc_config_t*) {}
void vc_rewrites_free(void) {}
size_t vc_mux_pool_drop_idle(void) { return vc::mux::pool_drop_idle(); }
void vc_mux_pool_free_all(void) { vc::mux::pool_free_all(); }
void vc_stream_queue_counters(size_t* layers, size_t* bytes, size_t* vmess, size_t* ws) {
  if (layers != nullptr) *layers = 0;
  if (bytes != nullptr) *bytes = 0;
  if (vmess != nullptr) *vmess = vc_vmess_live_count();
  if (ws != nullptr) *ws = vc_ws_live_count();
}
// Script answers: dropped until the engine keeps pending script requests.
void vc_script_post_result(uint64_t, int32_t, int32_t, const char*, const char*, const char*, const uint8_t*, size_t) {}
}
