// xHTTP over HTTP/2 as an outbound's transport (its HTTP/3 mode runs over
// QUIC and is built apart).
#include "transport/xhttp_entry.h"

#include "transport/transport_registry.h"

namespace vc {

vc_xhttp_opts_t xhttp::outbound_options(const vc_outbound_t* o) {
  return vc_xhttp_opts_t{
      transport_host(o), !o->path.empty() ? o->path.c_str() : "/", 1, o->http3 != 0 ? 1 : 0, 0, 0, nullptr};
}

namespace {

// The session owns the connection and, on the loop, watches its socket
// itself: every stream then reports none, and the session wakes their
// owners, so that its streams move whichever flows are still open.
// Elsewhere only the stream that made it reports the socket.
vc_stream_t* open_xhttp(const vc_outbound_t* o, vc_stream_t* inner, int* fd, const TransportParts& parts) {
  vc_xhttp_opts_t options = xhttp::outbound_options(o);
  vc_stream_t* s = xhttp::open(parts.xhttp, inner, nullptr, &options);
  if (s == nullptr) return nullptr;
  if (!vc_xhttp_made_session(s) ||
      (parts.watch_session != nullptr && parts.watch_session(parts.owner, s, *fd, &xhttp::watch_socket)))
    *fd = -1;
  return s;
}

vc_stream_t* reuse_xhttp(const vc_outbound_t* o, const TransportParts& parts) {
  vc_xhttp_opts_t options = xhttp::outbound_options(o);
  if (parts.xhttp == nullptr || !parts.xhttp->usable(&options)) return nullptr;
  return parts.xhttp->open_shared(&options);
}

bool xhttp_over_quic(const vc_outbound_t* o) { return o->http3 != 0; }

}  // namespace

extern const TransportEntry kXhttpEntry = {.id = VC_TRANSPORT_XHTTP,
                                     .name = "xHTTP",
                                     .alpn = "h2",
                                     .over_quic = &xhttp_over_quic,
                                     .open = &open_xhttp,
                                     .reuse = &reuse_xhttp};

}  // namespace vc
