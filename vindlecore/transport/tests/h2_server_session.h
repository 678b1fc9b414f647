// The HTTP/2 side of in-test servers: a server session with the server's
// callbacks that announces up to 100 concurrent streams.
#pragma once

#include <nghttp2/nghttp2.h>

#include "testing/net_helpers.h"

namespace vc::testing {

// The send callback of a server whose session user is a Conn with the
// connection's descriptor in `fd`: every byte written out, or a failure.
template <class Conn>
ssize_t h2_send_to_fd(nghttp2_session*, const uint8_t* data, size_t len, int, void* user) {
  if (!send_all(static_cast<Conn*>(user)->fd, data, len)) return NGHTTP2_ERR_CALLBACK_FAILURE;
  return static_cast<ssize_t>(len);
}

struct H2ServerCallbacks {
  nghttp2_send_callback send;
  nghttp2_on_header_callback header;
  nghttp2_on_frame_recv_callback frame;
  nghttp2_on_data_chunk_recv_callback data;
  nghttp2_on_stream_close_callback close;
};

// The session (its SETTINGS queued), or null; user goes to every callback.
inline nghttp2_session* h2_server_session(const H2ServerCallbacks& callbacks, void* user) {
  nghttp2_session_callbacks* cb = nullptr;
  if (nghttp2_session_callbacks_new(&cb) != 0) return nullptr;
  nghttp2_session_callbacks_set_send_callback(cb, callbacks.send);
  nghttp2_session_callbacks_set_on_header_callback(cb, callbacks.header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cb, callbacks.frame);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cb, callbacks.data);
  nghttp2_session_callbacks_set_on_stream_close_callback(cb, callbacks.close);
  nghttp2_session* h2 = nullptr;
  int rv = nghttp2_session_server_new(&h2, cb, user);
  nghttp2_session_callbacks_del(cb);
  if (rv != 0) return nullptr;
  nghttp2_settings_entry iv[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100}};
  nghttp2_submit_settings(h2, NGHTTP2_FLAG_NONE, iv, 1);
  return h2;
}

}  // namespace vc::testing
