#include "transport/kcptun.h"

#include <openssl/rand.h>
#include <string.h>

#include <memory>
#include <new>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "transport/kcp.h"
#include "transport/kcptun_codec.h"

namespace vc {
namespace {

struct KcpDeleter {
  void operator()(vc_kcp_t* k) const { vc_kcp_release(k); }
};

constexpr uint32_t kStreamId = 1;
constexpr uint32_t kKeepaliveMs = 10000;
constexpr uint32_t kUpdateWindow = 2097152;
constexpr uint32_t kUpdateEvery = 1048575;
// The frame buffer holds one largest frame and a datagram's worth more; the
// data buffer holds what the reader has not taken. While either is full the
// engine stops taking data from KCP, and KCP's window holds the sender back.
constexpr size_t kFrameCap = kcptun::kSmuxHeader + 65535 + kcptun::kMaxKcpBytes;
constexpr size_t kDataCap = 256 * 1024;
// Datagrams taken from the socket per turn, so one tunnel cannot starve the rest.
constexpr int kReadBudget = 256;

class KcptunLayer final : public LayerBase<KcptunLayer> {
 public:
  KcptunLayer(StreamPtr inner, const AES_KEY& key, vc_kcp_t* kcp, int data_shards, int parity_shards,
              uint64_t (*now_ms)())
      : inner_(std::move(inner)), key_(key), kcp_(kcp), data_(data_shards), parity_(parity_shards),
        now_ms_(now_ms != nullptr ? now_ms : &monotonic_ms), created_(now_ms_()) {
    kcp_->user = this;
    vc_kcp_set_output(kcp_.get(), &KcptunLayer::output);
    frames_.resize(kFrameCap);
    data_buf_.resize(kDataCap);
    bind_optional();
  }
  ~KcptunLayer() {
    if (syn_sent_) {
      send_frame(kcptun::kFin, kStreamId, nullptr, 0);
      clock();
      vc_kcp_flush(kcp_.get());
    }
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (data_end_ == data_pos_) turn();
    if (data_end_ == data_pos_) return peer_fin_ || broken_ ? VC_IO_FAILED : 0;
    size_t n = hand_out(data_buf_.data(), data_end_, data_pos_, buf, cap);
    consumed_ += static_cast<uint32_t>(n);
    if (!update_sent_ || consumed_ - consumed_at_update_ > kUpdateEvery) {
      uint8_t upd[8];
      for (int i = 0; i < 4; ++i) upd[i] = static_cast<uint8_t>(consumed_ >> (8 * i));
      for (int i = 0; i < 4; ++i) upd[4 + i] = static_cast<uint8_t>(kUpdateWindow >> (8 * i));
      send_frame(kcptun::kUpd, kStreamId, upd, sizeof upd);
      update_sent_ = true;
      consumed_at_update_ = consumed_;
    }
    // Room came free: frames held back in KCP may follow.
    if (held_back_) parse_and_drain();
    return static_cast<ssize_t>(n);
  }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (broken_) return VC_IO_FAILED;
    if (bytes == nullptr && length > 0) return VC_IO_FAILED;
    clock();
    if (!syn_sent_) {
      if (!send_frame(kcptun::kSyn, kStreamId, nullptr, 0)) return VC_IO_FAILED;
      syn_sent_ = true;
      syn_at_ = now_ms_();
    }
    size_t done = 0;
    while (done < length && !window_full()) {
      size_t piece = length - done;
      if (piece > kcptun::kSmuxMaxPayload) piece = kcptun::kSmuxMaxPayload;
      if (!send_frame(kcptun::kPsh, kStreamId, bytes + done, piece)) return VC_IO_FAILED;
      done += piece;
    }
    vc_kcp_flush(kcp_.get());
    return static_cast<ssize_t>(done);
  }

  // Bytes still waiting to be sent or acknowledged.
  int flush() {
    if (broken_) return VC_IO_FAILED;
    clock();
    vc_kcp_flush(kcp_.get());
    return static_cast<int>(static_cast<uint32_t>(vc_kcp_waitsnd(kcp_.get())) * kcp_->mss);
  }

  void tick() { turn(); }
  void poll() { turn(); }

 private:
  static int output(const char* d, int n, vc_kcp_t*, void* user) {
    auto* self = static_cast<KcptunLayer*>(user);
    if (n <= 0 || static_cast<size_t>(n) > kcptun::kMaxKcpBytes) return 0;
    uint8_t nonce[16];
    RAND_bytes(nonce, sizeof nonce);
    uint8_t packet[kcptun::kHeaderSize + kcptun::kMaxKcpBytes];
    uint32_t id = kcptun::fec_id(self->fec_counter_++, self->data_, self->parity_);
    size_t size = kcptun::seal(self->key_, nonce, id, reinterpret_cast<const uint8_t*>(d), static_cast<size_t>(n), packet);
    // A datagram the socket does not take is lost like one on the wire: KCP
    // retransmits it.
    if (size > 0) self->inner_->write(self->inner_.get(), packet, size);
    return 0;
  }

