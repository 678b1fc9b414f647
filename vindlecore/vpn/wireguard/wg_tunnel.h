// The state of one WireGuard tunnel to one peer: the Noise IKpsk2 handshake
// with cookies, the sessions and their replay windows, the queue of packets
// waiting for a session, the timers and the handshake rate limiter.
//
// Pure and caller-driven: no socket, thread or timer of its own. The caller
// delivers datagrams, ticks it (every 250 ms in the outbound) and sends or
// delivers what it writes into the caller's buffer. Time comes from a Clock
// so tests run the timers on a fake one.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "vpn/wireguard/wg_crypto.h"

namespace vc::wg {

enum Op : uint32_t { kOpDone = 0, kOpSend = 1, kOpError = 2, kOpInnerV4 = 4, kOpInnerV6 = 6 };

enum Error : uint32_t {
  kOutputTooSmall = 0,
  kNotExpected = 2,
  kIndexMismatch = 4,
  kPeerKeyMismatch = 5,
  kTimestampNotNewer = 7,
  kMac1Invalid = 8,
  kDecryptFailed = 9,
  kCounterRejected = 10,
  kCounterRepeated = 11,
  kMalformed = 12,
  kNoSession = 13,
  kTunnelExpired = 15,
  kRateLimited = 16,
};

struct Result {
  uint32_t op = kOpDone;
  size_t size = 0;
};

constexpr size_t kInitiationLen = 148;
constexpr size_t kResponseLen = 92;
constexpr size_t kCookieReplyLen = 64;
constexpr size_t kDataHeaderLen = 16;
constexpr size_t kDataOverhead = 32;
constexpr size_t kReplayWindow = 1024;
constexpr size_t kMaxQueued = 256;

// Monotonic and wall time in nanoseconds.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t mono_ns() const = 0;
  virtual uint64_t wall_ns() const = 0;
  static const Clock& system();
};

// The first check of every datagram: type and size, mac1 of handshake
// messages, and a count of handshake messages per reset period.
class RateLimiter {
 public:
  RateLimiter(const uint8_t own_public[32], uint64_t limit, const Clock& clock);
  ~RateLimiter();

  enum class Verdict { kAccepted, kRefused, kCookie };
  struct Outcome {
    Verdict verdict;
    uint32_t code;  // the message type when accepted, the error when refused
  };
  // source: 16 address bytes (IPv4 in the first 4, rest zero) or null. A
  // cookie reply is written into cookie[0..64) when the verdict says so.
  Outcome verify(const uint8_t* source, const uint8_t* d, size_t n, uint8_t* cookie, size_t cookie_cap);
  void reset_count();
  uint64_t count() const { return count_.load(); }

 private:
  const Clock& clock_;
  uint8_t nonce_key_[32];
  uint8_t secret_key_[16];
  uint64_t start_ns_;
  std::atomic<uint64_t> nonce_counter_{0};
  uint8_t mac1_key_[32];
  uint8_t cookie_key_[32];
  uint64_t limit_;
  std::atomic<uint64_t> count_{0};
  std::mutex reset_lock_;
  uint64_t last_reset_ns_;
};

struct ReplayWindow {
  uint64_t next = 0;
  uint64_t accepted = 0;
  uint64_t bits[kReplayWindow / 64] = {};
  // 0 when the counter may be new, else the error code.
  uint32_t precheck(uint64_t c) const;
  uint32_t update(uint64_t c);
};

struct Session {
  Session(uint32_t recv_index, uint32_t send_index, const uint8_t recv_key[32], const uint8_t send_key[32], bool aes)
      : receiving_index(recv_index), sending_index(send_index), receiving(recv_key, aes), sending(send_key, aes) {}
  uint32_t receiving_index;
  uint32_t sending_index;
  DataKey receiving;
  DataKey sending;
  std::atomic<uint64_t> sending_counter{0};
  std::mutex window_lock;
  ReplayWindow window;
};

struct Stats {
  int64_t seconds_since_handshake = -1;
  uint64_t tx_bytes = 0;
  uint64_t rx_bytes = 0;
  float loss = 0.0f;
  int32_t rtt_ms = -1;
};

