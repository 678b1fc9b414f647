#include "transport/mkcp.h"

#include <openssl/rand.h>
#include <string.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/held_bytes.h"
#include "common/log.h"
#include "transport/mkcp_codec.h"

namespace vc {
namespace {


constexpr uint32_t kRingSize = 8192;
constexpr uint32_t kReceiveWindow = 3883;
constexpr uint32_t kSendLimit = 466;
constexpr size_t kQueueLimit = 1553;
constexpr size_t kAssembledCap = 65536;
constexpr uint32_t kPingMs = 3000;
constexpr uint64_t kSilenceMs = 10000;
constexpr int kReadBudget = 256;

int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

struct Outgoing {
  uint32_t number = 0, timeout = 0, last_sent = 0, transmissions = 0;
  std::vector<uint8_t> payload;
};
struct Slot {
  bool used = false;
  uint32_t number = 0;
  std::vector<uint8_t> payload;
};
struct PendingAck {
  uint32_t number, timestamp, next_send;
};

class MkcpLayer final : public LayerBase<MkcpLayer> {
 public:
  MkcpLayer(StreamPtr inner, int header, const char* seed, uint16_t conv, uint64_t (*now_ms)())
      : inner_(std::move(inner)), header_(header), seal_(seed), conv_(conv),
        now_ms_(now_ms != nullptr ? now_ms : &monotonic_ms), created_(now_ms_()),
        last_activity_(created_) {
    ring_.resize(kRingSize);
    assembled_.resize(kAssembledCap);
    bind_optional();
  }
  ~MkcpLayer() {
    if (state_ == 0) {
      state_ = 1;
      uint8_t seg[16];
      send_segment(seg, mkcp::encode_command(seg, conv_, mkcp::kTerminate, mkcp::kOptionClosing, send_una_,
                                             receive_next_, rto_));
    }
  }

  ssize_t read(uint8_t* buf, size_t cap) {
    if (pos_ == end_) {
      if (!receive()) return VC_IO_FAILED;
      run_sender();
      warn_if_silent();
      deliver();
    }
    if (pos_ == end_) return state_ == 1 ? VC_IO_FAILED : 0;
    return static_cast<ssize_t>(hand_out(assembled_.data(), end_, pos_, buf, cap));
  }

  ssize_t write(const uint8_t* bytes, size_t length) {
    if (state_ == 1 || (bytes == nullptr && length > 0)) return VC_IO_FAILED;
    size_t done = 0;
    // A full queue takes nothing more: the owner keeps the bytes and retries.
    while (done < length && queue_.size() <= kQueueLimit) {
      size_t piece = std::min(length - done, mkcp::kMaxPayload);
      Outgoing o;
      o.number = next_number_++;
      o.payload.assign(bytes + done, bytes + done + piece);
      queue_.push_back(std::move(o));
      done += piece;
    }
    last_activity_ = now_ms_();
    timeout_logged_ = false;
    run_sender();
    return static_cast<ssize_t>(done);
  }

  // Bytes queued and not yet acknowledged.
  int flush() {
    if (state_ == 1) return 0;
    run_sender();
    return static_cast<int>(queue_.size() * mkcp::kMaxPayload);
  }

  // Regular turns: acknowledgements, retransmissions and pings go out even
  // when neither side has anything new.
  void tick() {
    if (state_ == 1) return;
    receive();
    run_sender();
  }
  void poll() { tick(); }

 private:
  uint32_t session_time() const { return static_cast<uint32_t>(now_ms_() - created_); }

  void send_segment(const uint8_t* segment, size_t n) {
    uint8_t datagram[mkcp::kMaxDatagram + mkcp::kAeadOverhead];
    size_t h = mkcp::header_size(header_);
    if (h + seal_.overhead() + n > mkcp::kMaxDatagram) return;
    mkcp::write_header(header_, datagram);
    size_t sealed = seal_.seal(segment, n, datagram + h);
    if (sealed == 0) return;
    inner_->write(inner_.get(), datagram, h + sealed);  // a refused datagram is lost like one on the wire
  }

