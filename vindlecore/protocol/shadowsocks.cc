#include "protocol/shadowsocks.h"

#include <string.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "crypto/shadowsocks_cipher.h"
#include "stream/out_queue.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

// One inner read takes at most the caller's room, first up to this much
// (four whole chunks with their lengths and tags), and up to four times as
// much for callers with bigger buffers.
constexpr size_t kReceiveFirst = 65572;
constexpr size_t kReceiveCap = 4 * kReceiveFirst;

// The SOCKS-form address of a destination; nullopt for a kind the protocol
// cannot carry.
std::optional<ss::Address> address_of(const vc_target_t& t) {
  switch (t.addr_type) {
    case VC_ADDR_IPV4: {
      std::array<uint8_t, 4> a{};
      memcpy(a.data(), t.addr, 4);
      return ss::Address::fromIPv4(a, t.port);
    }
    case VC_ADDR_IPV6: {
      std::array<uint8_t, 16> a{};
      memcpy(a.data(), t.addr, 16);
      return ss::Address::fromIPv6(a, t.port);
    }
    case VC_ADDR_DOMAIN:
      return ss::Address::fromDomain(std::string(reinterpret_cast<const char*>(t.addr), strnlen(reinterpret_cast<const char*>(t.addr), sizeof t.addr)), t.port);
    default:
      return std::nullopt;
  }
}

void log_error(ss::Error e) { vc_logf(4, "[SS] error: %s", ss::errorText(e)); }

