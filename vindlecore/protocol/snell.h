// Snell client layer: a pre-shared key, a request frame on first use (the
// destination, or the UDP command), a one-byte answer from the server (0 =
// connected, otherwise an error text), then payload frames each way. With the
// destination's datagram flag set, every write is one packet and every read
// returns one. Framing lives in snell_codec.h.
#pragma once

#include "stream/stream.h"

extern "C" {
// Null when inner or psk is missing or memory runs out; inner then stays
// with the caller.
vc_stream_t* vc_snell_new(vc_stream_t* inner, const char* psk);
void vc_snell_set_target(vc_stream_t* layer, const vc_target_t* target);
}

namespace vc::snell {
// Fixes the first frame's padding of a fresh layer (tests only).
void set_first_padding_for_test(vc_stream_t* layer, uint16_t padding);
}
