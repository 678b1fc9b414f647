#include "protocol/vmess.h"

#include <openssl/aead.h>
#include <openssl/aes.h>
#include <openssl/mem.h>
#include <openssl/md5.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "protocol/user_id.h"
#include "protocol/vmess_codec.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc {
namespace {

constexpr size_t kMaxPiece = vmess::kMaxChunk - 16;
// One inner read takes the caller's room, at least kAheadFirst (several
// chunks per read for callers with little room) and at most kAheadCap.
constexpr size_t kAheadFirst = 65536;
constexpr size_t kAheadCap = 4 * kAheadFirst;

class VmessLayer final : public LayerBase<VmessLayer> {
 public:
  VmessLayer(StreamPtr inner, const uint8_t id[16], const char* security, std::atomic<size_t>* live)
      : inner_(std::move(inner)), live_(live) {
    memcpy(id_, id, 16);
    chacha_ = security != nullptr && strstr(security, "chacha") != nullptr;
    snprintf(security_, sizeof security_, "%s", security != nullptr && security[0] != '\0' ? security : "aes-128-gcm");
    vmess::command_key(id_, cmd_key_);
    target_.addr_type = VC_ADDR_DOMAIN;
    memcpy(target_.addr, "0.0.0.0", 8);
    memcpy(target_.host, "0.0.0.0", 8);
    // Bytes that come before the request went out cannot open: the reader
    // holds no keys until then.
    reader_.emplace(vmess::ResponseKeys{});
    if (live_ != nullptr) live_->fetch_add(1, std::memory_order_relaxed);
    bind_optional();
  }
  ~VmessLayer() {
    if (live_ != nullptr) live_->fetch_sub(1, std::memory_order_relaxed);
    OPENSSL_cleanse(cmd_key_, sizeof cmd_key_);
    OPENSSL_cleanse(req_key_, sizeof req_key_);
    OPENSSL_cleanse(req_iv_, sizeof req_iv_);
    out_.wipe();
  }

