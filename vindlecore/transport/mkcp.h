// mKCP transport: V2Ray's KCP variant over a connected UDP socket layer
// below, with optional packet headers and a simple or seeded AEAD seal.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// The mKCP stream over `datagrams`, or null (no memory); on failure the
// datagram layer stays with the caller. header: the transport's header name;
// seed: null for the simple seal; conv 0: a random conversation; now_ms:
// monotonic milliseconds, null for vc::monotonic_ms (tests pass their own).
vc_stream_t* vc_mkcp_new(vc_stream_t* datagrams, const char* header, const char* seed, uint16_t conv,
                         uint64_t (*now_ms)(void));
}
