#include "transport/quic/tests/h3_server.h"

#include <algorithm>

namespace vc::testing {

nghttp3_conn* h3_server_open(QuicServerConn& c, const nghttp3_callbacks& callbacks, void* user) {
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  nghttp3_conn* h3 = nullptr;
  if (nghttp3_conn_server_new(&h3, &callbacks, &settings, nghttp3_mem_default(), user) != 0) return nullptr;
  nghttp3_conn_set_max_client_streams_bidi(h3, 1024);
  int64_t ctrl = -1, qenc = -1, qdec = -1;
  if (c.open_uni(&ctrl) != 0 || c.open_uni(&qenc) != 0 || c.open_uni(&qdec) != 0) {
    nghttp3_conn_del(h3);
    return nullptr;
  }
  nghttp3_conn_bind_control_stream(h3, ctrl);
  nghttp3_conn_bind_qpack_streams(h3, qenc, qdec);
  return h3;
}

void h3_server_flush(nghttp3_conn* h3, QuicServerConn& c, int rounds, size_t vectors) {
  nghttp3_vec vec[16];
  vectors = std::min(vectors, sizeof vec / sizeof vec[0]);
  for (int i = 0; i < rounds; ++i) {
    int64_t sid = -1;
    int fin = 0;
    nghttp3_ssize n = nghttp3_conn_writev_stream(h3, &sid, &fin, vec, vectors);
    if (n < 0 || sid < 0) break;
    size_t total = 0;
    for (nghttp3_ssize k = 0; k < n; ++k) {
      c.send(sid, vec[k].base, vec[k].len, false);
      total += vec[k].len;
    }
    if (fin) c.send(sid, nullptr, 0, true);
    nghttp3_conn_add_write_offset(h3, sid, total);
    nghttp3_conn_add_ack_offset(h3, sid, total);
    if (total == 0 && !fin) break;
  }
}

}  // namespace vc::testing
