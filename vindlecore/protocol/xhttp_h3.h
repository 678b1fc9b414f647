// xHTTP over HTTP/3: the stream-up mode of the xHTTP transport (a GET whose
// response body is the download direction and a POST whose body streams the
// upload direction, both naming one random session id in their path) on an
// nghttp3 client connection over the QUIC transport. As over HTTP/2, several
// proxied connections share one connection: a session takes new streams
// until it has made 16 to 31 of them or holds 8 open requests, and lives on
// until its last stream closes.
//
// Nothing blocks: while the QUIC handshake runs, reads answer 0 and writes
// are queued (up to the upload cap), going out once the requests are
// submitted. Download bytes are credited back to the server only as the
// owner reads them, so a stream never holds more than its QUIC stream
// window. A write answers 0 while 128 KiB wait to be handed to QUIC or 4 MiB
// wait for acknowledgement.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "stream/stream.h"
#include "transport/xhttp.h"

extern "C" {
// A new stream on the shared HTTP/3 session for this server and these
// options when it can take one, else null.
vc_stream_t* vc_xhttp_h3_open(const char* server, uint16_t port, const vc_xhttp_opts_t* options);
// Takes the QUIC transport (a QuicTransport record) in every case: a new
// session on it, which becomes the shared one, and its first stream. Null
// when the options carry bytes a header cannot hold or memory runs out.
vc_stream_t* vc_xhttp_h3_new(vc_stream_t* quic_transport, const char* server, uint16_t port,
                             const vc_xhttp_opts_t* options);
}

namespace vc::xhttp3 {

// Lets every shared session go: no new stream joins them (they live on
// until their last stream closes). Run after a network change; the number
// let go.
size_t forget_shared();

// Sets the stream limit of sessions made from now on (0: the random 16..31).
void set_limit_for_testing(uint32_t limit);

struct StreamView {
  std::string get_path, post_path;
  size_t held = 0;    // download bytes received and not read
  size_t queued = 0;  // upload bytes not yet handed to QUIC
};
bool view_for_testing(const vc_stream_t* stream, StreamView* out);

}  // namespace vc::xhttp3
