// The OpenConnect DTLS data plane: a DTLS 1.2 channel over UDP to the
// server, resumed from the session the TLS channel agreed (no full
// handshake), carrying one message per record: a type byte (the CSTP
// packet types) and the payload. BoringSSL runs over memory buffers; this
// class owns the socket, so the engine loop watches it.
//
// Outgoing datagrams the socket refuses wait in a ring of 512 slots. Any
// failure turns the channel off for good (its socket stays open until the
// object goes, so its owner can stop watching it first); the tunnel then
// stays on CSTP.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/socket.h>

#include <memory>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct vc_engine vc_engine_t;

namespace vc::vpn {

class OcDtls {
 public:
  enum class State { kHandshaking, kUp, kOff };
  using ClockMs = uint64_t (*)();

  // What arrives on the channel.
  struct Sink {
    virtual void on_dtls_packet(const uint8_t* packet, size_t length) = 0;

   protected:
    ~Sink() = default;
  };

  struct Params {
    const sockaddr* server = nullptr;  // the TLS channel's peer; its port is replaced
    socklen_t server_len = 0;
    uint16_t port = 0;
    const char* host = nullptr;  // sent as the server name unless an IP literal
    const uint8_t* secret = nullptr;
    size_t secret_len = 0;
    const uint8_t* session_id = nullptr;
    size_t session_id_len = 0;
    uint16_t cipher = 0;  // 0: ECDHE-RSA-AES128-GCM-SHA256
    vc_engine_t* engine = nullptr;  // whose routing mark the socket takes (none when null)
  };

  // Null when the channel could not start (logged).
  static std::unique_ptr<OcDtls> start(const Params& params, Sink& sink, ClockMs clock);
  ~OcDtls();
  OcDtls(const OcDtls&) = delete;
  OcDtls& operator=(const OcDtls&) = delete;

  State state() const { return state_; }
  bool up() const { return state_ == State::kUp; }
  int fd() const { return fd_; }

  // Receives and handles datagrams, advances the handshake, sends what is
  // queued and the keepalive when due.
  void pump();
  // One record (type byte and payload). False when the channel is not up or
  // the record could not be written; the caller sends on CSTP instead.
  bool send(uint8_t type, const uint8_t* payload, size_t length);

  uint64_t sent_records() const { return sent_; }
  uint64_t received_records() const { return received_; }
  uint64_t queue_drops() const { return queue_drops_; }

 private:
  OcDtls(int fd, Sink& sink, ClockMs clock);
  void handshake_step();
  void read_records();
  void flush_output();
  bool send_datagram(const uint8_t* bytes, size_t length);
  void enqueue(const uint8_t* bytes, size_t length);
  void drain_queue();
  void off();
  bool receive_into_engine(int limit);

  int fd_;
  Sink& sink_;
  ClockMs clock_;
  State state_ = State::kHandshaking;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  uint64_t deadline_ = 0;
  uint64_t last_keepalive_ = 0;
  static constexpr size_t kSlots = 512;
  static constexpr size_t kSlotBytes = 2048;
  std::unique_ptr<uint8_t[]> ring_;
  uint16_t ring_len_[kSlots] = {};
  size_t head_ = 0, count_ = 0;
  uint64_t sent_ = 0, received_ = 0, queue_drops_ = 0;
  uint8_t record_[kSlotBytes + 1] = {};
};

}  // namespace vc::vpn
