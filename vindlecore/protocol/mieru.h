// Mieru client layer (TCP transport): a session-open segment carrying a
// SOCKS5 request on first use, then data segments each way; the server's
// SOCKS5 reply at the start of its payload is checked and removed. Segment
// codec in mieru_codec.h.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// Null when inner or password is missing or memory runs out; inner then
// stays with the caller. User may be null.
vc_stream_t* vc_mieru_new(vc_stream_t* inner, const char* user, const char* password);
void vc_mieru_set_target(vc_stream_t* layer, const vc_target_t* target);
}

namespace vc::mieru {
// As vc_mieru_new, with the clock (Unix seconds) the key and metadata use.
vc_stream_t* new_layer(vc_stream_t* inner, const char* user, const char* password, uint64_t (*clock)());
}
