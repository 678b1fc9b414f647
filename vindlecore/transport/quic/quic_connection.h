// A QUIC client connection with many streams and DATAGRAM frames, on ngtcp2
// and GnuTLS, without I/O of its own: the owner feeds received packets in,
// sends what `flush` hands out and calls `on_timer` at `expiry`.
//
// Stream bytes are copied once into a per-stream send buffer and stay there,
// unchanged, until the peer acknowledges them (ngtcp2 resends from them).
// Received stream bytes go to the handler; flow-control credit comes back
// only through `consume`, as the reader takes them, so a slow reader holds
// the peer to its window instead of growing a buffer here.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "transport/quic/quic_tls.h"
#include "transport/quic/stream_send.h"

struct ngtcp2_conn;

namespace vc::quic {

// The congestion controller of a connection: the library's BBR, or the
// engine's fixed-rate controller (transport/fixed_rate_cc.h), which sends at a
// target rate whatever the loss.
enum class Congestion { kBbr, kFixedRate };

// Connection settings and transport parameters.
struct ConnectionProfile {
  Congestion congestion = Congestion::kBbr;
  uint64_t fixed_rate_bandwidth = 0;  // bytes per second; 0 = the controller's default
  int32_t fixed_rate_gain = 0;        // tenths; 0 = the controller's default
  size_t max_udp_payload = 1200;
  uint64_t max_window = 64ull << 20;         // connection flow-control window limit
  uint64_t max_stream_window = 15ull << 20;  // stream flow-control window limit
  uint64_t initial_stream_data = 128 * 1024;
  uint64_t initial_max_data = 1 << 20;
  uint64_t max_streams_bidi = 100;
  uint64_t max_streams_uni = 100;
  uint64_t idle_timeout_ms = 30000;
  uint64_t active_connection_id_limit = 7;
  uint64_t keep_alive_ms = 15000;
  uint64_t max_datagram_frame = 1200;
};

// The standard profile (BBR), and the one of the Hysteria family (payload
// limit 1252 for an IPv4 peer, 1232 for IPv6, 1200 for protocol version 1;
// fixed rate at 12,500,000 bytes per second, gain 2.0).
ConnectionProfile standard_profile();
ConnectionProfile hysteria_profile(size_t max_udp_payload);

// Keep-alive interval after the peer's max_idle_timeout (ms; 0 = none).
uint64_t keep_alive_for_idle_timeout(uint64_t current_ms, uint64_t peer_idle_ms);

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;
  virtual void on_handshake_done() {}
  // Bytes of a stream; return false to fail the connection.
  virtual bool on_stream_data(int64_t stream_id, const uint8_t* data, size_t length, bool fin) = 0;
  // The stream is gone (app_error 0: both sides ended cleanly).
  virtual void on_stream_close(int64_t stream_id, uint64_t app_error) = 0;
  virtual void on_datagram(const uint8_t* data, size_t length) = 0;
  // The peer raised the stream limit.
  virtual void on_streams_available() {}
};

class QuicConnection final {
 public:
  static std::unique_ptr<QuicConnection> create(const TlsOptions& tls, const ConnectionProfile& profile,
                                                const sockaddr* local, socklen_t local_len, const sockaddr* remote,
                                                socklen_t remote_len, ConnectionHandler* handler, std::string* why);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // 0, or ngtcp2's NGTCP2_ERR_STREAM_ID_BLOCKED when the peer allows no more.
  int open_bidi(int64_t* stream_id);
  int open_uni(int64_t* stream_id);
  // Queues bytes (copied) and optionally the end of our side.
  void send(int64_t stream_id, const uint8_t* data, size_t length, bool fin);
  // Bytes of the stream not yet acknowledged by the peer.
  size_t unacked(int64_t stream_id) const;
  // Ends our side abruptly and stops reading (RESET_STREAM + STOP_SENDING).
  void reset_stream(int64_t stream_id, uint64_t app_error);
  // Returns flow-control credit for bytes the reader took.
  void consume(int64_t stream_id, size_t length);
  // Queues one DATAGRAM frame; false when it is larger than the peer or our
  // limit allows (nothing queued). Datagrams that meet congestion are dropped.
  bool send_datagram(const uint8_t* data, size_t length);
  size_t max_datagram() const;

  bool on_packet(const uint8_t* data, size_t length, uint64_t now);
  // Writes pending packets through `out`; false once the connection failed.
  bool flush(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);
  uint64_t expiry() const;
  bool on_timer(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);
  // Sends CONNECTION_CLOSE (no error) once, when the handshake completed.
  void close(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);

  bool handshake_completed() const;
  bool closing_or_draining() const;
  bool failed() const { return failed_; }
  // Why the connection failed (library error name, TLS alert or certificate reason).
  const std::string& error_text() const { return error_text_; }
  uint64_t keep_alive_ms() const { return keep_alive_ms_; }
  uint64_t peer_idle_timeout_ms() const;
  size_t max_udp_payload() const { return profile_.max_udp_payload; }
  const ClientTls& tls() const { return *tls_; }
  ngtcp2_conn* raw() const { return conn_; }

 private:
  using SendBuffer = StreamSendBuffer;
  struct Callbacks;
  struct FixedRate;

  QuicConnection() = default;
  void fail(int rv);
  int write_streams(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);

  ngtcp2_conn* conn_ = nullptr;
  std::unique_ptr<FixedRate> fixed_rate_;  // attached to conn_, outlives it
  std::unique_ptr<ClientTls> tls_;
  ConnectionHandler* handler_ = nullptr;
  ConnectionProfile profile_;
  sockaddr_storage local_{}, remote_{};
  socklen_t local_len_ = 0, remote_len_ = 0;
  StreamSendMap send_;
  int64_t next_stream_ = -1;  // round-robin position
  std::deque<std::vector<uint8_t>> datagrams_;
  bool failed_ = false;
  bool closed_ = false;
  std::string error_text_;
  uint64_t keep_alive_ms_ = 0;
};

}  // namespace vc::quic
