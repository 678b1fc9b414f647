#include <arpa/inet.h>
#include <string.h>

#include <new>

#include "common/log.h"
#include "protocol/proxy_clients.h"
#include "protocol/tunnel_layer.h"
#include "route/outbound.h"
#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

class Socks5Layer final : public TunnelLayer<Socks5Layer> {
 public:
  Socks5Layer(vc_stream_t* inner, const char* host, uint16_t port, const char* user, const char* password)
      : TunnelLayer(inner, host, port, user, password) {
    bind_optional();
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    int r = ready();
    if (r <= 0) return r;
    return inner_->read(inner_, buf, cap);
  }

 private:
  friend class TunnelLayer<Socks5Layer>;
  enum Step { kGreeting, kMethodReply, kAuthRequest, kAuthReply, kConnectRequest, kConnectReply, kDone };

  int fail(const char* what) {
    failed_ = true;
    vc_logf(4, "[SOCKS5] error: %s", what);
    return -1;
  }

  // 1 sent, 0 later, -1 failed.
  int send_request() {
    while (sent_ < request_len_) {
      ssize_t n = inner_->write(inner_, request_ + sent_, request_len_ - sent_);
      if (n == 0) return 0;
      if (n < 0) {
        failed_ = true;
        return -1;
      }
      sent_ += static_cast<size_t>(n);
    }
    return 1;
  }
  void set_request(size_t len) {
    request_len_ = len;
    sent_ = 0;
    reply_len_ = 0;
  }
  // 1 when `need` bytes are in, 0 later, -1 failed (logged with what).
  int receive(size_t need, const char* what) {
    while (reply_len_ < need) {
      ssize_t n = inner_->read(inner_, reply_ + reply_len_, need - reply_len_);
      if (n == 0) return 0;
      if (n < 0) return fail(what);
      reply_len_ += static_cast<size_t>(n);
    }
    return 1;
  }

  size_t connect_request() {
    size_t i = 0;
    request_[i++] = 5;
    request_[i++] = 1;
    request_[i++] = 0;
    uint8_t a[16];
    if (inet_pton(AF_INET, host_, a) == 1) {
      request_[i++] = 1;
      memcpy(request_ + i, a, 4);
      i += 4;
    } else if (inet_pton(AF_INET6, host_, a) == 1) {
      request_[i++] = 4;
      memcpy(request_ + i, a, 16);
      i += 16;
    } else {
      size_t n = strlen(host_);  // at most 255, checked by the constructor
      request_[i++] = 3;
      request_[i++] = static_cast<uint8_t>(n);
      memcpy(request_ + i, host_, n);
      i += n;
    }
    request_[i++] = static_cast<uint8_t>(port_ >> 8);
    request_[i++] = static_cast<uint8_t>(port_ & 0xff);
    return i;
  }

  int negotiate() {
    if (failed_) return -1;
    if (!start_logged_) {
      start_logged_ = true;
      vc_logf(2, "[SOCKS5] connecting dest=%s:%d", host_, port_);
    }
    while (true) {
      int r = 1;
      switch (step_) {
        case kGreeting:
          if (request_len_ == 0) {
            request_[0] = 5;
            if (has_credentials()) {
              request_[1] = 2;
              request_[2] = 0;
              request_[3] = 2;
              set_request(4);
            } else {
              request_[1] = 1;
              request_[2] = 0;
              set_request(3);
            }
          }
          if ((r = send_request()) <= 0) return r;
          step_ = kMethodReply;
          reply_len_ = 0;
          break;
        case kMethodReply:
          if ((r = receive(2, "method selection read failed")) <= 0) return r;
          if (reply_[0] != 5) return fail("invalid method selection");
          if (reply_[1] == 0) {
            step_ = kConnectRequest;
            set_request(connect_request());
          } else if (reply_[1] == 2) {
            if (!has_credentials()) return fail("auth required");
            size_t ul = strlen(user_), pl = strlen(password_), i = 0;
            request_[i++] = 1;
            request_[i++] = static_cast<uint8_t>(ul);
            memcpy(request_ + i, user_, ul);
            i += ul;
            request_[i++] = static_cast<uint8_t>(pl);
            memcpy(request_ + i, password_, pl);
            i += pl;
            set_request(i);
            step_ = kAuthRequest;
          } else {
            return fail("no acceptable auth method");
          }
          break;
        case kAuthRequest:
          if ((r = send_request()) <= 0) return r;
          step_ = kAuthReply;
          reply_len_ = 0;
          break;
        case kAuthReply:
          if ((r = receive(2, "auth response read failed")) <= 0) return r;
          if (reply_[1] != 0) return fail("authentication rejected");
          step_ = kConnectRequest;
          set_request(connect_request());
          break;
        case kConnectRequest:
          if ((r = send_request()) <= 0) return r;
          step_ = kConnectReply;
          reply_len_ = 0;
          full_len_ = 0;
          break;
        case kConnectReply:
          if ((r = receive(4, "connect response read failed")) <= 0) return r;
          if (reply_[0] != 5 || reply_[1] != 0) return fail("connect rejected");
          if (full_len_ == 0) {
            if (reply_[3] == 1) full_len_ = 10;
            else if (reply_[3] == 4) full_len_ = 22;
            else if (reply_[3] == 3) {
              if ((r = receive(5, "connect response read failed")) <= 0) return r;
              full_len_ = 7 + static_cast<size_t>(reply_[4]);
            } else {
              return fail("bad bound atyp");
            }
          }
          if ((r = receive(full_len_, "connect response read failed")) <= 0) return r;
          step_ = kDone;
          connected_ = true;
          if (!connected_logged_) {
            connected_logged_ = true;
            vc_log(1, "[SOCKS5] connected");
          }
          return 1;
        case kDone:
          return 1;
      }
    }
  }

  Step step_ = kGreeting;
  uint8_t request_[600];
  size_t request_len_ = 0;
  size_t sent_ = 0;
  uint8_t reply_[300];
  size_t reply_len_ = 0;
  size_t full_len_ = 0;
};

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_socks5_new(vc_stream_t* inner, const char* host, uint16_t port, const char* user,
                                      const char* password) {
  if (inner == nullptr) return nullptr;
  if (host == nullptr) host = "";
  size_t n = strlen(host);
  if (n == 0 || n > 255) {
    // A cut name would connect somewhere else.
    vc_logf(4, "[SOCKS5] error: destination name of %zu bytes cannot be sent (1 to 255)", n);
    return nullptr;
  }
  auto* layer = new (std::nothrow) vc::Socks5Layer(inner, host, port, user, password);
  return layer != nullptr ? layer->record() : nullptr;
}