class ShadowsocksLayer final : public LayerBase<ShadowsocksLayer> {
 public:
  ShadowsocksLayer(StreamPtr inner, const ss::Method& method, const ss::Key& key, const char* name)
      : inner_(std::move(inner)),
        method_(method),
        encoder_(method, key, ss::Side::client, vindle::systemClock()),
        decoder_(method, key, ss::Side::client, vindle::systemClock()),
        name_(name) {
    target_.addr_type = VC_ADDR_DOMAIN;
    memcpy(target_.addr, "0.0.0.0", 8);
    memcpy(target_.host, "0.0.0.0", 8);
    bind_optional();
    // The end of sending is only the layer below's: none when it has none.
    if (inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~ShadowsocksLayer() { queue_.wipe(); }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (failed_) return -1;
    if (inner_ == nullptr || inner_->write == nullptr) return -1;
    int p = queue_.push(inner_.get());
    if (p < 0) return fail_quiet(p);
    if (queue_.over_mark()) return 0;
    if (!connect_logged_) {
      connect_logged_ = true;
      vc_logf(2, "[SS] connecting method=%s dest=%s:%d ss2022=%d", name_.empty() ? "unknown" : name_.c_str(),
              target_text(target_), target_.port, method_.is2022 ? 1 : 0);
    }
    if (len == 0 && encoder_.started()) return 0;
    if (!encoder_.started()) {
      std::optional<ss::Address> a = address_of(target_);
      if (!a) {
        log_error(ss::Error::invalidDestination);
        failed_ = true;
        return -1;
      }
      encoder_.setTarget(*a);
    }
    std::vector<uint8_t>* out = queue_.prepare(len + (len / ss::kClassicMaxChunk + 2) * 34 + 600);
    if (out == nullptr) {
      if (!encoder_.started()) vc_log(4, "[SS] error: initial packet write failed");
      failed_ = true;
      return -1;
    }
    bool first = !encoder_.started();
    ss::Error e = encoder_.encode(std::span<const uint8_t>(bytes, len), *out);
    if (e != ss::Error::none) {
      log_error(e);
      failed_ = true;
      return -1;
    }
    if (first) decoder_.setRequestSalt(encoder_.salt());
    p = queue_.push(inner_.get());
    if (p < 0) return fail_quiet(p);
    return static_cast<ssize_t>(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (true) {
      if (plain_pos_ < plain_.size()) return static_cast<ssize_t>(hand_out(plain_, plain_pos_, buf, cap));
      if (failed_ || inner_ == nullptr) return -1;
      if (queue_.queued() != 0) {
        int p = push();
        if (p < 0) return fail_quiet(p);
      }
      // Read about what the caller can take once decrypted (plaintext left
      // here would wait for socket readiness that may never come), but at
      // least the rest of the unit being received: a chunk larger than the
      // caller's room is taken whole, not a byte per read.
      size_t held = decoder_.buffered();
      size_t want = std::max(cap > held ? cap - held : 0, decoder_.missing());
      want = std::min({want, kReceiveCap, receive_.reserve(want)});
      ssize_t n = inner_->read(inner_.get(), receive_.data(), want);
      if (n == 0) return 0;
      if (n < 0) return -1;
      // Whole chunks open straight into the caller's buffer; what does not
      // fit there waits in plain_ for the next read.
      ss::PlainOut out{{buf, cap}, 0, &plain_};
      ss::Error e = decoder_.decode(std::span<const uint8_t>(receive_.data(), static_cast<size_t>(n)), out);
      if (e != ss::Error::none) {
        log_error(e);
        failed_ = true;
        return -1;
      }
      if (out.filled > 0) return static_cast<ssize_t>(out.filled);
    }
  }

  int flush() {
    if (failed_ || inner_ == nullptr) return -1;
    int p = push();
    if (p < 0) return fail_quiet(p);
    int inner = inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
    if (inner < 0) return -1;
    return static_cast<int>(queue_.queued()) + inner;
  }

  void poll() {
    if (failed_ || inner_ == nullptr) return;
    if (push() < 0) failed_ = true;
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
  }

  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

  // The sending side ends once everything queued has gone to the inner layer.
  void shutdown_write() {
    shut_pending_ = true;
    push();
  }

  // Gives the inner layer back (a layer that could not be set up).
  StreamPtr detach() { return std::move(inner_); }
  bool init() {
    return receive_.reserve(kReceiveFirst) != 0;
  }

 private:
  int push() {
    int p = queue_.push(inner_.get());
    if (p == 0 && shut_pending_ && !shut_ && queue_.queued() == 0 && inner_->shutdown_write != nullptr) {
      shut_ = true;
      inner_->shutdown_write(inner_.get());
    }
    return p;
  }

  ssize_t fail_quiet(int code) {
    failed_ = true;
    return code == VC_IO_WRITE_CLOSED ? VC_IO_WRITE_CLOSED : VC_IO_FAILED;
  }

  StreamPtr inner_;
  ss::Method method_;
  ss::StreamEncoder encoder_;
  ss::StreamDecoder decoder_;
  std::string name_;
  vc_target_t target_{};
  OutQueue queue_;
  std::vector<uint8_t> plain_;
  size_t plain_pos_ = 0;
  ReadBuffer receive_;
  bool connect_logged_ = false;
  bool failed_ = false;
  bool shut_pending_ = false;
  bool shut_ = false;
};

class ShadowsocksUdpLayer final : public LayerBase<ShadowsocksUdpLayer> {
 public:
  ShadowsocksUdpLayer(StreamPtr inner, const ss::Method& method, const ss::Key& key)
      : inner_(std::move(inner)), codec_(method, key, ss::Side::client, vindle::systemClock()) {
    bind_optional();
  }
  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr) return -1;
    if (len == 0) return 0;
    std::optional<ss::Address> a = address_of(target_);
    if (!a) {
      log_error(ss::Error::invalidDestination);
      return -1;
    }
    ss::Error e = codec_.seal(*a, std::span<const uint8_t>(bytes, len), packet_);
    if (e != ss::Error::none) {
      log_error(e);
      return -1;
    }
    ssize_t n = inner_->write(inner_.get(), packet_.data(), packet_.size());
    if (n < 0) return n == VC_IO_WRITE_CLOSED ? VC_IO_WRITE_CLOSED : VC_IO_FAILED;
    return static_cast<ssize_t>(len);  // a datagram that could not be sent now is dropped, as UDP is
  }

