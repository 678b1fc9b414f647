#include "transport/websocket.h"

#include <arpa/inet.h>
#include <openssl/base64.h>
#include <openssl/rand.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/text.h"
#include "http1_codec/head.h"
#include "stream/out_queue.h"
#include "vindlecore/vindlecore.h"

namespace vc {
namespace {

constexpr size_t kAnswerCap = 4096;
constexpr size_t kRequestCap = 1023;
constexpr size_t kRecvMax = 65536;
constexpr uint64_t kUpgradeTimeoutMs = 15000;

class UpgradeLayer final : public LayerBase<UpgradeLayer> {
 public:
  UpgradeLayer(StreamPtr inner, const char* host, const char* path, bool framed, std::atomic<size_t>* live)
      : inner_(std::move(inner)),
        framed_(framed),
        tag_(framed ? "WS" : "HU"),
        live_(live),
        host_(host != nullptr ? host : ""),
        path_(path != nullptr ? path : "") {
    if (live_ != nullptr) live_->fetch_add(1, std::memory_order_relaxed);
    bind_optional();
    // WebSocket has no half-close: a Close frame ends both directions (the
    // server answers it and closes), so a client's early end stays the
    // owner's to handle.
    // HTTPUpgrade's end is only the layer below's.
    if (framed_ || inner_ == nullptr || inner_->shutdown_write == nullptr) record_.shutdown_write = nullptr;
  }
  ~UpgradeLayer() {
    if (live_ != nullptr) live_->fetch_sub(1, std::memory_order_relaxed);
    if (framed_) {
      if (state_ == 1 && !close_sent_ && inner_ != nullptr) {
        uint8_t status[2] = {0x03, 0xe8};
        if (queue_frame(8, status, 2)) {
          out_.push(inner_.get());
          if (inner_->flush != nullptr) inner_->flush(inner_.get());
        }
      }
    }
    inner_.reset();
    out_.wipe();
  }

