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
#include <vector>

#include "stream/stream.h"
#include "transport/xhttp.h"

extern "C" {
// A new stream on the shared HTTP/3 session for this server and these
// options when it can take one, else null.
vc_stream_t* vc_xhttp_h3_open(const char* server, uint16_t port, const vc_xhttp_opts_t* options);
}

#include "protocol/quic_pool.h"

namespace vc::xhttp3 {

// An engine's HTTP/3 sessions, so that a network change can let them go.
// Loop thread only.
class Pool {
 public:
  Pool() = default;
  // The sessions live on without the pool until their last stream closes.
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Lets every shared session go: no new stream joins them (they live on
  // until their last stream closes). Run after a network change; the number
  // let go.
  size_t forget_shared();
  // Sets the stream limit of sessions made from now on (0: the random 16..31).
  void set_limit_for_testing(uint32_t limit) { test_limit_ = limit; }

  // For the sessions.
  uint32_t limit_for_testing() const { return test_limit_; }
  quicproxy::Pool& shared() { return shared_; }
  void add(quicproxy::QuicSession* s) { sessions_.push_back(s); }
  void remove(const quicproxy::QuicSession* s);

 private:
  std::vector<quicproxy::QuicSession*> sessions_;  // every live session, shared or not
  uint32_t test_limit_ = 0;
  quicproxy::Pool shared_;  // the sessions new streams may join, by key
};

// A new stream on the shared session of `pool` (null: the calling thread's
// sessions, as vc_xhttp_h3_open) for this server and these options, else null.
vc_stream_t* open_shared(Pool* pool, const char* server, uint16_t port, const vc_xhttp_opts_t* options);

// Takes the QUIC transport (a QuicTransport record) in every case: a new
// session on it, which becomes the shared one, and its first stream; the
// session joins pool unless it is null. Null when the options carry bytes a
// header cannot hold or memory runs out.
vc_stream_t* open(Pool* pool, vc_stream_t* quic_transport, const char* server, uint16_t port,
                  const vc_xhttp_opts_t* options);

struct StreamView {
  std::string get_path, post_path;
  size_t held = 0;    // download bytes received and not read
  size_t queued = 0;  // upload bytes not yet handed to QUIC
};
bool view_for_testing(const vc_stream_t* stream, StreamView* out);

}  // namespace vc::xhttp3
