// VMess client layer: the AEAD request header (authentication id, sealed
// length and header) with the first write, the AEAD response header, then a
// chunk stream of 2-byte lengths and AES-128-GCM or ChaCha20-Poly1305 sealed
// blocks. A UDP request (the destination's datagram flag set) carries one
// datagram per chunk; Mux.Cool carrier mode sends command 3.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "stream/stream.h"

extern "C" {
// Null when inner is missing, the UUID text is malformed or memory runs out;
// inner then stays with the caller. Security texts containing "chacha"
// select ChaCha20-Poly1305, any other AES-128-GCM.
vc_stream_t* vc_vmess_new(vc_stream_t* inner, const char* uuid, const char* security);
void vc_vmess_set_target(vc_stream_t* layer, const vc_target_t* target);
void vc_vmess_set_mux(vc_stream_t* layer);
}

namespace vc::vmess {
// vc_vmess_new, the layer counted in `live` while it lives (null: uncounted).
vc_stream_t* open(vc_stream_t* inner, const char* uuid, const char* security, std::atomic<size_t>* live);
}  // namespace vc::vmess