  // False on a socket error.
  bool receive() {
    uint8_t datagram[mkcp::kMaxDatagram + mkcp::kAeadOverhead];
    uint8_t plain[mkcp::kMaxDatagram + mkcp::kAeadOverhead];
    size_t h = mkcp::header_size(header_);
    for (int i = 0; i < kReadBudget; ++i) {
      ssize_t n = inner_->read(inner_.get(), datagram, sizeof datagram);
      if (n < 0) return false;
      if (n == 0) break;
      if (static_cast<size_t>(n) <= h) continue;
      long len = seal_.open(datagram + h, static_cast<size_t>(n) - h, plain);
      if (len < 0) continue;
      take(plain, static_cast<size_t>(len));
      last_activity_ = now_ms_();
      timeout_logged_ = false;
    }
    return true;
  }

  void drop_acks_below(uint32_t sending_next) {
    acks_.erase(std::remove_if(acks_.begin(), acks_.end(),
                               [&](const PendingAck& a) { return diff(a.number, sending_next) < 0; }),
                acks_.end());
  }
  void drop_queue_below(uint32_t receiving_next) {
    while (!queue_.empty() && diff(queue_.front().number, receiving_next) < 0) queue_.pop_front();
    send_una_ = queue_.empty() ? next_number_ : queue_.front().number;
  }

  void take(const uint8_t* p, size_t n) {
    uint32_t now = session_time();
    while (n >= 4) {
      mkcp::Segment s;
      size_t used = mkcp::parse(p, n, s);
      if (used == 0 || s.conv != conv_) return;
      p += used;
      n -= used;
      switch (s.command) {
        case mkcp::kData: {
          uint32_t number = s.b;
          if (static_cast<uint32_t>(number - receive_next_) >= kReceiveWindow) break;
          drop_acks_below(s.c);
          bool listed = false;
          for (const auto& a : acks_) listed = listed || a.number == number;
          if (!listed) acks_.push_back({number, s.a, 0});
          Slot& slot = ring_[number % kRingSize];
          if (!(slot.used && slot.number == number)) {
            slot.used = true;
            slot.number = number;
            slot.payload.assign(s.payload, s.payload + s.length);
          }
          break;
        }
        case mkcp::kAck: {
          if (diff(s.a, peer_window_end_) > 0) peer_window_end_ = s.a;
          drop_queue_below(s.b);
          uint32_t highest = 0;
          bool any = false;
          for (size_t i = 0; i < s.count; ++i) {
            uint32_t number = mkcp::ack_number(s, i);
            if (!any || diff(number, highest) > 0) highest = number;
            any = true;
          }
          bool highest_removed = false;
          for (size_t i = 0; i < s.count; ++i) {
            uint32_t number = mkcp::ack_number(s, i);
            for (auto it = queue_.begin(); it != queue_.end(); ++it) {
              if (it->number != number) continue;
              queue_.erase(it);
              if (number == highest) highest_removed = true;
              break;
            }
          }
          send_una_ = queue_.empty() ? next_number_ : queue_.front().number;
          if (highest_removed) {
            uint32_t cut = rto_ / 3;
            for (auto& o : queue_) {
              if (diff(o.number, highest) >= 0) break;
              if (o.transmissions > 0 && diff(o.timeout, now) > 0 && o.timeout > cut) o.timeout -= cut;
            }
            if (diff(now, s.c) >= 0 && now - s.c <= 9999) rtt_sample(now - s.c);
          }
          break;
        }
        case mkcp::kTerminate:
          state_ = 1;
          [[fallthrough]];
        case mkcp::kPing:
          drop_queue_below(s.b);
          drop_acks_below(s.a);
          break;
        default:
          return;
      }
    }
  }

  void rtt_sample(uint32_t r) {
    if (srtt_ == 0) {
      srtt_ = r;
      rttvar_ = r / 2;
    } else {
      uint32_t delta = r > srtt_ ? r - srtt_ : srtt_ - r;
      rttvar_ = (delta + 3 * rttvar_) / 4;
      srtt_ = std::max((r + 7 * srtt_) / 8, kMinRtt);
    }
    uint32_t x = srtt_ + (4 * rttvar_ > kMinRtt ? 4 * rttvar_ : rttvar_);
    if (x > 10000) x = 10000;
    rto_ = x + x / 4;
  }

