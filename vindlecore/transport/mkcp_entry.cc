// mKCP as an outbound's transport: the whole path below the protocol, over
// UDP to the server.
#include "common/log.h"
#include "transport/mkcp.h"
#include "transport/transport_registry.h"

namespace vc {
namespace {

// Nothing goes between it and the socket, nor on it but the protocol.
bool mkcp_available(const vc_outbound_t* o) {
  return o->security == VC_SECURITY_NONE && o->plugin.empty() && o->mux == 0;
}

void log_mkcp_path(const vc_outbound_t* o, const char* kind) {
  vc_logf(2, "[CHAIN] Building: KCP(header=%s) -> %s", !o->header_type.empty() ? o->header_type.c_str() : "none", kind);
}

vc_stream_t* open_mkcp(const vc_outbound_t* o, vc_stream_t* udp, int*, const TransportParts&) {
  vc_stream_t* kcp = vc_mkcp_new(udp, o->header_type.c_str(), o->has_seed ? o->seed.c_str() : nullptr, 0, nullptr);
  if (kcp == nullptr) udp->close(udp);
  return kcp;
}

}  // namespace

extern const TransportEntry kMkcpEntry = {.id = VC_TRANSPORT_MKCP,
                                    .name = "mKCP",
                                    .available = &mkcp_available,
                                    .over_udp = true,
                                    .log_path = &log_mkcp_path,
                                    .open = &open_mkcp};

}  // namespace vc