class Tunnel {
 public:
  // Keys are raw 32-byte values; psk null means none.
  Tunnel(const uint8_t static_private[32], const uint8_t peer_public[32], const uint8_t* psk, uint16_t keepalive,
         uint32_t index, const Clock& clock = Clock::system(), std::shared_ptr<RateLimiter> limiter = nullptr);
  ~Tunnel();
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // One IP packet from the inner side (empty: a keepalive).
  Result encapsulate(const uint8_t* packet, size_t n, uint8_t* dst, size_t cap);
  // One datagram from the peer; empty: the flush request.
  Result decapsulate(const uint8_t* source, const uint8_t* d, size_t n, uint8_t* dst, size_t cap);
  Result update_timers(uint8_t* dst, size_t cap);
  Result format_handshake_initiation(uint8_t* dst, size_t cap, bool force);
  std::optional<uint64_t> time_since_last_handshake_ns() const;
  Stats stats() const;
  void set_aes128gcm(bool on) { aes_ = on; }
  // Chooses the 32-bit header value of handshake messages sent (types 1 and
  // 2), written before their MACs are computed; null keeps the plain type.
  using HeaderPicker = uint32_t (*)(void* ctx, uint8_t type);
  void set_header_picker(HeaderPicker picker, void* ctx) {
    header_picker_ = picker;
    header_ctx_ = ctx;
  }
  const uint8_t* static_public() const { return static_public_; }
  size_t queued() const { return queue_.size(); }
  RateLimiter& limiter() { return *limiter_; }

 private:
  enum class Phase { kIdle, kInitSent, kInitReceived, kExpired };
  struct HandshakeState {
    Phase phase = Phase::kIdle;
    // InitSent
    uint32_t local_index = 0;
    uint8_t hash[32] = {};
    uint8_t chaining_key[32] = {};
    uint8_t ephemeral_private[32] = {};
    uint64_t time_sent_ns = 0;
    // InitReceived
    uint8_t peer_ephemeral[32] = {};
    uint32_t peer_index = 0;
    void clear();
  };
  struct Timers {
    uint64_t now = 0, session_established = 0, handshake_started = 0, packet_received = 0, packet_sent = 0,
             data_received = 0, data_sent = 0, cookie_received = 0, persistent_keepalive_sent = 0;
    uint64_t session[8] = {};
    bool initiator_side = false, owes_keepalive = false, awaits_reply = false;
  };

  uint64_t mono() const { return clock_.mono_ns() - start_ns_; }
  bool under_way() const { return state_.phase == Phase::kInitSent || state_.phase == Phase::kInitReceived; }
  uint32_t take_next_index();
  void macs(uint8_t* msg, size_t len);
  void stamp_received();
  void stamp_sent();
  void reset_timers();
  void expire();
  Result handle_initiation(const uint8_t* m, uint8_t* dst, size_t cap);
  Result handle_response(const uint8_t* m, uint8_t* dst, size_t cap);
  Result handle_cookie(const uint8_t* m);
  Result handle_data(const uint8_t* m, size_t n, uint8_t* dst, size_t cap);
  size_t seal(Session& s, const uint8_t* packet, size_t n, uint8_t* dst, size_t cap);
  void promote(uint32_t index);
  void queue_packet(const uint8_t* p, size_t n, bool front);
  Result error(uint32_t code) const { return Result{kOpError, code}; }

  const Clock& clock_;
  uint64_t start_ns_;
  uint64_t wall_start_ns_;
  // NoiseParams
  uint8_t static_private_[32];
  uint8_t static_public_[32];
  uint8_t peer_public_[32];
  uint8_t static_shared_[32];
  uint8_t sending_mac1_key_[32];
  uint8_t psk_[32] = {};
  // NoiseHandshake
  uint32_t next_index_;
  HandshakeState state_;
  HandshakeState previous_;
  uint32_t cookie_index_ = 0;
  bool have_last_mac1_ = false;
  uint8_t last_mac1_[16] = {};
  bool have_cookie_ = false;
  uint8_t cookie_[16] = {};
  uint8_t last_timestamp_[12] = {};
  std::optional<uint32_t> last_rtt_ms_;
  // Sessions and data
  bool aes_ = false;
  std::unique_ptr<Session> sessions_[8];
  uint32_t current_ = 0;
  std::deque<std::vector<uint8_t>> queue_;
  uint64_t tx_bytes_ = 0;
  uint64_t rx_bytes_ = 0;
  Timers timers_;
  uint16_t keepalive_s_;
  std::shared_ptr<RateLimiter> limiter_;
  bool resets_limiter_ = false;
  HeaderPicker header_picker_ = nullptr;
  void* header_ctx_ = nullptr;
};

// One engine log event (printf-style message with its fields).
void log_event(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Logs a broken invariant and ends the process.
[[noreturn]] void fatal(const char* what);

}  // namespace vc::wg