  int handshake() {
    if (inner_ == nullptr) return VC_IO_INNER_FAILED;
    if (state_ == 1) return 0;
    if (state_ == -1) return VC_IO_INNER_FAILED;
    if (!upgrade_logged_) {
      upgrade_logged_ = true;
      vc_logf(2, "[%s] upgrade → %s%s", tag_, !host_.empty() ? host_.c_str() : "(none)",
              !path_.empty() ? path_.c_str() : "/");
    }
    if (inner_->handshake != nullptr && inner_->handshake(inner_.get()) < 0) {
      vc_logf(4, "[%s] upgrade FAILED: status=-1", tag_);
      return VC_IO_INNER_FAILED;
    }
    if (!request_sent_) {
      int r = queue_request();
      if (r != 0) return r;
    }
    if (out_.push(inner_.get()) < 0) return VC_IO_INNER_FAILED;
    if (inner_->flush != nullptr) inner_->flush(inner_.get());
    if (inner_->poll != nullptr) inner_->poll(inner_.get());
    http1::Head head;
    for (;;) {
      head = http1::read_head(answer_, kAnswerCap - 1);
      if (head.status != http1::HeadStatus::kIncomplete || answer_.size() >= kAnswerCap - 1) break;
      char buf[kAnswerCap];
      ssize_t n = inner_->read(inner_.get(), reinterpret_cast<uint8_t*>(buf), kAnswerCap - 1 - answer_.size());
      if (n < 0) return VC_IO_INNER_FAILED;
      if (n == 0) break;
      answer_.append(buf, static_cast<size_t>(n));
    }
    if (head.status == http1::HeadStatus::kIncomplete) {
      if (monotonic_ms() <= deadline_) return VC_IO_PENDING;
      vc_logf(4, "[%s] upgrade FAILED: status=-1 (timeout)", tag_);
      return VC_IO_REFUSED;
    }
    if (head.status == http1::HeadStatus::kRefused) {  // malformed, or no blank line within the cap
      vc_logf(4, "[%s] upgrade FAILED: status=-1", tag_);
      return VC_IO_REFUSED;
    }
    http1::StatusLine status;
    bool parsed = http1::parse_status_line(head.start_line, status);
    if (!parsed || status.major != 1 || status.minor != 1 || status.code != 101) {
      vc_logf(4, "[%s] upgrade FAILED: status=%d", tag_, parsed ? status.code : -1);
      return VC_IO_REFUSED;
    }
    if (!http1::has_token(head.fields, "Upgrade", "websocket") ||
        !http1::has_token(head.fields, "Connection", "upgrade")) {
      vc_logf(4, "[%s] upgrade FAILED: status=-1", tag_);
      return VC_IO_REFUSED;
    }
    const size_t end = head.size;
    try {
      recv_.assign(answer_.begin() + static_cast<std::ptrdiff_t>(end), answer_.end());
    } catch (const std::bad_alloc&) {
      return VC_IO_NO_MEMORY;
    }
    recv_pos_ = 0;
    std::string().swap(answer_);
    state_ = 1;
    if (!connected_logged_) {
      connected_logged_ = true;
      vc_logf(1, "[%s] connected", tag_);
    }
    return 0;
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (inner_ == nullptr || state_ == -1) return -1;
    if (state_ == 0) {
      int r = upgrade();
      if (r != 1) return r;
    }
    if (!framed_) {
      if (recv_pos_ < recv_.size()) return serve(buf, cap, recv_.size() - recv_pos_);
      return inner_->read(inner_.get(), buf, cap);
    }
    while (payload_left_ == 0) {
      ssize_t r = next_frame();
      if (r <= 0) return r;
    }
    size_t copied = 0;
    if (recv_pos_ < recv_.size()) copied = static_cast<size_t>(serve(buf, cap, payload_left_));
    payload_left_ -= copied;
    while (copied < cap && payload_left_ > 0) {
      size_t want = cap - copied < payload_left_ ? cap - copied : static_cast<size_t>(payload_left_);
      ssize_t n = inner_->read(inner_.get(), buf + copied, want);
      if (n <= 0) return copied > 0 ? static_cast<ssize_t>(copied) : n;
      copied += static_cast<size_t>(n);
      payload_left_ -= static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(copied);
  }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr || inner_->write == nullptr || state_ == -1) return -1;
    if (state_ == 0) {
      int r = upgrade();
      if (r != 1) return r;
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p;
    if (!framed_) {
      if (out_.queued() > 0) return 0;
      return inner_->write(inner_.get(), bytes, len);
    }
    if (out_.over_mark()) return 0;
    if (!queue_frame(2, bytes, len)) return -1;
    p = out_.push(inner_.get());
    if (p < 0) return p;
    return static_cast<ssize_t>(len);
  }

  int flush() {
    if (inner_ == nullptr) return -1;
    out_.push(inner_.get());
    carry_end();
    int r = inner_->flush != nullptr ? inner_->flush(inner_.get()) : 0;
    if (r < 0) return -1;
    return static_cast<int>(out_.queued()) + r + (out_.end_owed() ? 1 : 0);
  }
  void poll() { out_.poll_into(inner_.get(), end_may_go()); }

  // HTTPUpgrade only: the bytes pass unframed, so the client's end is the
  // layer below's, once the upgrade is through and every byte went.
  void shutdown_write() {
    out_.hold_end();
    carry_end();
  }

 private:
  void carry_end() { out_.carry_end_when(inner_.get(), end_may_go()); }
  bool end_may_go() const { return state_ == 1 && !framed_; }

  // 1 open, 0 not yet, -1 failed (the layer is then failed for good).
  int upgrade() {
    int r = handshake();
    if (r == 0) return 1;
    if (r == VC_IO_PENDING) return 0;
    state_ = -1;
    return -1;
  }

