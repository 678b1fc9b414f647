// simple-obfs client layer: disguises the start of a proxied connection as
// an HTTP request (modes http and http_post) or a TLS session (mode tls) and
// strips the server's matching disguise. It sits above the transport layers
// and below the protocol layer. Wire forms: transport/obfs_codec.h.
//
// Writes go through an output queue: a write answers 0 while more than the
// queue's high mark waits for the layer below. In tls mode a later write
// takes at most one record's payload (16 KiB) and answers that count.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "stream/stream.h"

extern "C" {
// mode: a text containing "tls" selects tls, else one containing "post"
// http_post, else http (case-sensitive). host: the cover host, or
// cloudfront.net when empty. Null when inner is missing, memory runs
// out, or the host is longer than 255 bytes or holds a CR, LF, space or
// another control byte; inner then stays with the caller.
vc_stream_t* vc_obfs_new(vc_stream_t* inner, const char* mode, const char* host);
// The HTTP camouflage of a plain TCP transport (V2Ray's "http" header): a
// GET request head for `path` (empty: "/") with Host `host` before the first
// bytes, the answer's head skipped before the first bytes read. Null, inner
// staying with the caller, as vc_obfs_new, and for a path not starting "/".
vc_stream_t* vc_http_camouflage_new(vc_stream_t* inner, const char* host, const char* path);
}