  bool window_full() const {
    return static_cast<uint32_t>(vc_kcp_waitsnd(kcp_.get())) > 2 * kcp_->snd_wnd;
  }

  uint32_t clock() {
    uint32_t t = static_cast<uint32_t>(now_ms_() - created_);
    kcp_->current = t;
    return t;
  }

  bool send_frame(uint8_t command, uint32_t sid, const uint8_t* payload, size_t n) {
    uint8_t header[kcptun::kSmuxHeader];
    kcptun::smux_header(command, static_cast<uint16_t>(n), sid, header);
    if (vc_kcp_send(kcp_.get(), reinterpret_cast<const char*>(header), sizeof header) < 0) return false;
    if (n > 0 && vc_kcp_send(kcp_.get(), reinterpret_cast<const char*>(payload), static_cast<int>(n)) != static_cast<int>(n))
      return false;
    return true;
  }

  // Takes what arrived, runs the KCP clock and moves data up to the reader.
  void turn() {
    if (broken_) return;
    uint8_t datagram[kcptun::kHeaderSize + kcptun::kMaxKcpBytes];
    for (int i = 0; i < kReadBudget; ++i) {
      ssize_t n = inner_->read(inner_.get(), datagram, sizeof datagram);
      if (n <= 0) break;
      const uint8_t* kcp = nullptr;
      size_t kcp_len = 0;
      // Packets that fail the checks (another key, parity shards) are dropped silently.
      if (!kcptun::open(key_, datagram, static_cast<size_t>(n), &kcp, &kcp_len)) continue;
      if (vc_kcp_input(kcp_.get(), reinterpret_cast<const char*>(kcp), static_cast<long>(kcp_len)) == -1 &&
          kcp_->ended) {
        vc_log(4, "[KCPTUN] error: conversation ended (acknowledgements overflowed)");
        broken_ = true;
        return;
      }
    }
    uint32_t t = clock();
    vc_kcp_update(kcp_.get(), t);
    parse_and_drain();
    if (syn_sent_ && !replied_ && !broken_ && now_ms_() - syn_at_ >= kcptun::kFirstReplyMs) {
      vc_logf(4,
              "[KCPTUN] error: no smux frame from the server in %llu s: a server that compresses or speaks smux v1 "
              "drops this client's sessions; start kcptun-server with --nocomp --smuxver 2 (and check key and crypt)",
              static_cast<unsigned long long>(kcptun::kFirstReplyMs / 1000));
      broken_ = true;
      return;
    }
    if (t - last_keepalive_ >= kKeepaliveMs) {
      send_frame(kcptun::kNop, 0, nullptr, 0);
      vc_kcp_flush(kcp_.get());
      last_keepalive_ = t;
    }
  }

  void parse_and_drain() {
    held_back_ = false;
    for (;;) {
      if (!parse_frames()) return;
      int size = vc_kcp_peeksize(kcp_.get());
      if (size < 0) return;
      if (kFrameCap - frames_used_ < static_cast<size_t>(size)) {
        held_back_ = true;
        return;
      }
      int n = vc_kcp_recv(kcp_.get(), reinterpret_cast<char*>(frames_.data() + frames_used_),
                          static_cast<int>(kFrameCap - frames_used_));
      if (n <= 0) return;
      frames_used_ += static_cast<size_t>(n);
    }
  }