  void set_target(const vc_target_t& t) { target_ = t; }
  void set_mux() { mux_ = true; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    if (inner_ == nullptr || inner_->write == nullptr) return -1;
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    if (!header_sent_) {
      if (!send_header()) return -1;
      header_sent_ = true;
    }
    if (udp_request()) {
      // One datagram is one chunk, as servers read it.
      if (len > kMaxPiece) {
        vc_logf(4, "[VMess] error: %s", "UDP datagram too large");
        return VC_IO_REFUSED;
      }
      if (len > 0 && !seal_chunk(bytes, len)) return -1;
    } else {
      for (size_t done = 0; done < len;) {
        size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
        if (!seal_chunk(bytes + done, piece)) return -1;
        done += piece;
      }
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p;
    return static_cast<ssize_t>(len);
  }

  // A datagram per call for UDP; for TCP as many chunks as are already here,
  // so that small chunks do not cost a call each.
  ssize_t read(uint8_t* buf, size_t cap) {
    if (read_failed_) return -1;
    if (udp_request()) return read_unit(buf, cap, true);
    size_t total = 0;
    while (total < cap) {
      ssize_t n = read_unit(buf + total, cap - total, total == 0);
      if (n < 0) read_failed_ = true;
      if (n <= 0) return total > 0 ? static_cast<ssize_t>(total) : n;
      total += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(total);
  }

  ssize_t read_unit(uint8_t* buf, size_t cap, bool may_read_inner) {
    if (inner_ == nullptr) return -1;
    if (plain_len_ > plain_pos_) return serve(buf, cap);
    while (true) {
      // One inner read serves several chunks: the bytes past this unit wait
      // in the read-ahead buffer.
      if (ahead_pos_ == ahead_len_) {
        if (!may_read_inner) return 0;
        size_t room = ahead_.reserve(std::clamp(cap, kAheadFirst, kAheadCap));
        if (room == 0) return -1;
        ahead_pos_ = ahead_len_ = 0;
        ssize_t n = inner_->read(inner_.get(), ahead_.data(), room);
        if (n == 0) return 0;
        if (n < 0) return -1;
        ahead_len_ = static_cast<size_t>(n);
      }
      size_t used = 0;
      vmess::ResponseReader::Result r =
          reader_->feed(ahead_.data() + ahead_pos_, ahead_len_ - ahead_pos_, &used, buf, cap);
      ahead_pos_ += used;
      switch (r) {
        case vmess::ResponseReader::Result::more:
          break;
        case vmess::ResponseReader::Result::header:
          if (!connected_logged_) {
            connected_logged_ = true;
            vc_logf(1, "[VMess] connected (aead=%d)", 1);
          }
          break;
        case vmess::ResponseReader::Result::failed:
          return report(*reader_);
        case vmess::ResponseReader::Result::chunk: {
          size_t plain_len = reader_->plain_size();
          if (plain_len == 0) break;
          // A chunk that fitted opened straight into buf.
          if (reader_->plain() == buf) return static_cast<ssize_t>(plain_len);
          if (udp_request()) {
            // One chunk is one datagram; a longer one than the caller's buffer is cut.
            size_t n = plain_len < cap ? plain_len : cap;
            memcpy(buf, reader_->plain(), n);
            return static_cast<ssize_t>(n);
          }
          plain_len_ = plain_len;
          plain_pos_ = 0;
          return serve(buf, cap);
        }
      }
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }

  // The client finished sending: the body ends with an empty chunk after
  // every queued one (the request header first if nothing went yet), then
  // the end is passed to the layer below. Datagrams have no such chunk.
  void shutdown_write() {
    if (shut_ || inner_ == nullptr) return;
    shut_ = true;
    if (!header_sent_) {
      if (!send_header()) return;
      header_sent_ = true;
    }
    if (!udp_request() && !seal_chunk(nullptr, 0)) return;
    out_.end_after(inner_.get());
    vc_log(1, "[VMess] end of sending");
  }
  int start() { return write(nullptr, 0) < 0 ? -1 : 0; }

 private:
  bool udp_request() const { return target_.datagram != 0 && !mux_; }

  ssize_t fail(const char* what) { return layer_error("VMess", what, -1); }

  // The failure's log line; the stream is then failed.
  static ssize_t report(const vmess::ResponseReader& r) {
    using E = vmess::ResponseReader::Error;
    switch (r.error()) {
      case E::length_open: vc_log(4, "[VMess] AEAD response length decrypt failed"); break;
      case E::length_invalid: vc_logf(4, "[VMess] AEAD response header length invalid: %u", r.header_length()); break;
      case E::header_open: vc_log(4, "[VMess] AEAD response header decrypt failed"); break;
      case E::header_mismatch:
        vc_logf(4, "[VMess] AEAD response v mismatch: got=%d expect=%d", r.got_v(), r.expected_v());
        break;
      case E::chunk_length: vc_logf(4, "[VMess] error: %s", "invalid payload length"); break;
      case E::chunk_open: vc_logf(4, "[VMess] error: %s", "payload decrypt failed"); break;
      case E::none: break;
    }
    return -1;
  }

  ssize_t serve(uint8_t* buf, size_t cap) {
    return static_cast<ssize_t>(hand_out(reader_->plain(), plain_len_, plain_pos_, buf, cap));
  }

  bool seal_chunk(const uint8_t* bytes, size_t len) {
    std::vector<uint8_t>* v = out_.prepare(2 + len + 16);
    if (v == nullptr) {
      fail("output queue alloc failed");
      return false;
    }
    if (sealer_->seal(bytes, len, *v)) return true;
    if (sealer_->exhausted()) {
      if (!exhausted_logged_) {
        exhausted_logged_ = true;
        vc_log(3, "[VMess] chunk counter exhausted; ending the connection before nonces repeat");
      }
      return false;
    }
    fail("payload encrypt failed");
    return false;
  }

  bool send_header() {
    if (!logged_) {
      logged_ = true;
      vc_logf(2, "[VMess] handshake dest=%s:%d method=%s", target_text(target_), target_.port, security_);
    }
    uint64_t now = static_cast<uint64_t>(::time(nullptr));
    uint8_t resp_v = 0;
    if (RAND_bytes(req_key_, 16) != 1 || RAND_bytes(req_iv_, 16) != 1 || RAND_bytes(&resp_v, 1) != 1) return false;
    vmess::ResponseKeys keys = vmess::response_keys(req_key_, req_iv_, resp_v, chacha_);
    reader_.emplace(keys);
    OPENSSL_cleanse(&keys, sizeof keys);

    sealer_.emplace(chacha_, req_key_, req_iv_);

    uint8_t address[kMaxAddressBytes];
    size_t address_len = 0;
    if (!mux_) {
      address_len = encode_target(kVmessAddress, target_, address);
      if (address_len == 0) {
        fail("invalid destination");
        return false;
      }
    }
    vmess::RequestFields fields{};
    memcpy(fields.key, req_key_, 16);
    memcpy(fields.iv, req_iv_, 16);
    fields.v = resp_v;
    fields.chacha = chacha_;
    fields.command = mux_ ? 3 : (target_.datagram ? 2 : 1);
    fields.address = mux_ ? nullptr : address;
    fields.address_len = address_len;
    uint8_t h[vmess::kMaxRequestHeader];
    size_t i = vmess::build_request_header(fields, h);
    OPENSSL_cleanse(&fields, sizeof fields);
    std::vector<uint8_t> sealed;
    bool ok = i > 0 && vmess::seal_request_header(cmd_key_, h, i, now, sealed);
    OPENSSL_cleanse(h, sizeof h);
    if (!ok) return false;
    if (!out_.append(sealed.data(), sealed.size())) {
      vc_log(4, "[VMess] error: AEAD handshake queue failed");
      return false;
    }
    return true;
  }

  StreamPtr inner_;
  vc_target_t target_{};
  bool chacha_ = false;
  uint8_t id_[16];
  uint8_t cmd_key_[16];
  uint8_t req_key_[16]{}, req_iv_[16]{};
  std::optional<vmess::ChunkSealer> sealer_;
  bool exhausted_logged_ = false;
  bool header_sent_ = false;
  bool mux_ = false;
  bool shut_ = false;         // the client ended its sending
  std::optional<vmess::ResponseReader> reader_;
  size_t plain_len_ = 0, plain_pos_ = 0;
  char security_[32];
  bool logged_ = false;
  bool connected_logged_ = false;
  ReadBuffer ahead_;
  bool read_failed_ = false;
  size_t ahead_pos_ = 0, ahead_len_ = 0;
  OutQueue out_;
  std::atomic<size_t>* live_;  // counts this layer while it lives; may be null
};

}  // namespace

vc_stream_t* vmess::open(vc_stream_t* inner, const char* uuid, const char* security, std::atomic<size_t>* live) {
  if (inner == nullptr || uuid == nullptr) return nullptr;
  uint8_t id[16];
  if (!parse_user_id(uuid, id)) {
    vc_log(4, "[VMess] error: invalid UUID");
    return nullptr;
  }
  return new_layer<VmessLayer>(inner, id, security, live);
}

}  // namespace vc

extern "C" vc_stream_t* vc_vmess_new(vc_stream_t* inner, const char* uuid, const char* security) {
  return vc::vmess::open(inner, uuid, security, nullptr);
}

extern "C" void vc_vmess_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::VmessLayer>(layer, target);
}

extern "C" void vc_vmess_set_mux(vc_stream_t* layer) {
  if (layer == nullptr || !vc::VmessLayer::is(layer)) return;
  vc::VmessLayer::from(layer)->set_mux();
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_vmess(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts& parts) {
  return vmess::open(inner, o->uuid.c_str(), text_or_null(o->method), parts.vmess_live);
}

vc_stream_t* vmess_mux_carrier(const vc_outbound_t* o, vc_stream_t* inner, const ProtocolParts& parts) {
  vc_stream_t* carrier = vmess::open(inner, o->uuid.c_str(), text_or_null(o->method), parts.vmess_live);
  if (carrier != nullptr) vc_vmess_set_mux(carrier);
  return carrier;
}

}  // namespace

extern const ProtocolEntry kVmessEntry = {.kind = VC_OUT_VMESS, .names = {"vmess"},
                                          .tag = "VMESS",
                                          .wrap = &wrap_vmess,
                                          .set_target = &vc_vmess_set_target,
                                          .mux_carrier = &vmess_mux_carrier,
                                          .mux_kind = 1};

}  // namespace vc
