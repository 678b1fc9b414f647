#include "protocol/mieru.h"

#include <openssl/mem.h>
#include <openssl/rand.h>
#include <sodium.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "common/socks5_reply.h"
#include "stream/out_queue.h"
#include "common/target_codec.h"
#include "protocol/mieru_codec.h"
#include "vindlecore/vindlecore.h"
#include "protocol/protocol_registry.h"

namespace vc::mieru {
namespace {

uint64_t wall_clock() { return static_cast<uint64_t>(::time(nullptr)); }

class MieruLayer final : public LayerBase<MieruLayer> {
 public:
  MieruLayer(StreamPtr& inner, const char* user, const char* password, uint64_t (*clock)()) : clock_(clock) {
    // Both only feed the key derivation, whole at any length.
    if (user != nullptr) user_ = user;
    if (password != nullptr) password_ = password;
    make_target("0.0.0.0", 0, false, target_);
    inner_ = std::move(inner);
    bind_optional();
  }
  ~MieruLayer() {
    out_.wipe();
    OPENSSL_cleanse(password_.data(), password_.size());
    OPENSSL_cleanse(key_, sizeof key_);
  }

  void set_target(const vc_target_t& t) { target_ = t; }

  ssize_t write(const uint8_t* bytes, size_t len) {
    int room = out_.admit(inner_.get());
    if (room <= 0) return room;
    std::vector<uint8_t>* q = out_.prepare(len + (len / kMaxPayload + 2) * (kSealedMetadata + kTag) + 400);
    if (q == nullptr) return VC_IO_NO_MEMORY;
    const char* why = "";
    if (!writer_.started()) {
      vc_logf(2, "[MIERU] connecting dest=%s:%d", target_text(target_), target_.port);
      if (sodium_init() < 0) return fail("sodium init failed");
      if (!derive_key(user_.c_str(), password_.c_str(), clock_(), key_)) return fail("key derivation failed");
      while (session_id_ == 0) RAND_bytes(reinterpret_cast<uint8_t*>(&session_id_), sizeof session_id_);
      uint8_t req[3 + kMaxAddressBytes];
      req[0] = 5;
      req[1] = target_.datagram ? 3 : 1;
      req[2] = 0;
      size_t an = encode_target(kSocksAddress, target_, req + 3);
      if (an == 0) return fail("invalid destination");
      reader_.emplace(key_);
      writer_.begin(key_, *q);
      if (!writer_.segment(fields(kOpenSession), req, 3 + an, *q, &why)) return fail(why);
    }
    for (size_t at = 0; at < len; at += kMaxPayload) {
      size_t n = std::min(kMaxPayload, len - at);
      if (!writer_.segment(fields(kData), bytes + at, n, *q, &why)) return fail(why);
    }
    int p = out_.push(inner_.get());
    if (p < 0) return p == VC_IO_WRITE_CLOSED ? VC_IO_WRITE_CLOSED : VC_IO_FAILED;
    return static_cast<ssize_t>(len);
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    while (true) {
      if (plain_pos_ < plain_.size()) return static_cast<ssize_t>(hand_out(plain_, plain_pos_, buf, cap));
      if (!reader_) return 0;  // nothing asked yet
      uint8_t type = 0;
      Reader::Result r = reader_->next(&type, segment_);
      if (r == Reader::Result::error) return fail(reader_->error());
      if (r == Reader::Result::segment) {
        if (!segment_.empty()) {
          ++segments_received_;
          if (!take(segment_)) return VC_IO_FAILED;
        }
        continue;
      }
      ssize_t n = reader_->fill_from<8192>(inner_.get());
      if (n <= 0) return n == 0 ? 0 : VC_IO_FAILED;
    }
  }

  int flush() { return out_.flush_into(inner_.get()); }
  void poll() { out_.poll_into(inner_.get()); }

 private:
  ssize_t fail(const char* what) { return layer_error("MIERU", what, VC_IO_FAILED); }

  SegmentFields fields(uint8_t type) {
    SegmentFields f;
    f.type = type;
    f.minutes = static_cast<uint32_t>(clock_() / 60);
    f.session_id = session_id_;
    f.seq = send_seq_++;
    f.ack = segments_received_;
    return f;
  }

  // Payload of the server: the SOCKS5 reply first, then data for the caller.
  bool take(const std::vector<uint8_t>& p) {
    size_t at = 0;
    while (!reply_done_) {
      const socks5::Reply reply = socks5::read_reply(reply_.data(), reply_.size());
      if (reply.status == socks5::ReplyStatus::kNeedMore) {
        if (at == p.size()) break;
        // Only the bytes the reply still needs: what follows it is data.
        size_t take = std::min(reply.size - reply_.size(), p.size() - at);
        reply_.insert(reply_.end(), p.begin() + static_cast<std::ptrdiff_t>(at),
                      p.begin() + static_cast<std::ptrdiff_t>(at + take));
        at += take;
        continue;
      }
      if (reply.status == socks5::ReplyStatus::kBadVersion) return fail("bad socks reply"), false;
      if (reply.status == socks5::ReplyStatus::kBadAddress) return fail("bad socks atyp"), false;
      if (reply.status == socks5::ReplyStatus::kRefused) {
        vc_logf(4, "[MIERU] socks reply rep=%d", reply.code);
        return false;
      }
      reply_done_ = true;
    }
    if (plain_.size() + (p.size() - at) > kReadAhead) return fail("plain buffer overflow"), false;
    plain_.insert(plain_.end(), p.begin() + static_cast<std::ptrdiff_t>(at), p.end());
    return true;
  }

  StreamPtr inner_;
  uint64_t (*clock_)();
  std::string user_;
  std::string password_;
  vc_target_t target_{};
  uint8_t key_[kKeySize] = {};
  uint32_t session_id_ = 0;
  uint32_t send_seq_ = 0;
  uint32_t segments_received_ = 0;
  Writer writer_;
  std::optional<Reader> reader_;
  std::vector<uint8_t> segment_;
  std::vector<uint8_t> reply_;
  bool reply_done_ = false;
  std::vector<uint8_t> plain_;
  size_t plain_pos_ = 0;
  OutQueue out_;
};

}  // namespace

vc_stream_t* new_layer(vc_stream_t* inner, const char* user, const char* password, uint64_t (*clock)()) {
  if (inner == nullptr || password == nullptr || clock == nullptr) return nullptr;
  return vc::new_layer<MieruLayer>(inner, user, password, clock);
}

}  // namespace vc::mieru

extern "C" vc_stream_t* vc_mieru_new(vc_stream_t* inner, const char* user, const char* password) {
  return vc::mieru::new_layer(inner, user, password, &vc::mieru::wall_clock);
}

extern "C" void vc_mieru_set_target(vc_stream_t* layer, const vc_target_t* target) {
  vc::set_layer_target<vc::mieru::MieruLayer>(layer, target);
}

// Its entry in the protocol registry.
namespace vc {
namespace {

vc_stream_t* wrap_mieru(const vc_outbound_t* o, const vc_target_t*, vc_stream_t* inner, const ProtocolParts&) {
  return vc_mieru_new(inner, !o->username.empty() ? o->username.c_str() : o->uuid.c_str(), outbound_secret(o));
}

}  // namespace

extern const ProtocolEntry kMieruEntry = {
    .names = {"mieru"}, .tag = "MIERU", .wrap = &wrap_mieru, .set_target = &vc_mieru_set_target};

}  // namespace vc
