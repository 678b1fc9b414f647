// Hysteria 2 client. All flows to one server (same address, port and
// password) share one QUIC connection, the session: it authenticates once
// with an HTTP/3 request ("hysteria-auth"; the server answers 233), then each
// TCP flow is a bidirectional stream opened by a TCP request frame and UDP
// flows travel as DATAGRAM frames (frames in hysteria2_codec.h).
//
// Nothing blocks the loop: a flow's reads return 0 and its writes are queued
// until the session is ready. Received stream bytes wait in the flow (up to
// the stream's flow-control window, credit returns as the flow reads) and
// wake it through its wake_fn.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// A flow on the shared session for this server and password, or null when
// there is none that can take it.
vc_stream_t* vc_hysteria2_open(const char* server, uint16_t port, const char* password, const vc_target_t* target);
// A new session over a QUIC transport (taken in every case) and a flow on it.
vc_stream_t* vc_hysteria2_new(vc_stream_t* quic_transport, const char* server, uint16_t port, const char* password,
                              const vc_target_t* target);
}

namespace vc::quicproxy {
class Pool;
}

namespace vc::hy2 {
// In the engine's own pool of shared sessions (the C functions above use the
// calling thread's).
vc_stream_t* open(quicproxy::Pool& pool, const char* server, uint16_t port, const char* password,
                  const vc_target_t* target);
vc_stream_t* open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                      const char* password, const vc_target_t* target);
}  // namespace vc::hy2
