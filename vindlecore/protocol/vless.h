// VLESS client layer: a version-0 request header with the first write (also
// an empty one), a version-0 response header skipped before the first bytes,
// then bytes unchanged (TCP), 2-byte length-framed datagrams (UDP, the
// destination's datagram flag set), or the Mux.Cool carrier command. With
// the flow "xtls-rprx-vision" a TCP request's first bytes travel in Vision
// frames, and after a direct-copy frame the layer reads and writes the socket
// under the TLS or REALITY layer below once that layer holds nothing more.
#pragma once

#include "stream/stream.h"

extern "C" {
// Null when inner is missing, the UUID text is malformed or memory runs out;
// inner then stays with the caller.
vc_stream_t* vc_vless_new(vc_stream_t* inner, const char* uuid, const char* flow);
void vc_vless_set_target(vc_stream_t* layer, const vc_target_t* target);
void vc_vless_set_mux(vc_stream_t* layer);
}