  // One datagram per call; packets that fail to open are dropped (anyone can
  // send to our port), a datagram larger than the buffer is cut.
  ssize_t read(uint8_t* buf, size_t cap) {
    if (inner_ == nullptr) return -1;
    for (int i = 0; i < 64; ++i) {
      ssize_t n = inner_->read(inner_.get(), packet_buf_, sizeof packet_buf_);
      if (n <= 0) return n;
      ss::Address from;
      ss::Error e = codec_.open(std::span<const uint8_t>(packet_buf_, static_cast<size_t>(n)), from, payload_);
      if (e != ss::Error::none) {
        if (dropped_++ < 5) log_error(e);
        continue;
      }
      size_t m = std::min(cap, payload_.size());
      memcpy(buf, payload_.data(), m);
      return static_cast<ssize_t>(m);
    }
    return 0;
  }

  int flush() { return inner_ != nullptr && inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0; }
  void poll() {
    if (inner_ != nullptr && inner_->poll != nullptr) inner_->poll(inner_.get());
  }

 private:
  StreamPtr inner_;
  ss::UdpCodec codec_;
  vc_target_t target_{};
  std::vector<uint8_t> packet_;
  std::vector<uint8_t> payload_;
  uint8_t packet_buf_[65536];
  int dropped_ = 0;
};

struct Keyed {
  ss::Method method;
  ss::Key key;
  std::string name;
};

std::optional<Keyed> keyed(const char* password, const char* method) {
  std::string name = method != nullptr && method[0] != '\0' ? method : std::string(ss::kDefaultMethod);
  std::string error;
  std::optional<ss::Method> m = ss::findMethod(name, &error);
  if (!m) {
    vc_logf(4, "[SS] error: %s", error.c_str());
    return std::nullopt;
  }
  std::optional<ss::Key> k = ss::deriveMasterKey(*m, password);
  if (!k) {
    log_error(ss::Error::invalidKey);
    return std::nullopt;
  }
  return Keyed{*m, *k, name};
}

}  // namespace
}  // namespace vc

extern "C" vc_stream_t* vc_shadowsocks_new(vc_stream_t* inner, const char* password, const char* method) {
  if (inner == nullptr || password == nullptr) return nullptr;
  std::optional<vc::Keyed> k = vc::keyed(password, method);
  if (!k) return nullptr;
  return vc::new_layer<vc::ShadowsocksLayer>(inner, k->method, k->key, k->name.c_str());
}

extern "C" void vc_shadowsocks_set_target(vc_stream_t* s, const vc_target_t* target) {
  if (s == nullptr || target == nullptr || !vc::ShadowsocksLayer::is(s)) return;
  vc::ShadowsocksLayer::from(s)->set_target(*target);
}

extern "C" vc_stream_t* vc_shadowsocks_udp_new(vc_stream_t* inner, const char* password, const char* method) {
  if (inner == nullptr || password == nullptr) return nullptr;
  std::optional<vc::Keyed> k = vc::keyed(password, method);
  if (!k) return nullptr;
  return vc::new_layer<vc::ShadowsocksUdpLayer>(inner, k->method, k->key);
}

extern "C" void vc_shadowsocks_udp_set_target(vc_stream_t* s, const vc_target_t* target) {
  if (s == nullptr || target == nullptr || !vc::ShadowsocksUdpLayer::is(s)) return;
  vc::ShadowsocksUdpLayer::from(s)->set_target(*target);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_shadowsocks(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  return vc_shadowsocks_new(inner, outbound_secret(o), text_or_null(o->method));
}

vc_stream_t* wrap_shadowsocks_udp(const vc_outbound_t* o, const vc_target_t* target, vc_stream_t* udp) {
  vc_stream_t* top = vc_shadowsocks_udp_new(udp, outbound_secret(o), text_or_null(o->method));
  if (top != nullptr) vc_shadowsocks_udp_set_target(top, target);
  return top;
}

}  // namespace

// Datagrams travel as relay packets over UDP to the server.
extern const ProtocolEntry kShadowsocksEntry = {.kind = VC_OUT_SHADOWSOCKS, .names = {"shadowsocks"},
                                                .tag = "SS",
                                                .wrap = &wrap_shadowsocks,
                                                .set_target = &vc_shadowsocks_set_target,
                                                .datagrams = Datagrams::kRelay,
                                                .wrap_datagram = &wrap_shadowsocks_udp};

}  // namespace vc
