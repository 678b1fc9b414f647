// Hysteria (version 1) client. Flows to one server with the same
// authentication share one QUIC connection (ALPN "hysteria"; at most 8 flows
// at a time and a drawn limit of 16 to 31 over its life). The session opens
// with a client hello on a control stream; each flow then opens a stream
// with a request. TCP bytes follow on that stream; UDP flows exchange
// DATAGRAM frames in Hysteria's UDP message format (hysteria1_codec.h).
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// A flow on a shared session that can take one more, or null.
vc_stream_t* vc_hysteria1_open(const char* server, uint16_t port, const char* auth, const vc_target_t* target);
// A new session over a QUIC transport (taken in every case) and a flow on it.
vc_stream_t* vc_hysteria1_new(vc_stream_t* quic_transport, const char* server, uint16_t port, const char* auth,
                              const vc_target_t* target);
}

namespace vc::quicproxy {
class Pool;
}

namespace vc::hy1 {
// In the engine's own pool of shared sessions (the C functions above use the
// calling thread's).
vc_stream_t* open(quicproxy::Pool& pool, const char* server, uint16_t port, const char* auth,
                  const vc_target_t* target);
vc_stream_t* open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                      const char* auth, const vc_target_t* target);
}  // namespace vc::hy1
