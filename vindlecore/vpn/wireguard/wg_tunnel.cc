// The data half of a tunnel: sessions, data messages, the replay window,
// the queue of packets waiting for a session, the timers and statistics.
#include "vpn/wireguard/wg_tunnel.h"

#include <string.h>

#include "common/byte_order.h"
#include "common/log.h"

namespace vc::wg {
namespace {

constexpr uint64_t kSecond = 1000000000ull;
constexpr uint64_t kRekeyAfterTime = 120 * kSecond;
constexpr uint64_t kRejectAfterTime = 180 * kSecond;
constexpr uint64_t kRekeyAttemptTime = 90 * kSecond;
constexpr uint64_t kRekeyTimeout = 5 * kSecond;
constexpr uint64_t kKeepaliveTimeout = 10 * kSecond;
constexpr uint64_t kCookieLifetime = 120 * kSecond;

bool bit(const uint64_t* bits, uint64_t c) {
  uint64_t i = c % kReplayWindow;
  return (bits[i / 64] >> (i % 64)) & 1;
}
void set_bit(uint64_t* bits, uint64_t c) {
  uint64_t i = c % kReplayWindow;
  bits[i / 64] |= uint64_t{1} << (i % 64);
}
void clear_bit(uint64_t* bits, uint64_t c) {
  uint64_t i = c % kReplayWindow;
  bits[i / 64] &= ~(uint64_t{1} << (i % 64));
}

}  // namespace

// ---------------------------------------------------------------------------
// Replay window

uint32_t ReplayWindow::precheck(uint64_t c) const {
  if (c >= next) return 0;
  if (c + kReplayWindow < next) return kCounterRejected;
  if (bit(bits, c)) return kCounterRepeated;
  return 0;
}

uint32_t ReplayWindow::update(uint64_t c) {
  if (c + kReplayWindow < next) return kCounterRejected;
  if (c == next) {
    set_bit(bits, c);
    next = c + 1;
  } else if (c < next) {
    if (bit(bits, c)) return kCounterRejected;
    set_bit(bits, c);
  } else {
    if (c - next >= kReplayWindow) {
      memset(bits, 0, sizeof bits);
    } else {
      uint64_t i = next;
      while (i < c && i % 64 != 0) clear_bit(bits, i++);
      while (i + 64 <= c) {
        bits[(i % kReplayWindow) / 64] = 0;
        i += 64;
      }
      while (i < c) clear_bit(bits, i++);
    }
    set_bit(bits, c);
    next = c + 1;
  }
  ++accepted;
  return 0;
}

// ---------------------------------------------------------------------------
// Timer stamps

void Tunnel::stamp_received() {
  timers_.packet_received = timers_.now;
  timers_.owes_keepalive = true;
  timers_.awaits_reply = false;
}

void Tunnel::stamp_sent() {
  timers_.packet_sent = timers_.now;
  timers_.awaits_reply = true;
  timers_.owes_keepalive = false;
}

void Tunnel::reset_timers() {
  uint64_t now = mono();
  timers_.now = timers_.session_established = timers_.handshake_started = timers_.packet_received =
      timers_.packet_sent = timers_.data_received = timers_.data_sent = timers_.cookie_received =
          timers_.persistent_keepalive_sent = now;
  timers_.owes_keepalive = false;
  timers_.awaits_reply = false;
}

void Tunnel::expire() {
  state_.clear();
  previous_.clear();
  state_.phase = Phase::kExpired;
  previous_.phase = Phase::kExpired;
  for (auto& s : sessions_) s.reset();
  queue_.clear();
  reset_timers();
}

// ---------------------------------------------------------------------------
// Data

size_t Tunnel::seal(Session& s, const uint8_t* packet, size_t n, uint8_t* dst, size_t cap) {
  if (cap < n + kDataOverhead) fatal("data message buffer too small");
  uint64_t counter = s.sending_counter.fetch_add(1);
  size_t padded = n;
  if (s.sending.aes()) {
    size_t rounded = (n + 15) / 16 * 16;
    size_t room = cap - kDataOverhead;
    padded = std::max(n, std::min(rounded, room));
  }
  store_le32(dst, 4);
  store_le32(dst + 4, s.sending_index);
  store_le64(dst + 8, counter);
  if (n > 0) memmove(dst + kDataHeaderLen, packet, n);
  if (padded > n) memset(dst + kDataHeaderLen + n, 0, padded - n);
  if (!s.sending.seal(dst + kDataHeaderLen, padded, counter)) fatal("seal failed");
  return kDataOverhead + padded;
}

void Tunnel::queue_packet(const uint8_t* p, size_t n, bool front) {
  if (queue_.size() >= kMaxQueued) return;
  std::vector<uint8_t> copy(p, p + n);
  if (front) queue_.push_front(std::move(copy));
  else queue_.push_back(std::move(copy));
}

Result Tunnel::encapsulate(const uint8_t* packet, size_t n, uint8_t* dst, size_t cap) {
  if (Session* s = sessions_[current_ % 8].get()) {
    size_t len = seal(*s, packet, n, dst, cap);
    stamp_sent();
    if (n > 0) timers_.data_sent = timers_.now;
    tx_bytes_ += n;
    return Result{kOpSend, len};
  }
  queue_packet(packet, n, false);
  return format_handshake_initiation(dst, cap, false);
}

void Tunnel::promote(uint32_t index) {
  if (index == current_) return;
  Session* cur = sessions_[current_ % 8].get();
  if (cur == nullptr || timers_.session[index % 8] >= timers_.session[current_ % 8]) {
    current_ = index;
    log_event(1, "New session session=%u", index);
  }
}

Result Tunnel::handle_data(const uint8_t* m, size_t n, uint8_t* dst, size_t cap) {
  uint32_t receiver = load_le32(m + 4);
  Session* s = sessions_[receiver % 8].get();
  if (s == nullptr) {
    log_event(0, "No current session available remote_idx=%u", receiver);
    return error(kNoSession);
  }
  size_t sealed = n - kDataHeaderLen;
  if (cap < sealed) fatal("data open buffer too small");
  if (receiver != s->receiving_index) return error(kIndexMismatch);
  uint64_t counter = load_le64(m + 8);
  {
    std::lock_guard<std::mutex> lock(s->window_lock);
    if (uint32_t e = s->window.precheck(counter)) return error(e);
  }
  if (dst != m + kDataHeaderLen) memmove(dst, m + kDataHeaderLen, sealed);
  if (!s->receiving.open(dst, sealed, counter)) return error(kDecryptFailed);
  {
    std::lock_guard<std::mutex> lock(s->window_lock);
    if (uint32_t e = s->window.update(counter)) return error(e);
  }
  promote(receiver);
  stamp_received();
  size_t plain = sealed - kTagLen;
  if (plain == 0) return Result{};
  size_t total = 0;
  uint32_t op = 0;
  if ((dst[0] >> 4) == 4 && plain >= 20) {
    total = static_cast<size_t>(dst[2]) << 8 | dst[3];
    op = kOpInnerV4;
  } else if ((dst[0] >> 4) == 6 && plain >= 40) {
    total = (static_cast<size_t>(dst[4]) << 8 | dst[5]) + 40;
    op = kOpInnerV6;
  } else {
    return error(kMalformed);
  }
  if (total > plain) return error(kMalformed);
  timers_.data_received = timers_.now;
  rx_bytes_ += total;
  return Result{op, total};
}

Result Tunnel::decapsulate(const uint8_t* source, const uint8_t* d, size_t n, uint8_t* dst, size_t cap) {
  if (n == 0) {
    if (queue_.empty()) return Result{};
    std::vector<uint8_t> p = std::move(queue_.front());
    queue_.pop_front();
    Result r = encapsulate(p.data(), p.size(), dst, cap);
    if (r.op == kOpError) {
      queue_packet(p.data(), p.size(), true);
      return Result{};
    }
    return r;
  }
  uint8_t cookie[kCookieReplyLen];
  RateLimiter::Outcome v = limiter_->verify(source, d, n, cookie, sizeof cookie);
  if (v.verdict == RateLimiter::Verdict::kRefused) return error(v.code);
  if (v.verdict == RateLimiter::Verdict::kCookie) {
    if (cap < kCookieReplyLen) return error(kOutputTooSmall);
    memcpy(dst, cookie, kCookieReplyLen);
    return Result{kOpSend, kCookieReplyLen};
  }
  switch (v.code) {
    case 1: return handle_initiation(d, dst, cap);
    case 2: return handle_response(d, dst, cap);
    case 3: return handle_cookie(d);
    default: return handle_data(d, n, dst, cap);
  }
}

// ---------------------------------------------------------------------------
// Timers

Result Tunnel::update_timers(uint8_t* dst, size_t cap) {
  uint64_t now = mono();
  if (resets_limiter_) limiter_->reset_count();
  timers_.now = now;
  for (int i = 0; i < 8; ++i) {
    if (now > timers_.session[i] && now - timers_.session[i] > kRejectAfterTime) {
      if (sessions_[i]) {
        log_event(1, "SESSION_EXPIRED(REJECT_AFTER_TIME) session=%u", sessions_[i]->receiving_index);
        sessions_[i].reset();
      }
      timers_.session[i] = now;
    }
  }
  const Timers t = timers_;
  if (state_.phase == Phase::kExpired) return error(kTunnelExpired);
  if (have_cookie_ && now - t.cookie_received >= kCookieLifetime) {
    have_cookie_ = false;
    wipe(cookie_, sizeof cookie_);
  }
  if (now - t.session_established >= 3 * kRejectAfterTime) {
    log_event(4, "CONNECTION_EXPIRED(REJECT_AFTER_TIME * 3)");
    expire();
    return error(kTunnelExpired);
  }
  bool handshake = false;
  bool keepalive = false;
  if (state_.phase == Phase::kInitSent) {
    if (now - t.handshake_started >= kRekeyAttemptTime) {
      log_event(4, "CONNECTION_EXPIRED(REKEY_ATTEMPT_TIME)");
      expire();
      return error(kTunnelExpired);
    }
    uint64_t fresh = mono();
    uint64_t since = fresh > state_.time_sent_ns ? fresh - state_.time_sent_ns : 0;
    if (since < kRekeyTimeout) return Result{};
    log_event(3, "HANDSHAKE(REKEY_TIMEOUT)");
    handshake = true;
  } else {
    if (t.initiator_side) {
      if (t.session_established < t.data_sent && now - t.session_established >= kRekeyAfterTime) {
        log_event(1, "HANDSHAKE(REKEY_AFTER_TIME (on send))");
        handshake = true;
      }
      if (t.session_established < t.data_received &&
          now - t.session_established >= kRejectAfterTime - kKeepaliveTimeout - kRekeyTimeout) {
        log_event(3, "HANDSHAKE(REJECT_AFTER_TIME - KEEPALIVE_TIMEOUT - REKEY_TIMEOUT (on receive))");
        handshake = true;
      }
    }
    if (t.data_sent > t.packet_received && now - t.packet_received >= kKeepaliveTimeout + kRekeyTimeout) {
      bool awaited = timers_.awaits_reply;
      timers_.awaits_reply = false;
      if (awaited) {
        log_event(3, "HANDSHAKE(KEEPALIVE + REKEY_TIMEOUT)");
        handshake = true;
      }
    }
    if (!handshake) {
      if (t.data_received > t.packet_sent && now - t.packet_sent >= kKeepaliveTimeout) {
        bool owed = timers_.owes_keepalive;
        timers_.owes_keepalive = false;
        if (owed) {
          log_event(1, "KEEPALIVE(KEEPALIVE_TIMEOUT)");
          keepalive = true;
        }
      }
      if (keepalive_s_ > 0 && now - t.persistent_keepalive_sent >= keepalive_s_ * kSecond) {
        log_event(1, "KEEPALIVE(PERSISTENT_KEEPALIVE)");
        timers_.persistent_keepalive_sent = timers_.now;
        keepalive = true;
      }
    }
  }
  if (handshake) return format_handshake_initiation(dst, cap, true);
  if (keepalive) return encapsulate(nullptr, 0, dst, cap);
  return Result{};
}

std::optional<uint64_t> Tunnel::time_since_last_handshake_ns() const {
  if (!sessions_[current_ % 8]) return std::nullopt;
  uint64_t now = mono();
  return now > timers_.session_established ? now - timers_.session_established : 0;
}

Stats Tunnel::stats() const {
  Stats st;
  if (auto t = time_since_last_handshake_ns()) st.seconds_since_handshake = static_cast<int64_t>(*t / kSecond);
  st.tx_bytes = tx_bytes_;
  st.rx_bytes = rx_bytes_;
  double weight = 9.0, sum = 0.0, weights = 0.0;
  for (uint32_t k = 0; k < 8; ++k) {
    const Session* s = sessions_[(current_ - k) % 8].get();
    if (s == nullptr) continue;
    uint64_t expected = s->window.next;
    uint64_t received = s->window.accepted;
    double loss = expected == 0 ? 0.0 : 1.0 - static_cast<double>(received) / static_cast<double>(expected);
    sum += loss * weight;
    weights += weight;
    weight /= 3.0;
  }
  st.loss = weights > 0 ? static_cast<float>(sum / weights) : 0.0f;
  st.rtt_ms = last_rtt_ms_ ? static_cast<int32_t>(*last_rtt_ms_) : -1;
  return st;
}

}  // namespace vc::wg
