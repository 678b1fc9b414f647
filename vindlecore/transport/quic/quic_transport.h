// The QUIC transport layer: one connected UDP socket (owned through its
// socket layer) carrying one QUIC client connection, with optional packet
// obfuscation. Protocol clients that share the connection among many flows
// (Hysteria 2, TUIC, ...) install a ConnectionHandler and drive it through
// `drive`; the engine's QUIC reader calls vc_quic_transport_poll when the
// socket is readable and when the connection's timer is due.
//
// Nothing here blocks: the handshake advances with each drive, and fails
// after 10 s ("[QUIC] handshake FAILED"). Received datagrams are taken with
// recvmmsg; a send that would block drops the packet (QUIC resends).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "stream/stream.h"
#include "transport/quic/quic_connection.h"
#include "transport/quic/quic_obfs.h"

extern "C" {
// The engine's QUIC reader entries: drive the transport once (timeout is
// ignored: nothing waits), and one handshake step (1 connected, 0 still
// going, -1 failed).
int vc_quic_transport_poll(vc_stream_t* transport, int timeout_ms);
int vc_quic_transport_handshake_step(vc_stream_t* transport);
// Milliseconds until the transport wants to be driven again (-1: never).
int vc_quic_transport_next_timeout_ms(vc_stream_t* transport);
// 1 when a flow left received bytes unread since the last drive.
int vc_quic_transport_hurried(vc_stream_t* transport);
}

namespace vc::quic {

struct TransportOptions {
  TlsOptions tls;
  ConnectionProfile profile;
  ObfsKind obfs = ObfsKind::kNone;
  std::string obfs_key;
  uint64_t handshake_timeout_ms = 10000;
};

class QuicTransport final : public LayerBase<QuicTransport> {
 public:
  // Takes `udp` (the socket layer owning fd) in every case; null on failure
  // with the reason logged.
  static QuicTransport* create(StreamPtr udp, int fd, const TransportOptions& options);
  ~QuicTransport();

  // The stream contract: this layer carries no default stream.
  ssize_t read(uint8_t*, size_t) { return VC_IO_FAILED; }
  ssize_t write(const uint8_t*, size_t) { return VC_IO_FAILED; }
  void poll();

  // Reads what the socket holds, runs due timers and sends what is ready.
  // Safe to call from anywhere on the loop thread; handlers run inside it.
  void drive();
  // Sends what is queued, and nothing else (no handler runs).
  void send_pending();
  // A flow left received bytes unread: be driven again at once (the loop's
  // next pass lets readers without a wake-up of their own take them).
  void hurry() { hurry_ = true; }
  bool hurried() const { return hurry_; }
  void set_handler(ConnectionHandler* handler) { forward_.target = handler; }
  // Replaces `drive` as the entry of vc_quic_transport_poll (a session that
  // must guard its own lifetime around every callback installs itself here).
  void set_driver(std::function<void()> driver) { driver_ = std::move(driver); }
  // Called with the descriptor just before the socket closes.
  void set_close_hook(std::function<void(int)> hook) { close_hook_ = std::move(hook); }

  QuicConnection& conn() { return *conn_; }
  int fd() const { return fd_; }
  bool connected() const { return conn_->handshake_completed(); }
  // A failed connection, a rejected packet or a send error: no new flows.
  bool broken() const { return broken_ || conn_->failed() || conn_->closing_or_draining(); }
  // -1 failed, 0 handshaking, 1 connected.
  int handshake_state() const;
  int next_timeout_ms() const;
  void entry_poll();

 private:
  // Forwards the connection's events to the installed handler, noting the
  // handshake on the way.
  struct Forward final : ConnectionHandler {
    QuicTransport* self = nullptr;
    ConnectionHandler* target = nullptr;
    void on_handshake_done() override;
    bool on_stream_data(int64_t id, const uint8_t* data, size_t length, bool fin) override {
      return target == nullptr || target->on_stream_data(id, data, length, fin);
    }
    void on_stream_close(int64_t id, uint64_t code) override {
      if (target != nullptr) target->on_stream_close(id, code);
    }
    void on_datagram(const uint8_t* data, size_t length) override {
      if (target != nullptr) target->on_datagram(data, length);
    }
    void on_streams_available() override {
      if (target != nullptr) target->on_streams_available();
    }
  };

  QuicTransport(StreamPtr udp, int fd, const TransportOptions& options);
  void send_packet(const uint8_t* packet, size_t length);
  void receive(uint64_t now);
  void check_deadline(uint64_t now);

  StreamPtr udp_;
  int fd_;
  TransportOptions options_;
  PacketObfs obfs_;
  Forward forward_;
  std::unique_ptr<QuicConnection> conn_;
  std::function<void()> driver_;
  std::function<void(int)> close_hook_;
  uint64_t deadline_ns_ = 0;
  bool broken_ = false;
  bool hurry_ = false;
  bool handshake_failed_ = false;
  bool connected_logged_ = false;
  bool read_error_logged_ = false;
  char peer_text_[64] = "(unknown)";
  uint16_t peer_port_ = 0;
};

}  // namespace vc::quic
