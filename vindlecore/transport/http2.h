// The HTTP/2 transport (an outbound's "h2" network): each proxied
// connection is one HTTP/2 request on a session of its own over the layer
// below (TLS offering only "h2"). The request body carries the client's
// bytes and the response body the server's, both open-ended; the request
// goes with the first write or read, and the answer's status is checked
// before any byte of the body is handed up.
//
// Flow control is manual as in the shared HTTP/2 client: received payload
// is credited back only when the owner reads it, so the stream holds at
// most its 256 KiB window. A write answers 0 while the 128 KiB output
// buffer is full and takes at most what fits.
#pragma once

#include <stddef.h>

#include "stream/stream.h"

extern "C" {
typedef struct vc_http2_options {
  // Host names, comma-separated: each request names one of them, picked at
  // random, as its :authority. Empty: "localhost".
  const char* hosts;
  const char* path;    // "/" when empty; a leading "/" is added
  const char* method;  // "PUT" when empty
} vc_http2_options_t;

// Takes inner only when it returns the layer. Null when the options hold
// bytes a header cannot carry (CR, LF, space, control bytes) or memory runs
// out.
vc_stream_t* vc_http2_new(vc_stream_t* inner, const vc_http2_options_t* options);
}
