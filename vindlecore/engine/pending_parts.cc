#include "engine/pending_parts.h"
#include "protocol/vmess.h"
#include "transport/websocket.h"

extern "C" {
void vc_stream_queue_counters(size_t* layers, size_t* bytes, size_t* vmess, size_t* ws) {
  if (layers != nullptr) *layers = 0;
  if (bytes != nullptr) *bytes = 0;
  if (vmess != nullptr) *vmess = vc_vmess_live_count();
  if (ws != nullptr) *ws = vc_ws_live_count();
}
}
