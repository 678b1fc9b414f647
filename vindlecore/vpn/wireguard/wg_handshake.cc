// The handshake half of a tunnel: Noise_IKpsk2 initiation, response and
// cookie reply, mac1/mac2, TAI64N timestamps, session indices; and the
// handshake rate limiter that checks every datagram first.
#include <string.h>
#include <time.h>

#include "common/byte_order.h"
#include "common/log.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace vc::wg {
namespace {

constexpr char kConstruction[] = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr char kIdentifier[] = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr char kLabelMac1[] = "mac1----";
constexpr char kLabelCookie[] = "cookie--";
constexpr uint64_t kCookieIntervalS = 128;

const uint8_t* u8(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

// Chaining key and hash of a handshake in progress.
struct Noise {
  uint8_t c[32];
  uint8_t h[32];
  ~Noise() {
    wipe(c, sizeof c);
    wipe(h, sizeof h);
  }
  static void initial(uint8_t c0[32], uint8_t h0[32]) {
    hash(c0, u8(kConstruction), sizeof kConstruction - 1);
    hash(h0, c0, 32, u8(kIdentifier), sizeof kIdentifier - 1);
  }
  void start(const uint8_t key[32]) {
    uint8_t h0[32];
    initial(c, h0);
    hash(h, h0, 32, key, 32);
  }
  void mix_hash(const uint8_t* x, size_t n) {
    uint8_t t[32];
    hash(t, h, 32, x, n);
    memcpy(h, t, 32);
  }
  // T = HMAC(C, x); C = HMAC(T, 0x01); returns T in t.
  void mix(const uint8_t* x, size_t n, uint8_t t[32]) {
    hmac(t, c, x, n);
    const uint8_t one = 1;
    hmac(c, t, &one, 1);
  }
  void mix(const uint8_t* x, size_t n) {
    uint8_t t[32];
    mix(x, n, t);
    wipe(t, 32);
  }
  void mix_key(const uint8_t* x, size_t n, uint8_t k[32]) {
    uint8_t t[32];
    mix(x, n, t);
    const uint8_t two = 2;
    hmac(k, t, c, 32, &two, 1);
    wipe(t, 32);
  }
  // The pre-shared key step: returns the key for the empty payload.
  void mix_psk(const uint8_t psk[32], uint8_t k[32]) {
    uint8_t t[32], t2[32];
    hmac(t, c, psk, 32);
    const uint8_t one = 1, two = 2, three = 3;
    hmac(c, t, &one, 1);
    hmac(t2, t, c, 32, &two, 1);
    hmac(k, t, t2, 32, &three, 1);
    mix_hash(t2, 32);
    wipe(t, 32);
    wipe(t2, 32);
  }
  void transport_keys(uint8_t first[32], uint8_t second[32]) {
    uint8_t t1[32];
    hmac(t1, c, nullptr, 0);
    const uint8_t one = 1, two = 2;
    hmac(first, t1, &one, 1);
    hmac(second, t1, first, 32, &two, 1);
    wipe(t1, 32);
  }
};

bool dh(uint8_t out[32], const uint8_t priv[32], const uint8_t pub[32]) { return x25519(out, priv, pub); }

class SystemClock final : public Clock {
 public:
  uint64_t mono_ns() const override { return vc_clock_now_ns(); }
  uint64_t wall_ns() const override {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
  }
};

bool ct_equal(const uint8_t* a, const uint8_t* b, size_t n) {
  uint8_t d = 0;
  for (size_t i = 0; i < n; ++i) d |= a[i] ^ b[i];
  return d == 0;
}

}  // namespace

const Clock& Clock::system() {
  static const SystemClock clock;
  return clock;
}

void fatal(const char* what) {
  vc_logf(4, "[WG] fatal: %s", what);
  abort();
}

// ---------------------------------------------------------------------------
// Rate limiter

RateLimiter::RateLimiter(const uint8_t own_public[32], uint64_t limit, const Clock& clock)
    : clock_(clock), limit_(limit) {
  random_bytes(nonce_key_, sizeof nonce_key_);
  random_bytes(secret_key_, sizeof secret_key_);
  start_ns_ = clock_.mono_ns();
  last_reset_ns_ = start_ns_;
  hash(mac1_key_, u8(kLabelMac1), 8, own_public, 32);
  hash(cookie_key_, u8(kLabelCookie), 8, own_public, 32);
}

RateLimiter::~RateLimiter() {
  wipe(nonce_key_, sizeof nonce_key_);
  wipe(secret_key_, sizeof secret_key_);
}

RateLimiter::Outcome RateLimiter::verify(const uint8_t* source, const uint8_t* d, size_t n, uint8_t* cookie,
                                         size_t cookie_cap) {
  if (n < 4) return {Verdict::kRefused, kMalformed};
  uint32_t type = load_le32(d);
  bool ok = (type == 1 && n == kInitiationLen) || (type == 2 && n == kResponseLen) ||
            (type == 3 && n == kCookieReplyLen) || (type == 4 && n >= kDataOverhead);
  if (!ok) return {Verdict::kRefused, kMalformed};
  if (type == 3 || type == 4) return {Verdict::kAccepted, type};
  const uint8_t* mac1 = d + n - 32;
  const uint8_t* mac2 = d + n - 16;
  uint8_t want[16];
  mac16(want, mac1_key_, 32, d, n - 32);
  if (!ct_equal(want, mac1, 16)) return {Verdict::kRefused, kMac1Invalid};
  if (count_.fetch_add(1) < limit_) return {Verdict::kAccepted, type};
  if (source == nullptr) return {Verdict::kRefused, kRateLimited};
  uint8_t ta[24];
  uint64_t t = (clock_.mono_ns() - start_ns_) / 1000000000ull / kCookieIntervalS;
  for (int i = 0; i < 8; ++i) ta[i] = static_cast<uint8_t>(t >> (8 * i));
  memcpy(ta + 8, source, 16);
  uint8_t c[16];
  mac16(c, secret_key_, 16, ta, sizeof ta);
  mac16(want, c, 16, d, n - 16);
  if (ct_equal(want, mac2, 16)) return {Verdict::kAccepted, type};
  if (cookie == nullptr || cookie_cap < kCookieReplyLen) return {Verdict::kRefused, kOutputTooSmall};
  store_le32(cookie, 3);
  memcpy(cookie + 4, d + 4, 4);
  uint64_t counter = nonce_counter_.fetch_add(1);
  uint8_t cnt[8];
  for (int i = 0; i < 8; ++i) cnt[i] = static_cast<uint8_t>(counter >> (8 * i));
  mac24(cookie + 8, nonce_key_, 32, cnt, 8);
  xaead_seal(cookie + 32, cookie_key_, cookie + 8, c, 16, mac1, 16);
  return {Verdict::kCookie, 0};
}

void RateLimiter::reset_count() {
  uint64_t now = clock_.mono_ns();
  std::lock_guard<std::mutex> lock(reset_lock_);
  if (now - last_reset_ns_ >= 1000000000ull) {
    count_.store(0);
    last_reset_ns_ = now;
  }
}

// ---------------------------------------------------------------------------
// Tunnel construction and the handshake

void Tunnel::HandshakeState::clear() {
  wipe(ephemeral_private, sizeof ephemeral_private);
  wipe(chaining_key, sizeof chaining_key);
  wipe(hash, sizeof hash);
  phase = Phase::kIdle;
}

Tunnel::Tunnel(const uint8_t static_private[32], const uint8_t peer_public[32], const uint8_t* psk,
               uint16_t keepalive, uint32_t index, const Clock& clock, std::shared_ptr<RateLimiter> limiter)
    : clock_(clock), keepalive_s_(keepalive), limiter_(std::move(limiter)) {
  memcpy(static_private_, static_private, 32);
  x25519_base(static_public_, static_private_);
  memcpy(peer_public_, peer_public, 32);
  // An all-zero shared secret (a low-order peer key) stays zero: handshakes
  // with such a peer fail at the peer, as they must.
  if (!dh(static_shared_, static_private_, peer_public_)) memset(static_shared_, 0, 32);
  hash(sending_mac1_key_, u8(kLabelMac1), 8, peer_public_, 32);
  if (psk != nullptr) memcpy(psk_, psk, 32);
  start_ns_ = clock_.mono_ns();
  wall_start_ns_ = clock_.wall_ns();
  next_index_ = index << 8;
  if (!limiter_) {
    limiter_ = std::make_shared<RateLimiter>(static_public_, 10, clock_);
    resets_limiter_ = true;
  }
}

Tunnel::~Tunnel() {
  wipe(static_private_, 32);
  wipe(static_shared_, 32);
  wipe(psk_, 32);
  state_.clear();
  previous_.clear();
}

uint32_t Tunnel::take_next_index() {
  next_index_ = (next_index_ & ~0xffu) | ((next_index_ + 1) & 0xffu);
  return next_index_;
}

void Tunnel::macs(uint8_t* msg, size_t len) {
  // A disguised header goes in before the MACs: the peer checks them over
  // the bytes it receives, and a cookie reply names the mac1 it saw.
  if (header_picker_ != nullptr) store_le32(msg, header_picker_(header_ctx_, msg[0]));
  mac16(msg + len - 32, sending_mac1_key_, 32, msg, len - 32);
  if (have_cookie_) mac16(msg + len - 16, cookie_, 16, msg, len - 16);
  else memset(msg + len - 16, 0, 16);
  memcpy(last_mac1_, msg + len - 32, 16);
  have_last_mac1_ = true;
}

Result Tunnel::format_handshake_initiation(uint8_t* dst, size_t cap, bool force) {
  if (under_way() && !force) return Result{};
  if (state_.phase == Phase::kExpired) reset_timers();
  bool starts = !under_way();
  if (cap < kInitiationLen) return error(kOutputTooSmall);
  uint32_t local = take_next_index();
  Noise n;
  n.start(peer_public_);
  uint8_t eph[32], eph_pub[32];
  random_bytes(eph, 32);
  x25519_base(eph_pub, eph);
  store_le32(dst, 1);
  store_le32(dst + 4, local);
  memcpy(dst + 8, eph_pub, 32);
  n.mix_hash(eph_pub, 32);
  n.mix(eph_pub, 32);
  uint8_t k[32], shared[32];
  if (!dh(shared, eph, peer_public_)) memset(shared, 0, 32);
  n.mix_key(shared, 32, k);
  aead_seal(dst + 40, k, 0, static_public_, 32, n.h, 32);
  n.mix_hash(dst + 40, 48);
  n.mix_key(static_shared_, 32, k);
  uint8_t ts[12];
  uint64_t wall = wall_start_ns_ + mono();
  uint64_t secs = wall / 1000000000ull + 0x4000000000000025ull;
  uint32_t nanos = static_cast<uint32_t>(wall % 1000000000ull);
  for (int i = 0; i < 8; ++i) ts[i] = static_cast<uint8_t>(secs >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) ts[8 + i] = static_cast<uint8_t>(nanos >> (24 - 8 * i));
  aead_seal(dst + 88, k, 0, ts, 12, n.h, 32);
  n.mix_hash(dst + 88, 28);
  wipe(k, 32);
  wipe(shared, 32);
  previous_.clear();
  previous_ = state_;
  state_ = HandshakeState{};
  state_.phase = Phase::kInitSent;
  state_.local_index = local;
  memcpy(state_.hash, n.h, 32);
  memcpy(state_.chaining_key, n.c, 32);
  memcpy(state_.ephemeral_private, eph, 32);
  wipe(eph, 32);
  state_.time_sent_ns = mono();
  macs(dst, kInitiationLen);
  cookie_index_ = local;
  log_event(1, "Sending handshake_initiation");
  if (starts) timers_.handshake_started = timers_.now;
  stamp_sent();
  return Result{kOpSend, kInitiationLen};
}

Result Tunnel::handle_initiation(const uint8_t* m, uint8_t* dst, size_t cap) {
  uint32_t sender = load_le32(m + 4);
  log_event(1, "Received handshake_initiation remote_idx=%u", sender);
  Noise n;
  n.start(static_public_);
  const uint8_t* e = m + 8;
  n.mix_hash(e, 32);
  n.mix(e, 32);
  uint8_t k[32], shared[32];
  if (!dh(shared, static_private_, e)) return error(kDecryptFailed);
  n.mix_key(shared, 32, k);
  uint8_t peer_static[32];
  if (!aead_open(peer_static, k, 0, m + 40, 48, n.h, 32)) return error(kDecryptFailed);
  if (!ct_equal(peer_static, peer_public_, 32)) return error(kPeerKeyMismatch);
  n.mix_hash(m + 40, 48);
  n.mix_key(static_shared_, 32, k);
  uint8_t ts[12];
  if (!aead_open(ts, k, 0, m + 88, 28, n.h, 32)) return error(kDecryptFailed);
  if (memcmp(ts, last_timestamp_, 12) <= 0) return error(kTimestampNotNewer);
  memcpy(last_timestamp_, ts, 12);
  n.mix_hash(m + 88, 28);
  previous_.clear();
  previous_ = state_;
  state_ = HandshakeState{};
  state_.phase = Phase::kInitReceived;
  memcpy(state_.hash, n.h, 32);
  memcpy(state_.chaining_key, n.c, 32);
  memcpy(state_.peer_ephemeral, e, 32);
  state_.peer_index = sender;

  // The response.
  if (cap < kResponseLen) return error(kOutputTooSmall);
  HandshakeState in = state_;
  state_ = HandshakeState{};
  uint8_t eph[32], eph_pub[32];
  random_bytes(eph, 32);
  x25519_base(eph_pub, eph);
  uint32_t local = take_next_index();
  store_le32(dst, 2);
  store_le32(dst + 4, local);
  store_le32(dst + 8, in.peer_index);
  memcpy(dst + 12, eph_pub, 32);
  memcpy(n.h, in.hash, 32);
  memcpy(n.c, in.chaining_key, 32);
  in.clear();
  n.mix_hash(eph_pub, 32);
  n.mix(eph_pub, 32);
  if (!dh(shared, eph, e)) memset(shared, 0, 32);
  n.mix(shared, 32);
  if (!dh(shared, eph, peer_public_)) memset(shared, 0, 32);
  n.mix(shared, 32);
  wipe(eph, 32);
  n.mix_psk(psk_, k);
  aead_seal(dst + 44, k, 0, nullptr, 0, n.h, 32);
  uint8_t first[32], second[32];
  n.transport_keys(first, second);
  macs(dst, kResponseLen);
  cookie_index_ = local;
  auto s = std::make_unique<Session>(local, in.peer_index, first, second, aes_);
  wipe(first, 32);
  wipe(second, 32);
  wipe(k, 32);
  wipe(shared, 32);
  sessions_[local % 8] = std::move(s);
  stamp_received();
  stamp_sent();
  timers_.session_established = timers_.now;
  timers_.session[local % 8] = timers_.now;
  timers_.initiator_side = false;
  log_event(1, "Sending handshake_response local_idx=%u", local);
  return Result{kOpSend, kResponseLen};
}

Result Tunnel::handle_response(const uint8_t* m, uint8_t* dst, size_t cap) {
  uint32_t sender = load_le32(m + 4);
  uint32_t receiver = load_le32(m + 8);
  log_event(1, "Received handshake_response local_idx=%u remote_idx=%u", receiver, sender);
  HandshakeState* st = nullptr;
  if (state_.phase == Phase::kInitSent && state_.local_index == receiver) st = &state_;
  else if (previous_.phase == Phase::kInitSent && previous_.local_index == receiver) st = &previous_;
  if (st == nullptr) return error(kNotExpected);
  Noise n;
  memcpy(n.h, st->hash, 32);
  memcpy(n.c, st->chaining_key, 32);
  const uint8_t* e = m + 12;
  n.mix_hash(e, 32);
  n.mix(e, 32);
  uint8_t shared[32], k[32];
  if (!dh(shared, st->ephemeral_private, e)) return error(kDecryptFailed);
  n.mix(shared, 32);
  if (!dh(shared, static_private_, e)) return error(kDecryptFailed);
  n.mix(shared, 32);
  wipe(shared, 32);
  n.mix_psk(psk_, k);
  uint8_t empty[1];
  bool opened = aead_open(empty, k, 0, m + 44, 16, n.h, 32);
  wipe(k, 32);
  if (!opened) return error(kDecryptFailed);
  uint8_t first[32], second[32];
  n.transport_keys(first, second);
  uint64_t now = mono();
  uint64_t rtt = now > st->time_sent_ns ? (now - st->time_sent_ns) / 1000000ull : 0;
  last_rtt_ms_ = static_cast<uint32_t>(rtt);
  uint32_t local = st->local_index;
  st->clear();
  auto s = std::make_unique<Session>(local, sender, second, first, aes_);
  wipe(first, 32);
  wipe(second, 32);
  size_t len = seal(*s, nullptr, 0, dst, cap);
  sessions_[local % 8] = std::move(s);
  stamp_received();
  timers_.session_established = timers_.now;
  timers_.session[local % 8] = timers_.now;
  timers_.initiator_side = true;
  promote(local);
  log_event(1, "Sending keepalive");
  return Result{kOpSend, len};
}

Result Tunnel::handle_cookie(const uint8_t* m) {
  uint32_t receiver = load_le32(m + 4);
  log_event(1, "Received cookie_reply local_idx=%u", receiver);
  if (!have_last_mac1_) return error(kNotExpected);
  if (receiver != cookie_index_) return error(kIndexMismatch);
  uint8_t key[32];
  hash(key, u8(kLabelCookie), 8, peer_public_, 32);
  uint8_t c[16];
  if (!xaead_open(c, key, m + 8, m + 32, 32, last_mac1_, 16)) return error(kDecryptFailed);
  memcpy(cookie_, c, 16);
  have_cookie_ = true;
  stamp_received();
  timers_.cookie_received = timers_.now;
  log_event(1, "Did set cookie");
  return Result{};
}

}  // namespace vc::wg