  int queue_request() {
    uint8_t raw[16];
    if (RAND_bytes(raw, sizeof raw) != 1) return VC_IO_INNER_FAILED;
    char key[32];
    EVP_EncodeBlock(reinterpret_cast<uint8_t*>(key), raw, sizeof raw);
    std::string host = host_.empty() ? "localhost" : host_;
    in6_addr a6;
    if (inet_pton(AF_INET6, host_.c_str(), &a6) == 1) host = "[" + host + "]";
    std::string path = path_.empty() ? "/" : path_[0] == '/' ? path_ : "/" + path_;
    std::string req = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n" +
                      (framed_ ? "" : "User-Agent: Mozilla/5.0\r\n") +
                      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                      "\r\nSec-WebSocket-Version: 13\r\n\r\n";
    if (req.size() > kRequestCap) {
      // The host and path are whole; a request past the cap is refused, not cut.
      vc_logf(4, "[%s] error: the upgrade request is %zu bytes with this host and path, more than %zu", tag_,
              req.size(), kRequestCap);
      return -1;
    }
    if (!out_.append(reinterpret_cast<const uint8_t*>(req.data()), req.size())) return VC_IO_INNER_FAILED;
    request_sent_ = true;
    deadline_ = monotonic_ms() + kUpgradeTimeoutMs;
    return 0;
  }

  ssize_t serve(uint8_t* buf, size_t cap, uint64_t limit) {
    size_t n = recv_.size() - recv_pos_;
    if (n > cap) n = cap;
    if (n > limit) n = static_cast<size_t>(limit);
    memcpy(buf, recv_.data() + recv_pos_, n);
    recv_pos_ += n;
    compact();
    return static_cast<ssize_t>(n);
  }
  void compact() {
    if (recv_pos_ == 0) return;
    recv_.erase(recv_.begin(), recv_.begin() + static_cast<std::ptrdiff_t>(recv_pos_));
    recv_pos_ = 0;
  }

  // Makes sure `need` bytes are buffered: 1 yes, else the inner read's 0 or -1.
  ssize_t fill(size_t need) {
    while (recv_.size() - recv_pos_ < need) {
      compact();
      if (need > kRecvMax) return -1;
      size_t room = kRecvMax - recv_.size();
      size_t at = recv_.size();
      try {
        recv_.resize(at + room);
      } catch (const std::bad_alloc&) {
        return -1;
      }
      ssize_t n = inner_->read(inner_.get(), recv_.data() + at, room);
      recv_.resize(at + (n > 0 ? static_cast<size_t>(n) : 0));
      if (n <= 0) return n < 0 ? -1 : 0;
    }
    return 1;
  }

  // Reads one frame header (and a whole control frame): 1 a data frame's
  // payload is next, 0 nothing complete yet, -1 failed or closed.
  ssize_t next_frame() {
    ssize_t r = fill(2);
    if (r <= 0) return r;
    const uint8_t* h = recv_.data() + recv_pos_;
    uint8_t opcode = h[0] & 0x0f;
    if (h[1] & 0x80) return fail("masked frame from the server");
    uint64_t len = h[1] & 0x7f;
    size_t head = 2;
    if (len == 126) head = 4;
    else if (len == 127) head = 10;
    if ((r = fill(head)) <= 0) return r;
    h = recv_.data() + recv_pos_;
    if (len == 126) len = (static_cast<uint64_t>(h[2]) << 8) | h[3];
    else if (len == 127) {
      len = 0;
      for (int i = 0; i < 8; ++i) len = (len << 8) | h[2 + i];
    }
    if (opcode >= 8) {
      if (len > 125) return fail("control frame over 125 bytes");
      if ((r = fill(head + static_cast<size_t>(len))) <= 0) return r;
      h = recv_.data() + recv_pos_;
      std::vector<uint8_t> body(h + head, h + head + len);
      recv_pos_ += head + static_cast<size_t>(len);
      compact();
      if (opcode == 9) {
        if (!queue_frame(10, body.data(), body.size())) return -1;
        out_.push(inner_.get());
      } else if (opcode == 8) {
        unsigned status = body.size() >= 2 ? (static_cast<unsigned>(body[0]) << 8) | body[1] : 0;
        vc_logf(4, "[WS] close frame received, status=%u", status);
        inner_.reset();
        state_ = -1;
        return 0;
      } else if (opcode != 10) {
        return fail("unknown control frame");
      }
      return 1;
    }
    if (opcode != 0 && opcode != 2) return fail("data frame that is not binary");
    recv_pos_ += head;
    compact();
    payload_left_ = len;
    return 1;
  }

