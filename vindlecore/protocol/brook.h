// Brook client layer: the client nonce and a destination fragment on first
// use, then payload fragments each way (brook_codec.h). With the
// destination's datagram flag set, every write is one fragment holding one
// packet and every read returns one.
#pragma once

#include "stream/stream.h"

extern "C" {
// Null when inner or password is missing or memory runs out; inner then
// stays with the caller.
vc_stream_t* vc_brook_new(vc_stream_t* inner, const char* password);
void vc_brook_set_target(vc_stream_t* layer, const vc_target_t* target);
}
