// Client layers that ask a proxy server for a tunnel to a destination and then
// pass bytes through unchanged: SOCKS5 (CONNECT, optional username/password)
// and HTTP CONNECT (optional Basic proxy authentication). The negotiation runs
// inside the first reads and writes and never blocks: they return 0 while the
// server has not answered. A call that sends a request returns 0 without
// reading its answer (it cannot be there yet): the owner calls again when
// the connection reports bytes to read.
#pragma once

#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// Null when inner is null, memory runs out or the destination cannot be sent
// (a SOCKS5 name over 255 bytes; an HTTP host with control bytes, spaces or
// line breaks); inner then stays with the caller.
vc_stream_t* vc_socks5_new(vc_stream_t* inner, const char* host, uint16_t port, const char* user,
                           const char* password);
vc_stream_t* vc_http_connect_new(vc_stream_t* inner, const char* host, uint16_t port, const char* user,
                                 const char* password);
}
