#include "protocol/vless.h"

#include <errno.h>
#include <openssl/mem.h>
#include <string.h>
#include <sys/socket.h>

#include <new>
#include <string>

#include "common/log.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "protocol/user_id.h"
#include "protocol/vless_codec.h"
#include "protocol/vision.h"
#include "transport/reality.h"
#include "transport/tls.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

constexpr size_t kReadBuffer = 8192;
constexpr size_t kMaxUdpFrame = 8190;
constexpr size_t kUdpQueueLimit = 262144;

struct VisionFree {
  void operator()(vc_vision_t* v) const noexcept { vc_vision_free(v); }
};

class VlessLayer final : public LayerBase<VlessLayer> {
 public:
  VlessLayer(StreamPtr inner, const uint8_t id[16], const char* flow) : inner_(std::move(inner)) {
    memcpy(id_, id, 16);
    if (flow != nullptr) flow_ = flow;
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~VlessLayer() {
    udp_.wipe();
    framed_.wipe();
    raw_.wipe();
  }

  // The Vision state, for that flow.
  bool init() {
    if (flow_ != vc_vision_flow_name()) return true;
    vision_.reset(vc_vision_new(id_));
    return vision_ != nullptr;
  }
  StreamPtr detach() { return std::move(inner_); }

  void set_target(const vc_target_t& t) { target_ = t; }
  void set_mux() { mux_ = true; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr) return -1;
    if (!header_sent_) {
      if (header_len_ == 0) {
        ssize_t b = build_header();
        if (b < 0) return b;
      }
      ssize_t n = raw_write(header_ + header_written_, header_len_ - header_written_);
      if (n < 0) return fail("handshake write failed", -1);
      header_written_ += static_cast<size_t>(n);
      if (header_written_ < header_len_) return 0;
      header_sent_ = true;
    }
    if (vision_active()) return vision_write(bytes, len);
    if (len == 0) return 0;
    if (udp_request()) {
      if (len > 65535) return VC_IO_REFUSED;
      if (udp_.push(inner_.get()) < 0) return -1;
      if (udp_.queued() + 2 + len <= kUdpQueueLimit) {
        uint8_t head[2] = {static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len & 0xff)};
        std::vector<uint8_t>* v = udp_.prepare(2 + len);
        if (v != nullptr) {
          udp_.append(head, 2);
          udp_.append(bytes, len);
        }
      }
      if (udp_.push(inner_.get()) < 0) return -1;
      return static_cast<ssize_t>(len);
    }
    return raw_write(bytes, len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (inner_ == nullptr) return -1;
    if (!udp_request() && rd_len_ > rd_pos_) return serve(buf, cap);
    while (!response_done_) {
      uint8_t tmp[kReadBuffer];
      ssize_t n = inner_->read(inner_.get(), tmp, sizeof tmp);
      if (n <= 0) return n;
      std::vector<uint8_t> rest = stripper_.strip(std::span<const uint8_t>(tmp, static_cast<size_t>(n)));
      if (stripper_.version() > 0) return fail("invalid response version", VC_IO_REFUSED);
      if (stripper_.header_pending()) continue;
      response_done_ = true;
      vc_logf(1, "[VLESS] server response: version=%d", stripper_.version());
      if (!rest.empty()) {
        if (rest.size() > kReadBuffer - rd_len_) return fail("payload processing failed", VC_IO_NO_MEMORY);
        if (vision_active()) {
          ssize_t u = vc_vision_unpad(vision_.get(), rest.data(), rest.size(), &VlessLayer::sink, this);
          if (u < 0) return u;
        } else {
          memcpy(rd_ + rd_len_, rest.data(), rest.size());
          rd_len_ += rest.size();
        }
      }
    }
    if (udp_request()) return read_datagram(buf, cap);
    if (vision_active()) return vision_read(buf, cap);
    if (rd_len_ > rd_pos_) return serve(buf, cap);
    return inner_->read(inner_.get(), buf, cap);
  }