  ssize_t fail(const char* what) { return layer_error("WS", what, -1); }

  bool queue_frame(uint8_t opcode, const uint8_t* bytes, size_t len) {
    uint8_t head[14];
    size_t n = 0;
    head[n++] = static_cast<uint8_t>(0x80 | opcode);
    if (len <= 125) {
      head[n++] = static_cast<uint8_t>(0x80 | len);
    } else if (len <= 65535) {
      head[n++] = 0x80 | 126;
      head[n++] = static_cast<uint8_t>(len >> 8);
      head[n++] = static_cast<uint8_t>(len & 0xff);
    } else {
      head[n++] = 0x80 | 127;
      for (int i = 7; i >= 0; --i) head[n++] = static_cast<uint8_t>(static_cast<uint64_t>(len) >> (8 * i));
    }
    uint8_t mask[4];
    if (RAND_bytes(mask, 4) != 1) return false;
    memcpy(head + n, mask, 4);
    n += 4;
    std::vector<uint8_t>* v = out_.prepare(n + len);
    if (v == nullptr) return false;
    v->insert(v->end(), head, head + n);
    size_t at = v->size();
    v->insert(v->end(), bytes, bytes + len);
    for (size_t i = 0; i < len; ++i) (*v)[at + i] ^= mask[i & 3];
    if (opcode == 8) close_sent_ = true;
    return true;
  }

  StreamPtr inner_;
  bool framed_;
  const char* tag_;
  std::atomic<size_t>* live_;  // counts this WebSocket layer while it lives; may be null
  std::string host_;  // whole, as the outbound gives them
  std::string path_;
  int state_ = 0;
  bool upgrade_logged_ = false;
  bool connected_logged_ = false;
  std::vector<uint8_t> recv_;
  size_t recv_pos_ = 0;
  uint64_t payload_left_ = 0;
  bool close_sent_ = false;
  bool request_sent_ = false;
  std::string answer_;
  uint64_t deadline_ = 0;
  OutQueue out_;
};

vc_stream_t* make(vc_stream_t* inner, const char* host, const char* path, bool framed, std::atomic<size_t>* live) {
  if (inner == nullptr) return nullptr;
  const char* tag = framed ? "WS" : "HU";
  // Their length is bounded by the request's cap when it is written.
  if ((host != nullptr && !vc::header_token_safe(host)) || (path != nullptr && !vc::header_token_safe(path))) {
    vc_logf(4, "[%s] error: host or path holds bytes a request line cannot carry", tag);
    return nullptr;
  }
  return new_layer<UpgradeLayer>(inner, host, path, framed, live);
}

}  // namespace

vc_stream_t* ws::open(vc_stream_t* inner, const char* host, const char* path, std::atomic<size_t>* live) {
  return make(inner, host, path, true, live);
}

}  // namespace vc

extern "C" vc_stream_t* vc_ws_new(vc_stream_t* inner, const char* host, const char* path) {
  return vc::make(inner, host, path, true, nullptr);
}
extern "C" vc_stream_t* vc_httpupgrade_new(vc_stream_t* inner, const char* host, const char* path) {
  return vc::make(inner, host, path, false, nullptr);
}
