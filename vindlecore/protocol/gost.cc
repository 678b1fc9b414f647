#include "protocol/gost.h"

#include <openssl/mem.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "protocol/credential_limit.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc::gost {

size_t build_request(const char* user, const char* password, const vc_target_t& target,
                     uint8_t out[kMaxRequest]) {
  if (target.port == 0) return 0;
  uint8_t address[kMaxAddressBytes];
  size_t an = encode_target(kSocksAddress, target, address);
  if (an == 0) return 0;
  size_t ul = user != nullptr ? strnlen(user, kMaxCredential + 1) : 0;
  size_t pl = password != nullptr ? strnlen(password, kMaxCredential + 1) : 0;
  bool auth = ul > 0 && pl > 0;
  if (ul > kMaxCredential || pl > kMaxCredential) auth = false;
  size_t features = 3 + an + (auth ? 3 + 2 + ul + pl : 0);
  if (4 + features > kMaxRequest) return 0;
  size_t i = 0;
  out[i++] = 1;
  out[i++] = target.datagram ? 0x80 : 0;
  out[i++] = static_cast<uint8_t>(features >> 8);
  out[i++] = static_cast<uint8_t>(features);
  if (auth) {
    size_t fl = ul + pl + 2;
    out[i++] = 1;
    out[i++] = static_cast<uint8_t>(fl >> 8);
    out[i++] = static_cast<uint8_t>(fl);
    out[i++] = static_cast<uint8_t>(ul);
    memcpy(out + i, user, ul);
    i += ul;
    out[i++] = static_cast<uint8_t>(pl);
    memcpy(out + i, password, pl);
    i += pl;
  }
  out[i++] = 2;
  out[i++] = static_cast<uint8_t>(an >> 8);
  out[i++] = static_cast<uint8_t>(an);
  memcpy(out + i, address, an);
  return i + an;
}

size_t udp_frame(const uint8_t* in, size_t length, size_t* payload) {
  if (length < 2) return 0;
  size_t n = (size_t{in[0]} << 8) | in[1];
  if (length < 2 + n) return 0;
  *payload = n;
  return 2 + n;
}

namespace {

constexpr size_t kUdpBuffer = 65537;

class GostLayer final : public LayerBase<GostLayer> {
 public:
  GostLayer(StreamPtr& inner, const char* user, const char* password) {
    if (user != nullptr) user_ = user;
    if (password != nullptr) password_ = password;
    inner_ = std::move(inner);
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~GostLayer() {
    out_.wipe();
    OPENSSL_cleanse(password_.data(), password_.size());
  }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    bool udp = target_.datagram != 0;
    if (udp && len > 65535) return fail("UDP payload too large", VC_IO_REFUSED);
    std::vector<uint8_t>* q = out_.prepare(len + kMaxRequest + 2);
    if (q == nullptr) return VC_IO_NO_MEMORY;
    if (!request_sent_) {
      uint8_t req[kMaxRequest];
      size_t n = build_request(user_.c_str(), password_.c_str(), target_, req);
      if (n == 0) return fail("invalid destination header", VC_IO_REFUSED);
      vc_logf(2, "[gost] %sconnecting dest=%s:%d", udp ? "UDP " : "", target_text(target_), target_.port);
      q->insert(q->end(), req, req + n);
      request_sent_ = true;
      if (udp && len == 0) return pushed(0);
    }
    if (udp) {
      const uint8_t head[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
      q->insert(q->end(), head, head + 2);
    }
    if (len > 0) q->insert(q->end(), bytes, bytes + len);
    return pushed(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (!accepted_) {
      ssize_t n = inner_->read(inner_.get(), response_ + have_, 4 - have_);
      if (n <= 0) return n;
      have_ += static_cast<size_t>(n);
      if (have_ < 4) continue;
      if (response_[0] != 1) {
        vc_logf(4, "[gost] error: bad response version %u", response_[0]);
        return VC_IO_REFUSED;
      }
      if (response_[1] != 0) {
        vc_logf(4, "[gost] relay rejected: status=%u", response_[1]);
        return VC_IO_REFUSED;
      }
      accepted_ = true;
    }
    if (!target_.datagram) return inner_->read(inner_.get(), buf, cap);
    if (!size_on_first_use(rx_, kUdpBuffer)) return VC_IO_NO_MEMORY;
    while (true) {
      size_t payload = 0;
      size_t take = udp_frame(rx_.data(), rx_len_, &payload);
      if (take > 0) {
        if (payload > cap) return fail("UDP datagram too large for read buffer", VC_IO_REFUSED);
        memcpy(buf, rx_.data() + 2, payload);
        memmove(rx_.data(), rx_.data() + take, rx_len_ - take);
        rx_len_ -= take;
        return static_cast<ssize_t>(payload);
      }
      ssize_t n = inner_->read(inner_.get(), rx_.data() + rx_len_, rx_.size() - rx_len_);
      if (n <= 0) return n;
      rx_len_ += static_cast<size_t>(n);
    }
  }

  int handshake() { return inner_->handshake != nullptr ? inner_->handshake(inner_.get()) : 0; }
  void tick() {
    if (inner_->tick != nullptr) inner_->tick(inner_.get());
  }
  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }
  // The relay marks no end of its own: the request goes out if nothing did yet,
  // and the end follows the queued bytes to the layer below.
  void shutdown_write() {
    if (!request_sent_ && write(nullptr, 0) < 0) return;
    out_.end_after(inner_.get());
  }

 private:
  ssize_t fail(const char* what, ssize_t code) { return layer_error("gost", what, code); }
  ssize_t pushed(size_t len) { return out_.accepted(inner_.get(), len); }

  StreamPtr inner_;
  std::string user_;
  std::string password_;
  vc_target_t target_{};
  bool request_sent_ = false;
  uint8_t response_[4] = {};
  size_t have_ = 0;
  bool accepted_ = false;
  std::vector<uint8_t> rx_;
  size_t rx_len_ = 0;
  OutQueue out_;
};

}  // namespace
}  // namespace vc::gost

extern "C" vc_stream_t* vc_gost_new(vc_stream_t* inner, const char* user, const char* password) {
  if (inner == nullptr) return nullptr;
  // A longer credential would go unsent or cut; the relay is not asked.
  if (!vc::credentials_fit("[gost]", "the relay request", user, password, vc::gost::kMaxCredential)) return nullptr;
  return vc::new_layer<vc::gost::GostLayer>(inner, user, password);
}

extern "C" void vc_gost_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::gost::GostLayer>(layer, target);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_gost(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  return vc_gost_new(inner, outbound_user(o), o->password.c_str());
}

}  // namespace

// The relay carries the flow whatever the outbound's own kind.
extern const ProtocolEntry kGostEntry = {.tag = "gost", .wrap = &wrap_gost, .set_target = &vc_gost_set_target};

}  // namespace vc
