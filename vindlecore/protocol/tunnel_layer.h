// Base of the client layers that first ask a proxy server for a tunnel and
// then pass bytes through unchanged (SOCKS5, HTTP CONNECT). The derived layer
// provides `int negotiate()` (1 connected, 0 not yet, -1 failed), called from
// the first reads and writes until it reports the tunnel; everything after
// that goes straight to the inner layer. When the tunnel is up it calls
// tunnel_up() with the server's bytes that came behind the answer: reads hand
// them out first, and only once none is waiting may the owner unwrap the
// layer (the inner layer then serves alone). The base keeps the target and
// the credentials both protocols send, and the progress flags they log by;
// a failed negotiation is logged under the layer's kLogTag.
#pragma once

#include <string>
#include <utility>

#include "common/held_bytes.h"
#include "common/log.h"
#include "common/text.h"
#include "stream/stream.h"

namespace vc {

template <class Layer>
class TunnelLayer : public LayerBase<Layer> {
 public:
  ssize_t read(uint8_t* buf, size_t cap) {
    int r = ready();
    if (r <= 0) return r;
    if (held_pos_ < held_end_) return static_cast<ssize_t>(hand_out(held_, held_end_, held_pos_, buf, cap));
    return inner_->read(inner_.get(), buf, cap);
  }
  ssize_t write(const uint8_t* bytes, size_t len) {
    int r = ready();
    if (r <= 0) return r;
    return inner_->write(inner_.get(), bytes, len);
  }
  int flush() { return inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0; }
  void poll() {
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
  }
  // The end of the client's data reaches the server only through the tunnel.
  void shutdown_write() {
    if (connected_ && inner_->shutdown_write != nullptr) inner_->shutdown_write(inner_.get());
  }
  // Once the tunnel is up and the layer holds none of the server's bytes,
  // it only forwards: its owner may take the inner layer in its place.
  StreamPtr unwrap() {
    if (!connected_ || held_pos_ < held_end_) return {};
    return std::move(inner_);
  }

 protected:
  TunnelLayer(StreamPtr inner, const char* host, uint16_t port, const char* user, const char* password)
      : inner_(std::move(inner)),
        port_(port),
        user_(user != nullptr ? user : ""),
        password_(password != nullptr ? password : "") {
    copy_text(host_, host);
  }
  ~TunnelLayer() = default;
  // 1 once the tunnel is up, else the negotiation's answer.
  int ready() { return connected_ ? 1 : static_cast<Layer*>(this)->negotiate(); }

  // The tunnel is up; answer[from, to) are the server's first bytes, read
  // together with its answer (the buffer lives as long as the layer).
  void tunnel_up(const uint8_t* answer, size_t from, size_t to) {
    connected_ = true;
    held_ = answer;
    held_pos_ = from;
    held_end_ = to;
  }

  bool has_credentials() const { return !user_.empty() && !password_.empty(); }

  // Writes request[sent, length) to the server: 1 once all of it went, 0
  // while the rest must wait, -1 when the write failed.
  int send_rest(const uint8_t* request, size_t length, size_t& sent) {
    while (sent < length) {
      ssize_t n = inner_->write(inner_.get(), request + sent, length - sent);
      if (n == 0) return 0;
      if (n < 0) return -1;
      sent += static_cast<size_t>(n);
    }
    return 1;
  }

  // The negotiation failed: logs why and gives negotiate()'s -1.
  int fail(const char* what) {
    failed_ = true;
    return static_cast<int>(layer_error(Layer::kLogTag, what, -1));
  }

  StreamPtr inner_;
  bool connected_ = false;
  char host_[256] = "";
  uint16_t port_;
  // Whole, as configured; a protocol that bounds them checks before the
  // layer is made.
  std::string user_;
  std::string password_;
  bool start_logged_ = false;
  bool connected_logged_ = false;
  bool failed_ = false;

 private:
  const uint8_t* held_ = nullptr;
  size_t held_pos_ = 0;
  size_t held_end_ = 0;
};

}  // namespace vc
