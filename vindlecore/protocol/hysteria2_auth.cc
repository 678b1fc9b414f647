#include "protocol/hysteria2_auth.h"

#include <nghttp3/nghttp3.h>

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "protocol/hysteria2_codec.h"

namespace vc::hy2 {

AuthExchange::~AuthExchange() {
  if (h3_ != nullptr) nghttp3_conn_del(h3_);
}

int AuthExchange::on_header(nghttp3_conn*, int64_t stream, int32_t, nghttp3_rcbuf* name, nghttp3_rcbuf* value,
                            uint8_t, void* user, void*) {
  auto* self = static_cast<AuthExchange*>(user);
  if (stream != self->request_) return 0;
  nghttp3_vec n = nghttp3_rcbuf_get_buf(name);
  nghttp3_vec v = nghttp3_rcbuf_get_buf(value);
  std::string key(reinterpret_cast<char*>(n.base), n.len);
  std::string text(reinterpret_cast<char*>(v.base), v.len < 64 ? v.len : 64);
  if (key == ":status") {
    self->status_ = atoi(text.c_str());
  } else if (key == "hysteria-udp") {
    vc_logf(2, "[Hy2] hysteria-udp=%s", text.c_str());
  } else if (key == "hysteria-cc-rx") {
    vc_logf(2, "[Hy2] hysteria-cc-rx=%s", text.c_str());
  } else if (key == "hysteria-padding") {
    vc_logf(2, "[Hy2] hysteria-padding len=%zu", v.len);
  }
  return 0;
}

int AuthExchange::on_end_headers(nghttp3_conn*, int64_t stream, int, void* user, void*) {
  auto* self = static_cast<AuthExchange*>(user);
  if (stream == self->request_) self->answered_ = true;
  return 0;
}

int AuthExchange::on_deferred_consume(nghttp3_conn*, int64_t stream, size_t consumed, void* user, void*) {
  static_cast<AuthExchange*>(user)->credit_(stream, consumed);
  return 0;
}

bool AuthExchange::start(int64_t control, int64_t encoder, int64_t decoder, int64_t request,
                         const std::string& password, uint64_t receive_rate, std::string* why) {
  nghttp3_callbacks cb{};
  cb.recv_header = &AuthExchange::on_header;
  cb.end_headers = &AuthExchange::on_end_headers;
  cb.deferred_consume = &AuthExchange::on_deferred_consume;
  nghttp3_settings settings;
  nghttp3_settings_default(&settings);
  if (nghttp3_conn_client_new(&h3_, &cb, &settings, nghttp3_mem_default(), this) != 0 ||
      nghttp3_conn_bind_control_stream(h3_, control) != 0 ||
      nghttp3_conn_bind_qpack_streams(h3_, encoder, decoder) != 0) {
    *why = "HTTP/3 stream set-up failed";
    return false;
  }
  request_ = request;
  std::string rate = std::to_string(receive_rate);
  std::string padding = auth_padding();
  auto nv = [](const char* name, const std::string& value) {
    return nghttp3_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name)),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), strlen(name), value.size(),
                      NGHTTP3_NV_FLAG_NONE};
  };
  const std::string post = "POST", https = "https", authority = "hysteria", path = "/auth", zero = "0",
                    agent = "Go-http-client/2.0";
  nghttp3_nv headers[] = {nv(":method", post),         nv(":scheme", https),       nv(":authority", authority),
                          nv(":path", path),           nv("content-length", zero), nv("user-agent", agent),
                          nv("hysteria-auth", password), nv("hysteria-cc-rx", rate), nv("hysteria-padding", padding)};
  int rv = nghttp3_conn_submit_request(h3_, request_, headers, sizeof headers / sizeof headers[0], nullptr, nullptr);
  if (rv != 0) {
    *why = std::string("nghttp3_conn_submit_request: ") + nghttp3_strerror(rv);
    return false;
  }
  if (!write()) {
    *why = "flush auth failed";
    return false;
  }
  return true;
}

bool AuthExchange::write() {
  if (h3_ == nullptr) return true;
  for (int i = 0; i < 64; ++i) {
    nghttp3_vec vec[8];
    int64_t stream = -1;
    int fin = 0;
    nghttp3_ssize n = nghttp3_conn_writev_stream(h3_, &stream, &fin, vec, 8);
    if (n < 0) {
      vc_logf(4, "[Hy2] nghttp3_conn_writev_stream: %s", nghttp3_strerror(static_cast<int>(n)));
      return false;
    }
    if (stream < 0) break;
    size_t total = 0;
    for (nghttp3_ssize k = 0; k < n; ++k) {
      send_(stream, vec[k].base, vec[k].len, false);
      total += vec[k].len;
    }
    if (fin) send_(stream, nullptr, 0, true);
    // The callee keeps its own copy until the peer acknowledges it.
    nghttp3_conn_add_write_offset(h3_, stream, total);
    nghttp3_conn_add_ack_offset(h3_, stream, total);
    if (total == 0 && !fin) break;
  }
  return true;
}

bool AuthExchange::read(int64_t stream, const uint8_t* data, size_t length, bool fin) {
  if (h3_ == nullptr) return false;
  nghttp3_ssize used = nghttp3_conn_read_stream(h3_, stream, data, length, fin ? 1 : 0);
  if (used < 0) {
    vc_logf(4, "[Hy2] nghttp3_conn_read_stream(sid=%lld): %s", static_cast<long long>(stream),
            nghttp3_strerror(static_cast<int>(used)));
    return false;
  }
  credit_(stream, static_cast<size_t>(used));
  return true;
}

void AuthExchange::stream_closed(int64_t stream, uint64_t app_error) {
  if (h3_ != nullptr) nghttp3_conn_close_stream(h3_, stream, app_error);
}

}  // namespace vc::hy2