  // Moves whole frames' payload to the data buffer; false when broken.
  bool parse_frames() {
    size_t at = 0;
    for (;;) {
      kcptun::SmuxFrame f{};
      long used = kcptun::smux_read(frames_.data() + at, frames_used_ - at, f);
      if (used == kcptun::kSmuxBadVersion) {
        if (replied_) {
          vc_log(4, "[KCPTUN] error: bad smux frame version");
        } else if (frames_[at] == 1) {
          vc_log(4, "[KCPTUN] error: the server's first reply is smux v1; this client speaks smux v2 only: start "
                    "kcptun-server with --smuxver 2 (and --nocomp)");
        } else {
          vc_logf(4, "[KCPTUN] error: the server's first reply is not an smux v2 frame (first byte 0x%02x); it may "
                     "compress: start kcptun-server with --nocomp --smuxver 2",
                  frames_[at]);
        }
        broken_ = true;
        return false;
      }
      if (used == kcptun::kSmuxIncomplete) break;
      replied_ = true;
      if (f.command == kcptun::kPsh && f.length > 0) {
        if (kDataCap - data_end_ < f.length && data_pos_ > 0) {
          memmove(data_buf_.data(), data_buf_.data() + data_pos_, data_end_ - data_pos_);
          data_end_ -= data_pos_;
          data_pos_ = 0;
        }
        if (kDataCap - data_end_ < f.length) {
          held_back_ = true;
          break;
        }
        memcpy(data_buf_.data() + data_end_, f.payload, f.length);
        data_end_ += f.length;
      } else if (f.command == kcptun::kFin) {
        peer_fin_ = true;
      }
      at += static_cast<size_t>(used);
    }
    if (at > 0) {
      memmove(frames_.data(), frames_.data() + at, frames_used_ - at);
      frames_used_ -= at;
    }
    return !held_back_;
  }

  StreamPtr inner_;
  AES_KEY key_;
  std::unique_ptr<vc_kcp_t, KcpDeleter> kcp_;
  int data_, parity_;
  uint64_t fec_counter_ = 0;
  uint64_t (*now_ms_)();
  uint64_t created_;
  uint32_t last_keepalive_ = 0;
  bool syn_sent_ = false, peer_fin_ = false, broken_ = false, held_back_ = false, replied_ = false;
  uint64_t syn_at_ = 0;
  std::vector<uint8_t> frames_;
  size_t frames_used_ = 0;
  std::vector<uint8_t> data_buf_;
  size_t data_pos_ = 0, data_end_ = 0;
  uint32_t consumed_ = 0, consumed_at_update_ = 0;
  bool update_sent_ = false;
};

}  // namespace

namespace kcptun {

bool server_options_supported(int nocomp, int smuxver) {
  if (smuxver != 0 && smuxver != 2) {
    vc_logf(4, "[KCPTUN] error: smuxver %d in the plugin options: this client speaks smux v2 only; start "
               "kcptun-server with --smuxver 2 --nocomp and set smuxver=2;nocomp",
            smuxver);
    return false;
  }
  if (nocomp == 0) {
    vc_log(4, "[KCPTUN] error: the plugin options lack nocomp: this client does not compress, and kcptun-server "
              "compresses unless told not to; start it with --nocomp --smuxver 2 and add nocomp to the plugin options");
    return false;
  }
  return true;
}

bool crypt_supported(const char* crypt) {
  if (crypt == nullptr || crypt[0] == '\0' || strcmp(crypt, "aes") == 0) return true;
  vc_logf(4, "[KCPTUN] error: crypt method '%s' is not supported (only aes)", crypt);
  return false;
}
}  // namespace kcptun
}  // namespace vc

using namespace vc;

extern "C" vc_stream_t* vc_kcptun_new(vc_stream_t* datagrams, const vc_kcptun_settings_t* s) {
  if (datagrams == nullptr || s == nullptr || !kcptun::crypt_supported(s->crypt)) return nullptr;
  AES_KEY key;
  if (!kcptun::derive_key(s->key, key)) return nullptr;
  uint32_t conv = 0;
  RAND_bytes(reinterpret_cast<uint8_t*>(&conv), sizeof conv);
  vc_kcp_t* kcp = vc_kcp_create(conv, nullptr);
  if (kcp == nullptr) return nullptr;
  const char* mode = s->mode != nullptr && s->mode[0] != '\0' ? s->mode : "fast2";
  kcptun::Mode m = kcptun::mode_for(mode);
  vc_kcp_nodelay(kcp, m.nodelay, m.interval, m.resend, m.nocwnd);
  vc_kcp_wndsize(kcp, s->sndwnd < 1 ? 1024 : s->sndwnd, s->rcvwnd < 1 ? 1024 : s->rcvwnd);
  kcp->stream = 1;
  vc_kcp_set_mtu(kcp, kcptun::kcp_mtu(s->mtu));
  int data = s->datashard < 1 ? 10 : s->datashard;
  int parity = s->parityshard < 0 ? 3 : s->parityshard;
  vc_stream_t* layer = new_layer<KcptunLayer>(datagrams, key, kcp, data, parity, s->now_ms);
  if (layer == nullptr) {
    vc_kcp_release(kcp);
    return nullptr;
  }
  vc_kcp_update(kcp, 0);
  vc_logf(2, "[KCPTUN] new session conv=%u mode=%s mtu=%d wnd=%d/%d fec=%d/%d", conv, mode,
          kcptun::clamped_mtu(s->mtu), s->sndwnd, s->rcvwnd, data, parity);
  return layer;
}