  int flush() {
    if (vision_active()) {
      int p = vision_push();
      if (p < 0) return p;
      if (shut_pending_ && !shut_done_) {
        finish_shutdown();
        // What the layer below holds now includes its end of sending.
        if (shut_done_ && inner_->flush != nullptr) p = inner_->flush(inner_.get());
        if (p < 0) return VC_IO_FAILED;
      }
      size_t q = framed_.queued() + raw_.queued() + static_cast<size_t>(p) + (shut_pending_ && !shut_done_ ? 1 : 0);
      return static_cast<int>(q < 0x7fffffff ? q : 0x7fffffff);
    }
    finish_shutdown();
    int q = udp_.flush_into(inner_.get());
    if (q < 0) return q;
    return q + (shut_pending_ && !shut_done_ ? 1 : 0);
  }

  // The client finished sending. VLESS marks no end of its own: the request
  // header goes out if nothing did yet, then every queued frame, and the end
  // is passed to the layer below (its close_notify and FIN), or straight to
  // the socket once Vision copies the uplink directly.
  void shutdown_write() {
    shut_pending_ = true;
    finish_shutdown();
  }
  void poll() {
    if (inner_ == nullptr) return;
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
    if (start_requested_ && !header_sent_ && header_written_ > 0) write(nullptr, 0);
    finish_shutdown();
  }
  int start() {
    start_requested_ = true;
    return write(nullptr, 0) < 0 ? -1 : 0;
  }

 private:
  bool udp_request() const { return target_.datagram != 0 && !mux_; }

  // Carries a pending end of sending on once everything before it went.
  void finish_shutdown() {
    if (!shut_pending_ || shut_done_ || inner_ == nullptr) return;
    if (!header_sent_ && write(nullptr, 0) < 0) {
      shut_done_ = true;  // the write error ends the flow
      return;
    }
    if (!header_sent_) return;
    if (vision_active()) {
      int p = vision_push();
      if (p < 0) {
        shut_done_ = true;
        return;
      }
      if (framed_.queued() > 0 || raw_.queued() > 0) return;
      if (vc_vision_uplink_direct(vision_.get())) {
        // The outer session is left behind: the end is the socket's FIN,
        // once the layer below has sent all it held.
        if (p > 0) return;
        int fd = below_fd();
        if (fd >= 0) ::shutdown(fd, SHUT_WR);
        shut_done_ = true;
        vc_log(1, "[VLESS] end of sending passed on (direct)");
        return;
      }
    } else if (udp_.queued() > 0) {
      if (udp_.push(inner_.get()) < 0 || udp_.queued() > 0) return;
    }
    shut_done_ = true;
    if (inner_->shutdown_write != nullptr) inner_->shutdown_write(inner_.get());
    vc_log(1, "[VLESS] end of sending passed on");
  }
  // Vision frames TCP requests only.
  bool vision_active() const { return vision_ != nullptr && !mux_ && target_.datagram == 0; }

  // The socket under the outer TLS session and its decrypted bytes not read
  // yet; -1 when the layer below is neither TLS nor REALITY.
  int below_fd() const {
    int fd = vc_tls_get_fd(inner_.get());
    return fd >= 0 ? fd : vc_reality_get_fd(inner_.get());
  }
  int below_pending() const {
    int p = vc_tls_pending(inner_.get());
    return p >= 0 ? p : vc_reality_pending(inner_.get());
  }

  static ssize_t sink(void* ctx, const uint8_t* b, size_t n) {
    auto* self = static_cast<VlessLayer*>(ctx);
    if (n > kReadBuffer - self->rd_len_) return self->fail("payload processing failed", VC_IO_NO_MEMORY);
    memcpy(self->rd_ + self->rd_len_, b, n);
    self->rd_len_ += n;
    return static_cast<ssize_t>(n);
  }
  // Frames and unframed bytes before direct copy go through the layer
  // below; bytes after the switch go to the socket once it is drained.
  static ssize_t queue_up(void* ctx, const uint8_t* b, size_t n) {
    auto* self = static_cast<VlessLayer*>(ctx);
    OutQueue& q = vc_vision_uplink_direct(self->vision_.get()) ? self->raw_ : self->framed_;
    if (!q.append(b, n)) return VC_IO_NO_MEMORY;
    return static_cast<ssize_t>(n);
  }

