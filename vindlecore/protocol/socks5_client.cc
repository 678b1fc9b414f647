#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/log.h"
#include "common/socks5_reply.h"
#include "common/target_codec.h"
#include "protocol/credential_limit.h"
#include "protocol/proxy_clients.h"
#include "protocol/tunnel_layer.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

// The most bytes a username or a password takes in the username/password
// request (each is sent after a one-byte length).
constexpr size_t kMaxCredential = 255;

class Socks5Layer final : public TunnelLayer<Socks5Layer> {
 public:
  Socks5Layer(StreamPtr inner, const char* host, uint16_t port, const char* user, const char* password)
      : TunnelLayer(std::move(inner), host, port, user, password) {
    bind_optional();
  }

 private:
  friend class TunnelLayer<Socks5Layer>;
  static constexpr const char* kLogTag = "SOCKS5";
  enum Step { kGreeting, kMethodReply, kAuthRequest, kAuthReply, kConnectRequest, kConnectReply, kDone };

  // 1 sent, 0 later, -1 failed.
  int send_request() {
    int r = send_rest(request_, request_len_, sent_);
    if (r < 0) failed_ = true;
    return r;
  }
  void set_request(size_t len) {
    request_len_ = len;
    sent_ = 0;
    reply_len_ = 0;
  }
  // Sends the request; once all of it went, `next` waits for the answer.
  // That cannot be there yet: it is read by the owner's next call, when the
  // socket reports it. 0 then, else the send's answer.
  int send_then(Step next) {
    int r = send_request();
    if (r <= 0) return r;
    step_ = next;
    reply_len_ = 0;
    return 0;
  }
  // 1 when `need` bytes are in, 0 later, -1 failed (logged with what). The
  // method and authentication answers are read to their exact length (the
  // server sends nothing after them before the next request); the connect
  // answer with whatever follows it (`take_more`), the server's first bytes
  // then wait in reply_ behind it.
  int receive(size_t need, const char* what, bool take_more = false) {
    while (reply_len_ < need) {
      size_t room = take_more ? sizeof reply_ - reply_len_ : need - reply_len_;
      ssize_t n = inner_->read(inner_.get(), reply_ + reply_len_, room);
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
    if (inet_pton(AF_INET, host_, a) == 1)
      return i + encode_address(kSocksAddress, AddressKind::ipv4, a, 4, port_, request_ + i);
    if (inet_pton(AF_INET6, host_, a) == 1)
      return i + encode_address(kSocksAddress, AddressKind::ipv6, a, 16, port_, request_ + i);
    // At most 255 bytes, checked by the constructor.
    return i + encode_address(kSocksAddress, AddressKind::domain, reinterpret_cast<const uint8_t*>(host_),
                              strlen(host_), port_, request_ + i);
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
          return send_then(kMethodReply);
        case kMethodReply: {
          if ((r = receive(2, "method selection read failed")) <= 0) return r;
          const socks5::Reply method = socks5::read_method_selection(reply_, reply_len_);
          if (method.status != socks5::ReplyStatus::kOk) return fail("invalid method selection");
          if (method.code == 0) {
            step_ = kConnectRequest;
            set_request(connect_request());
          } else if (method.code == 2) {
            if (!has_credentials()) return fail("auth required");
            // Each at most kMaxCredential bytes, checked before the layer was made.
            size_t ul = user_.size(), pl = password_.size(), i = 0;
            request_[i++] = 1;
            request_[i++] = static_cast<uint8_t>(ul);
            memcpy(request_ + i, user_.data(), ul);
            i += ul;
            request_[i++] = static_cast<uint8_t>(pl);
            memcpy(request_ + i, password_.data(), pl);
            i += pl;
            set_request(i);
            step_ = kAuthRequest;
          } else {
            return fail("no acceptable auth method");
          }
          break;
        }
        case kAuthRequest:
          return send_then(kAuthReply);
        case kAuthReply:
          if ((r = receive(2, "auth response read failed")) <= 0) return r;
          if (socks5::read_auth_status(reply_, reply_len_).status != socks5::ReplyStatus::kOk)
            return fail("authentication rejected");
          step_ = kConnectRequest;
          set_request(connect_request());
          break;
        case kConnectRequest:
          return send_then(kConnectReply);
        case kConnectReply: {
          // Read until the reply says it is whole (a name's length byte
          // tells how long its bound address is) or shows a fault.
          socks5::Reply reply;
          while ((reply = socks5::read_reply(reply_, reply_len_)).status == socks5::ReplyStatus::kNeedMore) {
            if ((r = receive(reply.size, "connect response read failed", true)) <= 0) return r;
          }
          if (reply.status == socks5::ReplyStatus::kBadAddress) return fail("bad bound atyp");
          if (reply.status != socks5::ReplyStatus::kOk) return fail("connect rejected");
          step_ = kDone;
          // The server's first bytes read with the connect answer are handed out first.
          tunnel_up(reply_, reply.size, reply_len_);
          if (!connected_logged_) {
            connected_logged_ = true;
            vc_log(1, "[SOCKS5] connected");
          }
          return 1;
        }
        case kDone:
          return 1;
      }
    }
  }

  Step step_ = kGreeting;
  uint8_t request_[600];
  static_assert(sizeof(request_) >= 3 + 2 * kMaxCredential, "the credentials request fits");
  size_t request_len_ = 0;
  size_t sent_ = 0;
  uint8_t reply_[300];
  size_t reply_len_ = 0;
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
  // A cut credential would only be refused by the server, so refuse it here.
  if (!vc::credentials_fit("[SOCKS5]", "the protocol", user, password, vc::kMaxCredential)) return nullptr;
  return vc::new_layer<vc::Socks5Layer>(inner, host, port, user, password);
}

// Its entry in the protocol registry.
namespace vc {

extern const ProtocolEntry kSocks5Entry = {
    .kind = VC_OUT_SOCKS5, .names = {"socks5"}, .tag = "SOCKS5", .wrap = &wrap_with_target_login<&vc_socks5_new>,
    .datagrams = Datagrams::kRefused};

}  // namespace vc
