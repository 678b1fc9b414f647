// gRPC over HTTP/2 as an outbound's transport.
#include "transport/grpc.h"
#include "transport/transport_registry.h"

namespace vc {
namespace {

// The HTTP/2 session owns the connection, or closes it when the pooled
// session takes the stream. On the loop the session watches its socket
// itself and wakes its streams' owners, which then report no socket;
// elsewhere the stream that made the session reports it (as with a
// Mux.Cool session's first sub-stream) and the others have none.
vc_stream_t* open_grpc(const vc_outbound_t* o, vc_stream_t* inner, int* fd, const TransportParts& parts) {
  const char* name = !o->server_name.empty() ? o->server_name.c_str()
                     : !o->host.empty()      ? o->host.c_str()
                                             : o->server.c_str();
  vc_grpc_options_t options{name, o->service_name.c_str()};
  vc_stream_t* s = grpc::open(parts.grpc, inner, &options);
  if (s == nullptr) return nullptr;
  if (!vc_grpc_made_session(s) ||
      (parts.watch_session != nullptr && parts.watch_session(parts.owner, s, *fd, &grpc::watch_socket)))
    *fd = -1;
  return s;
}

}  // namespace

extern const TransportEntry kGrpcEntry = {.id = VC_TRANSPORT_GRPC, .name = "gRPC", .alpn = "h2", .open = &open_grpc};

}  // namespace vc
