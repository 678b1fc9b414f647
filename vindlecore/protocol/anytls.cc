#include "protocol/anytls.h"

#include <openssl/mem.h>
#include <openssl/sha.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "common/log.h"
#include "stream/out_queue.h"
#include "protocol/anytls_frame.h"
#include "protocol/protocol_registry.h"

namespace vc::anytls {

// One TLS connection and its receive buffer.
class Session {
 public:
  Session(StreamPtr inner, const uint8_t hash[32], std::string key, int generation)
      : inner_(std::move(inner)), key_(std::move(key)), generation_(generation) {
    memcpy(hash_, hash, 32);
    rx_.resize(kReceiveBuffer);
  }
  ~Session() {
    out_.wipe();
    OPENSSL_cleanse(hash_, sizeof hash_);
  }

  uint32_t take_id() {
    uint32_t id = next_id_;
    next_id_ = next_id_ == 0xFFFFFFFFu ? 1 : next_id_ + 1;
    return id;
  }
  size_t buffered() const { return rx_len_ - rx_pos_; }
  const uint8_t* head() const { return rx_.data() + rx_pos_; }
  void consume(size_t n) { rx_pos_ += n; }
  // Moves buffered bytes to the front and reads into the free room: the
  // inner answer, or 0 when there is no room.
  ssize_t fill() {
    if (rx_pos_ > 0) {
      memmove(rx_.data(), rx_.data() + rx_pos_, buffered());
      rx_len_ -= rx_pos_;
      rx_pos_ = 0;
    }
    if (rx_len_ == rx_.size()) return 0;
    ssize_t n = inner_->read(inner_.get(), rx_.data() + rx_len_, rx_.size() - rx_len_);
    if (n > 0) rx_len_ += static_cast<size_t>(n);
    return n;
  }
  void reset_receive() {
    rx_len_ = rx_pos_ = 0;
    data_left_ = 0;
  }
  // Queues a heartbeat response for a request header.
  void answer_heartbeat(uint32_t stream_id) {
    std::vector<uint8_t>* q = out_.prepare(kHeader);
    if (q != nullptr) put_frame(kHeartResponse, stream_id, nullptr, 0, *q);
    if (q == nullptr || out_.push(inner_.get()) < 0) healthy_ = false;
  }

