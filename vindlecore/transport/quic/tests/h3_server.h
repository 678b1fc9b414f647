// The HTTP/3 side of protocol servers on the in-test QUIC server: a server
// session on a harness connection and the loop that writes what it has.
#pragma once

#include <nghttp3/nghttp3.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "transport/quic/tests/quic_harness.h"

namespace vc::testing {

// A server session with the callbacks (user: their user data), up to 1,024
// client streams, its control and QPACK streams opened on the connection;
// null on failure.
nghttp3_conn* h3_server_open(QuicServerConn& c, const nghttp3_callbacks& callbacks, void* user);

// Hands the session's pending stream data to the connection: up to `rounds`
// writes of at most `vectors` (16 at the most) pieces each, until nothing is
// left. The harness keeps its own copy of what it sends until the client
// acknowledges it, so the session lets go of it at once.
void h3_server_flush(nghttp3_conn* h3, QuicServerConn& c, int rounds, size_t vectors);

// The header fields of each request stream, by name.
using H3Heads = std::map<int64_t, std::map<std::string, std::string>>;

// A recv_header callback keeping every field in the handler's (the user
// data's) `heads` member: cb.recv_header = &h3_keep_header<Handler, &Handler::heads_>.
template <class Handler, H3Heads Handler::*heads>
int h3_keep_header(nghttp3_conn*, int64_t id, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value, uint8_t, void* user,
                   void*) {
  nghttp3_vec n = nghttp3_rcbuf_get_buf(name), v = nghttp3_rcbuf_get_buf(value);
  (static_cast<Handler*>(user)->*heads)[id][std::string(reinterpret_cast<char*>(n.base), n.len)] =
      std::string(reinterpret_cast<char*>(v.base), v.len);
  return 0;
}

}  // namespace vc::testing
