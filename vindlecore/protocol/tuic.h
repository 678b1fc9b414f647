// TUIC version 5 and Juicity clients. Flows to one server with the same UUID
// and password share one QUIC connection (at most 8 flows at a time, and a
// drawn limit of 16 to 31 flows over its life); it authenticates with a
// TLS-exporter token on a unidirectional stream. A TCP flow is one
// bidirectional stream opened by a Connect command (Juicity: a network byte
// and the target). TUIC carries UDP as Packet commands in DATAGRAM frames
// (or on unidirectional streams in "quic" mode); Juicity inside the flow's
// own stream. Commands in tuic_codec.h.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
typedef struct vc_tuic_options {
  const char* server;
  uint16_t port;
  const char* uuid;
  const char* password;
  int32_t juicity;         // 0 TUIC v5, 1 Juicity
  int32_t udp_over_stream;  // TUIC: send UDP packets on unidirectional streams
} vc_tuic_options_t;

// A flow on a shared session that can take one more, or null.
vc_stream_t* vc_tuic_open(const vc_tuic_options_t* options, const vc_target_t* target);
// A new session over a QUIC transport (taken in every case) and a flow on it;
// null for a UUID that is not 32 hex digits.
vc_stream_t* vc_tuic_new(vc_stream_t* quic_transport, const vc_tuic_options_t* options, const vc_target_t* target);
}

namespace vc::quicproxy {
class Pool;
}

namespace vc::tuic {
// In the engine's own pool of shared sessions (the C functions above use the
// calling thread's).
vc_stream_t* open(quicproxy::Pool& pool, const vc_tuic_options_t* o, const vc_target_t* target);
vc_stream_t* open_new(quicproxy::Pool& pool, vc_stream_t* quic_transport, const vc_tuic_options_t* o,
                      const vc_target_t* target);
}  // namespace vc::tuic