  StreamPtr inner_;
  uint8_t hash_[32];
  std::string key_;
  int generation_;
  bool auth_sent_ = false;
  uint32_t next_id_ = 1;
  bool healthy_ = true;
  uint64_t idle_since_ = 0;
  int reuse_count_ = 0;
  std::vector<uint8_t> rx_;
  size_t rx_len_ = 0;
  size_t rx_pos_ = 0;
  uint32_t current_stream_ = 0;
  size_t data_left_ = 0;
  OutQueue out_;
};

namespace {

bool hash_password(const char* password, uint8_t hash[32]) {
  if (password == nullptr) return false;
  return SHA256(reinterpret_cast<const uint8_t*>(password), strlen(password), hash) != nullptr;
}

// Consumes what arrived while the session was idle: skips control frames,
// answers heartbeats; false when anything else (or a partial frame) is there.
bool drain_idle(Session& s) {
  while (true) {
    ssize_t n = s.fill();
    if (n < 0) return false;
    while (s.buffered() >= kHeader) {
      FrameHeader h = read_header(s.head());
      if (s.buffered() < kHeader + h.length) return false;
      switch (h.command) {
        case kWaste:
        case kSettings:
        case kUpdatePadding:
        case kHeartResponse:
        case kServerSettings:
          break;
        case kHeartRequest:
          s.answer_heartbeat(h.stream_id);
          break;
        default:
          return false;
      }
      s.consume(kHeader + h.length);
    }
    if (n == 0) break;
  }
  return s.buffered() == 0 && s.healthy_;
}

class StreamLayer final : public LayerBase<StreamLayer> {
 public:
  StreamLayer(std::unique_ptr<Session> session, Pool* pool) : session_(std::move(session)), pool_(pool) {
    stream_id_ = session_->take_id();
    bind_optional();
  }
  ~StreamLayer() {
    Session& s = *session_;
    if (s.healthy_ && syn_sent_ && !fin_received_) {
      std::vector<uint8_t>* q = s.out_.prepare(kHeader);
      if (q != nullptr) put_frame(kFin, stream_id_, nullptr, 0, *q);
      if (q == nullptr || s.out_.push(s.inner_.get()) < 0) s.healthy_ = false;
    }
    s.reset_receive();
    if (pool_ != nullptr) pool_->release(std::move(session_));
  }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    Session& s = *session_;
    if (!s.healthy_) return VC_IO_FAILED;
    int room = s.out_.admit(s.inner_.get());
    if (room < 0) return unhealthy(room);
    if (room == 0) return 0;
    if (!logged_) {
      logged_ = true;
      vc_logf(2, "[AnyTLS] %s dest=%s:%d sid=%u", s.auth_sent_ ? "reuse" : "connecting", target_text(target_),
              target_.port, stream_id_);
    }
    std::vector<uint8_t>* q = s.out_.prepare(len + (len / kMaxPsh + 4) * kHeader + kAuthSize + 300);
    if (q == nullptr) return VC_IO_NO_MEMORY;
    if (!s.auth_sent_) {
      put_auth(s.hash_, *q);
      s.auth_sent_ = true;
    }
    if (!syn_sent_) {
      if (!put_open(stream_id_, target_, *q)) {
        vc_logf(4, "[AnyTLS] error: %s", "SYN write failed");
        s.healthy_ = false;
        return VC_IO_REFUSED;
      }
      syn_sent_ = true;
      s.current_stream_ = stream_id_;
    }
    for (size_t at = 0; at < len; at += kMaxPsh) {
      size_t n = std::min(kMaxPsh, len - at);
      put_frame(kPsh, stream_id_, bytes + at, n, *q);
    }
    int p = s.out_.push(s.inner_.get());
    if (p < 0) return unhealthy(p);
    return static_cast<ssize_t>(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    Session& s = *session_;
    while (true) {
      if (s.data_left_ > 0 && s.buffered() > 0) {
        size_t n = std::min({cap, s.data_left_, s.buffered()});
        memcpy(buf, s.head(), n);
        s.consume(n);
        s.data_left_ -= n;
        return static_cast<ssize_t>(n);
      }
      if (s.data_left_ == 0 && fin_received_) return VC_IO_FAILED;  // ended, all delivered
      if (s.data_left_ == 0 && s.buffered() >= kHeader) {
        FrameHeader h = read_header(s.head());
        bool mine = h.stream_id == stream_id_;
        if (h.command == kPsh && mine) {
          s.consume(kHeader);
          s.data_left_ = h.length;
          continue;
        }
        if (h.command == kFin) {
          s.consume(kHeader + std::min<size_t>(h.length, s.buffered() - kHeader));
          if (mine) fin_received_ = true;
          continue;
        }
        if (s.buffered() >= kHeader + h.length) {
          const char* text = reinterpret_cast<const char*>(s.head() + kHeader);
          if (h.command == kHeartRequest) {
            s.answer_heartbeat(h.stream_id);
          } else if (h.command == kSynAck && mine && h.length > 0) {
            vc_logf(4, "[AnyTLS] stream rejected: %.*s", static_cast<int>(h.length), text);
            return VC_IO_FAILED;
          } else if (h.command == kAlert) {
            vc_logf(4, "[AnyTLS] alert: %.*s", static_cast<int>(h.length), text);
            s.healthy_ = false;
            return VC_IO_FAILED;
          }
          s.consume(kHeader + h.length);
          continue;
        }
      }
      if (s.rx_pos_ == 0 && s.rx_len_ == s.rx_.size()) {
        vc_logf(4, "[AnyTLS] error: %s", "frame larger than receive buffer");
        s.healthy_ = false;
        return VC_IO_FAILED;
      }
      ssize_t n = s.fill();
      if (n == 0) return 0;
      if (n < 0) return unhealthy(n);
    }
  }

  int flush() { return session_->out_.flush_into(session_->inner_.get()); }
  void poll() { session_->out_.poll_into(session_->inner_.get()); }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

 private:
  ssize_t unhealthy(ssize_t code) {
    session_->healthy_ = false;
    return code;
  }

