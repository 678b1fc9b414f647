// The Hysteria 2 authentication exchange over HTTP/3 (nghttp3), apart from
// QUIC: the caller opens the streams and carries bytes both ways.
//   request   POST https://hysteria/auth, no body, with "hysteria-auth" (the
//             password), "hysteria-cc-rx" (the receive rate) and a random
//             "hysteria-padding" of 256 to 2047 characters
//   answer    status 233 admits the client; any other refuses it
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct nghttp3_conn;
struct nghttp3_rcbuf;

namespace vc::hy2 {

class AuthExchange {
 public:
  // Bytes nghttp3 wants on a stream (copied by the callee), and credit for
  // bytes it consumed.
  using Send = std::function<void(int64_t stream, const uint8_t* data, size_t length, bool fin)>;
  using Credit = std::function<void(int64_t stream, size_t length)>;

  AuthExchange(Send send, Credit credit) : send_(std::move(send)), credit_(std::move(credit)) {}
  ~AuthExchange();
  AuthExchange(const AuthExchange&) = delete;
  AuthExchange& operator=(const AuthExchange&) = delete;

  // Binds our three unidirectional streams, submits the request on the
  // bidirectional one and hands out its bytes; false with *why on failure.
  bool start(int64_t control, int64_t encoder, int64_t decoder, int64_t request, const std::string& password,
             uint64_t receive_rate, std::string* why);
  // The server's bytes on a stream HTTP/3 reads; false on a protocol error.
  bool read(int64_t stream, const uint8_t* data, size_t length, bool fin);
  void stream_closed(int64_t stream, uint64_t app_error);
  // Hands out what nghttp3 has to send; false on its error.
  bool write();

  int64_t request_stream() const { return request_; }
  bool answered() const { return answered_; }
  int status() const { return status_; }

 private:
  static int on_header(nghttp3_conn*, int64_t, int32_t, nghttp3_rcbuf*, nghttp3_rcbuf*, uint8_t, void*, void*);
  static int on_end_headers(nghttp3_conn*, int64_t, int, void*, void*);
  static int on_deferred_consume(nghttp3_conn*, int64_t, size_t, void*, void*);

  Send send_;
  Credit credit_;
  nghttp3_conn* h3_ = nullptr;
  int64_t request_ = -1;
  bool answered_ = false;
  int status_ = -1;
};

}  // namespace vc::hy2