  // Moves queued bytes on; the bytes the layer below still holds, or a
  // negative error.
  int vision_push() {
    int p = framed_.push(inner_.get());
    if (p < 0) return p;
    int below = 0;
    if (inner_->flush != nullptr) {
      below = inner_->flush(inner_.get());
      if (below < 0) return VC_IO_FAILED;
    }
    // Direct copy starts only once the layer below holds nothing more.
    if (raw_.queued() == 0 || framed_.queued() > 0 || below > 0) return below;
    int fd = below_fd();
    if (fd < 0) return static_cast<int>(fail("direct copy needs TLS or REALITY right below", VC_IO_REFUSED));
    while (raw_.queued() > 0) {
      ssize_t n = ::send(fd, raw_.data(), raw_.queued(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) return VC_IO_FAILED;
      raw_.consume(static_cast<size_t>(n));
    }
    return 0;
  }

  ssize_t vision_write(const uint8_t* bytes, size_t len) {
    int p = vision_push();
    if (p < 0) return p;
    if (len == 0) return 0;
    if (framed_.over_mark() || raw_.over_mark()) return 0;
    ssize_t r = vc_vision_pad(vision_.get(), bytes, len, &VlessLayer::queue_up, this);
    if (r < 0) return r;
    p = vision_push();
    if (p < 0) return p;
    return r;
  }

  ssize_t vision_read(uint8_t* buf, size_t cap) {
    while (true) {
      if (rd_len_ > rd_pos_) return serve(buf, cap);
      if (vc_vision_downlink_direct(vision_.get()) && below_pending() <= 0) {
        int fd = below_fd();
        if (fd < 0) return fail("direct copy needs TLS or REALITY right below", VC_IO_REFUSED);
        ssize_t n = ::recv(fd, buf, cap, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
        return n > 0 ? n : -1;
      }
      uint8_t tmp[kReadBuffer];
      rd_pos_ = rd_len_ = 0;
      ssize_t n = inner_->read(inner_.get(), tmp, sizeof tmp);
      if (n <= 0) return n;
      ssize_t u = vc_vision_unpad(vision_.get(), tmp, static_cast<size_t>(n), &VlessLayer::sink, this);
      if (u < 0) return u;
    }
  }

  ssize_t fail(const char* what, ssize_t code) { return layer_error("VLESS", what, code); }

  ssize_t build_header() {
    if (!logged_) {
      logged_ = true;
      vc_logf(2, "[VLESS] handshake dest=%s:%d flow=%s", target_text(target_), target_.port,
              !flow_.empty() ? flow_.c_str() : "none");
    }
    size_t flow_len = flow_.size();
    uint8_t addons[256];
    size_t addons_len = 0;
    // Datagrams travel without the Vision flow.
    if (flow_len > 0 && !mux_ && !(vision_ != nullptr && target_.datagram != 0)) {
      if (flow_len > 253) return fail("flow addon too long", VC_IO_REFUSED);
      addons[addons_len++] = 0x0A;
      addons[addons_len++] = static_cast<uint8_t>(flow_len);
      memcpy(addons + addons_len, flow_.data(), flow_len);
      addons_len += flow_len;
    }
    uint8_t address[kMaxAddressBytes];
    size_t address_len = 0;
    if (!mux_) {
      address_len = encode_target(kVmessAddress, target_, address);
      if (address_len == 0)
        return fail(target_.addr_type == VC_ADDR_DOMAIN ? "invalid destination domain" : "unsupported destination type",
                    VC_IO_REFUSED);
    }
    uint8_t command = mux_ ? 3 : (target_.datagram ? 2 : 1);
    size_t i = vless::build_request_header(id_, addons, addons_len, command, address, address_len, header_);
    header_len_ = i;
    header_written_ = 0;
    return 0;
  }

  // Hands bytes to the inner layer until it takes no more; the count taken,
  // or the inner error.
  ssize_t raw_write(const uint8_t* bytes, size_t len) {
    size_t total = 0;
    while (total < len) {
      ssize_t n = inner_->write(inner_.get(), bytes + total, len - total);
      if (n == 0) break;
      if (n < 0) return n;
      total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
  }

  ssize_t serve(uint8_t* buf, size_t cap) {
    size_t n = rd_len_ - rd_pos_;
    if (n > cap) n = cap;
    memcpy(buf, rd_ + rd_pos_, n);
    rd_pos_ += n;
    if (rd_pos_ == rd_len_) rd_pos_ = rd_len_ = 0;
    return static_cast<ssize_t>(n);
  }

  // One datagram per call; a datagram longer than the caller's buffer is cut.
  ssize_t read_datagram(uint8_t* buf, size_t cap) {
    while (true) {
      size_t have = rd_len_ - rd_pos_;
      if (have >= 2) {
        size_t len = (static_cast<size_t>(rd_[rd_pos_]) << 8) | rd_[rd_pos_ + 1];
        if (len == 0 || len > kMaxUdpFrame) return fail("invalid UDP frame length", VC_IO_REFUSED);
        if (have >= 2 + len) {
          size_t n = len < cap ? len : cap;
          memcpy(buf, rd_ + rd_pos_ + 2, n);
          rd_pos_ += 2 + len;
          if (rd_pos_ == rd_len_) rd_pos_ = rd_len_ = 0;
          return static_cast<ssize_t>(n);
        }
      }
      if (rd_pos_ > 0) {
        memmove(rd_, rd_ + rd_pos_, have);
        rd_len_ = have;
        rd_pos_ = 0;
      }
      if (rd_len_ == kReadBuffer) return VC_IO_NO_MEMORY;
      ssize_t n = inner_->read(inner_.get(), rd_ + rd_len_, kReadBuffer - rd_len_);
      if (n <= 0) return n;
      rd_len_ += static_cast<size_t>(n);
    }
  }

  StreamPtr inner_;
  uint8_t id_[16];
  std::string flow_;  // whole; the addon carries at most 253 bytes of it
  vc_target_t target_{};
  bool header_sent_ = false;
  uint8_t header_[600];
  size_t header_len_ = 0;
  size_t header_written_ = 0;
  std::unique_ptr<vc_vision_t, VisionFree> vision_;
  OutQueue framed_;  // Vision frames for the layer below
  OutQueue raw_;     // bytes for the socket after the direct switch
  bool start_requested_ = false;
  bool response_done_ = false;
  vless::ResponseStripper stripper_;
  uint8_t rd_[kReadBuffer];
  size_t rd_len_ = 0;
  size_t rd_pos_ = 0;
  bool logged_ = false;
  bool mux_ = false;
  OutQueue udp_;
  bool shut_pending_ = false;
  bool shut_done_ = false;
};

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_vless_new(vc_stream_t* inner, const char* uuid, const char* flow) {
  if (inner == nullptr) return nullptr;
  uint8_t id[16];
  if (!vc::parse_user_id(uuid, id)) {
    vc_log(4, "[VLESS] error: invalid UUID");
    return nullptr;
  }
  vc_stream_t* s = vc::new_layer<vc::VlessLayer>(inner, id, flow);
  OPENSSL_cleanse(id, sizeof id);
  // The socket must not be read past the record that ends the outer session.
  if (s != nullptr && flow != nullptr && strcmp(flow, vc_vision_flow_name()) == 0) vc_tls_set_record_reads(inner);
  return s;
}

extern "C" void vc_vless_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::VlessLayer>(layer, target);
}

extern "C" void vc_vless_set_mux(vc_stream_t* layer) {
  if (layer == nullptr || !vc::VlessLayer::is(layer)) return;
  vc::VlessLayer::from(layer)->set_mux();
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_vless(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  return vc_vless_new(inner, o->uuid.c_str(), text_or_null(o->flow));
}

// A Mux.Cool session's carrier: no flow control of its own.
vc_stream_t* vless_mux_carrier(const vc_outbound_t* o, vc_stream_t* inner, const ProtocolParts&) {
  vc_stream_t* carrier = vc_vless_new(inner, o->uuid.c_str(), nullptr);
  if (carrier != nullptr) vc_vless_set_mux(carrier);
  return carrier;
}

}  // namespace

extern const ProtocolEntry kVlessEntry = {.kind = VC_OUT_VLESS, .names = {"vless"},
                                          .tag = "VLESS",
                                          .wrap = &wrap_vless,
                                          .set_target = &vc_vless_set_target,
                                          .mux_carrier = &vless_mux_carrier,
                                          .mux_kind = 2};

}  // namespace vc