  std::unique_ptr<Session> session_;
  Pool* pool_;  // null: the session closes with its stream
  vc_target_t target_{};
  uint32_t stream_id_ = 0;
  bool syn_sent_ = false;
  bool logged_ = false;
  bool fin_received_ = false;
};

}  // namespace

Pool::Pool(uint64_t (*now_ms)()) : now_ms_(now_ms) {}
Pool::~Pool() = default;

bool Pool::has(const std::string& key) const {
  uint64_t now = now_ms_();
  return std::any_of(idle_.begin(), idle_.end(), [&](const std::unique_ptr<Session>& s) {
    return s->key_ == key && s->healthy_ && now - s->idle_since_ <= kIdleMs;
  });
}

std::unique_ptr<Session> Pool::take(const std::string& key) {
  uint64_t now = now_ms_();
  for (size_t i = 0; i < idle_.size();) {
    Session& s = *idle_[i];
    if (now - s.idle_since_ > kIdleMs) {
      idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    if (s.key_ != key) {
      ++i;
      continue;
    }
    bool ok = s.healthy_ && drain_idle(s);
    std::unique_ptr<Session> taken = std::move(idle_[i]);
    idle_.erase(idle_.begin() + static_cast<std::ptrdiff_t>(i));
    if (ok) {
      ++taken->reuse_count_;
      return taken;
    }
  }
  return nullptr;
}

void Pool::release(std::unique_ptr<Session> session) {
  if (!session->healthy_ || session->generation_ != generation_ || idle_.size() >= kMaxIdle) return;
  session->idle_since_ = now_ms_();
  try {
    idle_.insert(idle_.begin(), std::move(session));
  } catch (const std::bad_alloc&) {
  }
}

size_t Pool::drop_all(bool bump) {
  if (bump) ++generation_;
  size_t n = idle_.size();
  idle_.clear();
  return n;
}

vc_stream_t* open_new(Pool* pool, StreamPtr inner, const char* server, int port, const char* password) {
  uint8_t hash[32];
  if (inner == nullptr || !hash_password(password, hash)) return nullptr;
  auto session = std::unique_ptr<Session>(new (std::nothrow) Session(std::move(inner), hash,
                                                                       pool_key(server, port, hash),
                                                                       pool != nullptr ? pool->generation() : 0));
  memset(hash, 0, sizeof hash);
  if (session == nullptr) return nullptr;
  auto* layer = new (std::nothrow) StreamLayer(std::move(session), pool);
  return layer != nullptr ? layer->record() : nullptr;
}

vc_stream_t* open_pooled(Pool& pool, const char* server, int port, const char* password) {
  uint8_t hash[32];
  if (!hash_password(password, hash)) return nullptr;
  std::unique_ptr<Session> session = pool.take(pool_key(server, port, hash));
  memset(hash, 0, sizeof hash);
  if (session == nullptr) return nullptr;
  auto* layer = new (std::nothrow) StreamLayer(std::move(session), &pool);
  return layer != nullptr ? layer->record() : nullptr;
}

}  // namespace vc::anytls

extern "C" vc_stream_t* vc_anytls_new(vc_stream_t* inner, const char* server, int port, const char* password) {
  return vc::anytls::open_new(nullptr, vc::StreamPtr(inner), server, port, password);
}

extern "C" void vc_anytls_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::anytls::StreamLayer>(layer, target);
}


// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_anytls(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts& parts) {
  return anytls::open_new(parts.anytls, StreamPtr(inner), o->server.c_str(), o->port, outbound_secret(o));
}

vc_stream_t* reuse_anytls(const vc_outbound_t* o, const ProtocolParts& parts) {
  if (parts.anytls == nullptr) return nullptr;
  return anytls::open_pooled(*parts.anytls, o->server.c_str(), o->port, outbound_secret(o));
}

}  // namespace

// Pooled: the session takes the stack in every case.
extern const ProtocolEntry kAnyTlsEntry = {.kind = VC_OUT_ANYTLS, .names = {"anytls"},
                                           .tag = "AnyTLS",
                                           .wrap = &wrap_anytls,
                                           .set_target = &vc_anytls_set_target,
                                           .takes_inner = true,
                                           .datagrams = Datagrams::kRefused,
                                           .reuse = &reuse_anytls};

}  // namespace vc
