// xHTTP transport (stream-up): one proxied connection rides on two HTTP/2
// requests that name the same random session id in their path, a GET whose
// response body is the download direction and a POST whose body streams the
// upload direction. Several connections share one HTTP/2 session on the
// inner layer (usually TLS with ALPN h2); an engine's pool keeps one shared
// session at a time and retires it after 16 to 31 streams.
//
// Flow control is manual: download bytes are credited back to the server
// only when the owner reads them, so a stream holds at most its 1 MiB window
// whatever the server sends. A write answers 0 while the stream's 128 KiB
// upload queue has no room, and takes at most what fits.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "stream/stream.h"
#include "transport/shared_session.h"
#include "transport/socket_watch.h"

extern "C" {
typedef struct vc_xhttp_opts {
  const char* host;        // :authority; "localhost" when empty
  const char* path;        // the configured path; "/" when empty
  int32_t mode;            // 1: stream-up, the one mode carried
  int32_t h3;              // 1: HTTP/3 over QUIC (sessions of xhttp3::open)
  uint32_t padding_min;    // x_padding length range; both 0 select 100..1000
  uint32_t padding_max;
  const char* user_agent;  // null: "Mozilla/5.0"
} vc_xhttp_opts_t;

// 1 when the stream made its session on the inner layer given with it.
int vc_xhttp_made_session(const vc_stream_t* stream);
}

namespace vc::xhttp {

// The shared session new streams join, at most one (forget: after a
// network change). Loop thread only.
class Pool : public h2::SessionSlot {
 public:
  // Whether the shared session can take one more stream for these options.
  bool usable(const vc_xhttp_opts_t* options) const;
  // A new stream on the shared session when it is usable, else null.
  vc_stream_t* open_shared(const vc_xhttp_opts_t* options);
  // The shared session's streams made so far and its limit; false without one.
  bool shared_for_testing(uint32_t* created, uint32_t* limit) const;
  // Sets the stream limit of the shared session and of those made after it
  // (tests draw no random limit); 0 draws again.
  void set_limit_for_testing(uint32_t limit);

  uint32_t limit_for_testing() const { return test_limit_; }

 private:
  uint32_t test_limit_ = 0;
};

// Takes `inner` (and `quic`) in every case. A stream on the pool's shared
// session when it is usable (the given layers are closed), else a new
// session on `inner` that becomes the shared one (with a null pool, one of
// its own). Null when the options are missing or carry bytes a header cannot
// hold (CR, LF, space, control bytes), when HTTP/3 is asked for (its
// sessions sit on a QUIC transport, made by xhttp3::open), or when memory
// runs out.
vc_stream_t* open(Pool* pool, vc_stream_t* inner, vc_stream_t* quic, const vc_xhttp_opts_t* options);

// A new session id: 16 random bytes as a version-4 UUID text.
std::string session_id();

// The options' host and path as a session keeps them (host "localhost" when
// empty, the path normalised); false (logged) when they cannot stand in a
// request.
struct Wanted {
  std::string host, path;
};
bool wanted(const vc_xhttp_opts_t* options, Wanted* out);

// The path as sessions compare it: a leading "/" added, a trailing "/" taken
// off (a lone "/" stays).
std::string normalised_path(const char* path);
// "<path>?x_padding=<L random characters>" ("&" when the path holds "?"),
// with L drawn from [min, max] (100..1000 when both are 0), at most 1099.
std::string padded_path(const std::string& path, uint32_t min, uint32_t max);

// Hands the stream's session a watch on its socket (the stream that made
// the session, right after): the session then moves all its streams and
// wakes their owners, which report no socket of their own. False when the
// session has one already.
bool watch_socket(vc_stream_t* stream, std::unique_ptr<h2::SocketWatch> watch);

// The stream's request paths and the bytes it holds unread (tests).
struct StreamView {
  std::string get_path, post_path;
  size_t held = 0;
};
bool view_for_testing(const vc_stream_t* stream, StreamView* out);

}  // namespace vc::xhttp
