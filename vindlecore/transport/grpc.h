// gRPC transport: each proxied connection is one bidirectional "Tun" call,
// an HTTP/2 stream whose messages carry the protocol's bytes. Up to eight
// connections share one HTTP/2 session (nghttp2, driven on the loop thread
// through the inner layer); an engine's pool keeps one session at a time.
//
// Flow control is manual: received payload is credited back to the server
// only when the owner reads it, so a stream holds at most its 256 KiB window
// and a slow reader throttles its own sender. A write answers 0 while the
// stream's 128 KiB output buffer has no room, and takes at most what fits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>

#include "stream/stream.h"
#include "transport/shared_session.h"
#include "transport/socket_watch.h"

extern "C" {
typedef struct vc_grpc_options {
  const char* authority;     // :authority; "localhost" when empty
  const char* service_name;  // the path is /<service>/Tun, or /Tun without one
} vc_grpc_options_t;

// 1 when the stream's session was made on the inner layer given with it (so
// that layer's socket is the session's), 0 when it joined the pooled one.
int vc_grpc_made_session(const vc_stream_t* stream);
}

namespace vc::grpc {

// The session new streams join, at most one (forget: after a network
// change). Loop thread only.
class Pool : public h2::SessionSlot {
 public:
  // The pooled session's counters, for tests: streams opened on it and its
  // reuse limit; false without one.
  bool pooled_for_testing(uint32_t* opened, uint32_t* limit) const;
};

// Takes inner in every case: it carries a new session (kept in pool unless
// pool is null), or is closed at once when the pooled session takes the
// stream. Null when the options are missing or hold bytes a header cannot
// carry (CR, LF, space, control bytes), or memory runs out.
vc_stream_t* open(Pool* pool, vc_stream_t* inner, const vc_grpc_options_t* options);
// Hands the stream's session a watch on its socket (the stream that made
// the session, right after): the session then moves all its streams and
// wakes their owners, which report no socket of their own. False when the
// session has one already.
bool watch_socket(vc_stream_t* stream, std::unique_ptr<h2::SocketWatch> watch);
}  // namespace vc::grpc
