// WebSocket as an outbound's transport.
#include "transport/transport_registry.h"
#include "transport/websocket.h"

namespace vc {
namespace {

vc_stream_t* open_websocket(const vc_outbound_t* o, vc_stream_t* inner, int*, const TransportParts& parts) {
  char host[300];
  http_host_header(transport_host(o), o->port, o->security != VC_SECURITY_NONE, true, host, sizeof host);
  vc_stream_t* up = ws::open(inner, host, !o->path.empty() ? o->path.c_str() : "/", parts.ws_live);
  if (up == nullptr) inner->close(inner);
  return up;
}

}  // namespace

extern const TransportEntry kWebSocketEntry = {.id = VC_TRANSPORT_WS, .name = "WS", .open = &open_websocket};

}  // namespace vc
