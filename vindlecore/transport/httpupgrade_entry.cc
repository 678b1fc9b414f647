// HTTPUpgrade as an outbound's transport.
#include "transport/transport_registry.h"
#include "transport/websocket.h"

namespace vc {
namespace {

vc_stream_t* open_httpupgrade(const vc_outbound_t* o, vc_stream_t* inner, int*, const TransportParts&) {
  char host[300];
  http_host_header(transport_host(o), o->port, o->security != VC_SECURITY_NONE, true, host, sizeof host);
  vc_stream_t* up = vc_httpupgrade_new(inner, host, !o->path.empty() ? o->path.c_str() : "/");
  if (up == nullptr) inner->close(inner);
  return up;
}

}  // namespace

extern const TransportEntry kHttpUpgradeEntry = {
    .id = VC_TRANSPORT_HTTPUPGRADE, .name = "HTTPUpgrade", .open = &open_httpupgrade};

}  // namespace vc