  void run_sender() {
    if (state_ == 1) return;
    uint32_t now = session_time();
    uint8_t seg[mkcp::kMaxDatagram];
    // Acknowledgements due now, up to 128 numbers per segment.
    uint32_t numbers[128];
    uint8_t count = 0;
    uint32_t latest = 0;
    auto send_acks = [&] {
      if (count == 0) return;
      send_segment(seg, mkcp::encode_ack(seg, conv_, 0, receive_next_ + kReceiveWindow, receive_next_, latest,
                                         numbers, count));
      count = 0;
      latest = 0;
    };
    uint32_t wait = std::max(rto_ / 2, 20u);
    for (auto& a : acks_) {
      if (diff(a.next_send, now) > 0) continue;
      a.next_send = now + wait;
      numbers[count++] = a.number;
      if (diff(a.timestamp, latest) > 0 || count == 1) latest = a.timestamp;
      if (count == 128) send_acks();
    }
    send_acks();
    // Data: new segments at once, due ones again, up to the window.
    uint32_t window = peer_window_end_ - send_una_;
    if (diff(peer_window_end_, send_una_) < 0) window = 0;
    uint32_t n = std::min(kSendLimit, window);
    uint32_t sent = 0;
    for (auto& o : queue_) {
      if (sent >= n) break;
      if (o.transmissions > 0 && diff(o.timeout, now) > 0) continue;
      if (diff(o.number, peer_window_end_) >= 0) break;
      o.timeout = now + rto_;
      o.last_sent = now;
      ++o.transmissions;
      send_segment(seg, mkcp::encode_data(seg, conv_, 0, now, o.number, send_una_, o.payload.data(),
                                          static_cast<uint16_t>(o.payload.size())));
      ++sent;
    }
    if (now - last_ping_ >= kPingMs) {
      send_segment(seg, mkcp::encode_command(seg, conv_, mkcp::kPing, 0, send_una_, receive_next_, rto_));
      last_ping_ = now;
    }
  }

  void warn_if_silent() {
    if (timeout_logged_ || queue_.empty() || now_ms_() - last_activity_ <= kSilenceMs) return;
    vc_logf(3, "[KCP] timeout (in-flight=%u)", static_cast<unsigned>(queue_.size()));
    timeout_logged_ = true;
  }

  void deliver() {
    if (pos_ > 0 && pos_ == end_) pos_ = end_ = 0;
    for (;;) {
      Slot& slot = ring_[receive_next_ % kRingSize];
      if (!slot.used || slot.number != receive_next_) return;
      if (end_ + slot.payload.size() > kAssembledCap) {
        if (pos_ == 0) return;
        memmove(assembled_.data(), assembled_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (end_ + slot.payload.size() > kAssembledCap) return;
      }
      if (!slot.payload.empty()) memcpy(assembled_.data() + end_, slot.payload.data(), slot.payload.size());
      end_ += slot.payload.size();
      slot.used = false;
      slot.payload.clear();
      slot.payload.shrink_to_fit();
      ++receive_next_;
    }
  }

  static constexpr uint32_t kMinRtt = 50;

  StreamPtr inner_;
  int header_;
  mkcp::Seal seal_;
  uint16_t conv_;
  int state_ = 0;
  uint64_t (*now_ms_)();
  uint64_t created_;
  uint32_t last_ping_ = 0;
  uint32_t srtt_ = 0, rttvar_ = 0, rto_ = 100;
  uint32_t receive_next_ = 0, send_una_ = 0, peer_window_end_ = 32;
  std::deque<Outgoing> queue_;
  uint32_t next_number_ = 0;
  std::vector<Slot> ring_;
  std::vector<PendingAck> acks_;
  std::vector<uint8_t> assembled_;
  size_t pos_ = 0, end_ = 0;
  uint64_t last_activity_;
  bool timeout_logged_ = false;
};

}  // namespace

}  // namespace vc

using namespace vc;

extern "C" vc_stream_t* vc_mkcp_new(vc_stream_t* datagrams, const char* header, const char* seed, uint16_t conv,
                                    uint64_t (*now_ms)(void)) {
  if (datagrams == nullptr) return nullptr;
  while (conv == 0) RAND_bytes(reinterpret_cast<uint8_t*>(&conv), sizeof conv);
  int type = mkcp::header_type(header);
  vc_stream_t* layer = new_layer<MkcpLayer>(datagrams, type, seed, conv, now_ms);
  if (layer != nullptr)
    vc_logf(2, "[KCP] new mKCP session conv=%u header=%d security=%s", conv, type, seed != nullptr ? "aead" : "simple");
  return layer;
}
