// Shadowsocks client layers: the AEAD stream (classic and 2022 single-key)
// over any inner layer, and the UDP relay packet layer over a UDP socket layer.
#pragma once

#include "stream/stream.h"

extern "C" {
// A new layer on inner, or null (null inner or password, unknown method, a
// 2022 key of the wrong size); inner then stays with the caller. A null or
// empty method means "chacha20-ietf-poly1305".
vc_stream_t* vc_shadowsocks_new(vc_stream_t* inner, const char* password, const char* method);
void vc_shadowsocks_set_target(vc_stream_t* layer, const vc_target_t* target);

// UDP relay: every write is one datagram to the target, sealed as one relay
// packet; every read opens one packet and returns its datagram. inner is a
// UDP socket layer connected to the server's port.
vc_stream_t* vc_shadowsocks_udp_new(vc_stream_t* inner, const char* password, const char* method);
void vc_shadowsocks_udp_set_target(vc_stream_t* layer, const vc_target_t* target);
}
