// Trojan client layer: a password-hash request header with the first write,
// then bytes unchanged (TCP), or the UDP ASSOCIATE command with one framed
// packet per datagram (the destination's datagram flag set). The server sends
// no response header.
#pragma once

#include "stream/stream.h"

extern "C" {
// Null when inner or the password is missing, hashing fails or memory runs
// out; inner then stays with the caller.
vc_stream_t* vc_trojan_new(vc_stream_t* inner, const char* password);
void vc_trojan_set_target(vc_stream_t* layer, const vc_target_t* target);
}
