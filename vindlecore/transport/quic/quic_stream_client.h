// A QUIC client connection with one bidirectional stream, on ngtcp2 and its
// GnuTLS crypto helper, without I/O of its own: the owner feeds received
// datagrams in, sends what `flush` hands out and calls `on_timer` at `expiry`.
// The server's chain and name are verified (the IP address SAN for an address
// literal, which is never sent as SNI). DNS over QUIC is its first user; the
// ALPN is the caller's.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/quic/quic_tls.h"

namespace vc::quic {

enum class QuicError : int {
  kNone = 0,
  kSetup = 1,              // the TLS session or the connection could not be made
  kHandshakeFailed = 2,    // the peer refused (ALPN, version) or closed during the handshake
  kCertificateFailed = 3,  // the server's chain or name did not verify
  kClosedByPeer = 4,       // the peer closed the connection after the handshake
  kStreamReset = 5,        // the peer reset our stream
  kIdleTimeout = 6,        // no packet within the idle timeout
  kProtocol = 7,           // any other transport error
};
const char* quic_error_text(QuicError error);

struct ClientConfig {
  std::string server_name;  // checked against the certificate
  std::string alpn;         // one protocol, mandatory
  std::string ca_file;      // PEM bundle; empty: SSL_CERT_FILE, else the system's trust store
};

// Nanoseconds of CLOCK_MONOTONIC, ngtcp2's time base here.
uint64_t now_ns();

class QuicStreamClient final {
 public:
  static std::unique_ptr<QuicStreamClient> create(const ClientConfig& config, const sockaddr* local,
                                                  socklen_t local_len, const sockaddr* remote, socklen_t remote_len,
                                                  std::string* why);
  ~QuicStreamClient();
  QuicStreamClient(const QuicStreamClient&) = delete;
  QuicStreamClient& operator=(const QuicStreamClient&) = delete;

  // Bytes for the stream (kept until the peer acknowledges them); `fin` ends our side.
  void send_stream(std::vector<uint8_t> data, bool fin);
  // One received datagram; false once the connection has failed (see error()).
  bool on_datagram(const uint8_t* data, size_t length, uint64_t now);
  // Writes pending packets through `out`; false once the connection has failed.
  bool flush(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);
  // When on_timer is due (absolute, now_ns() base); UINT64_MAX for never.
  uint64_t expiry() const;
  bool on_timer(uint64_t now, const std::function<void(const uint8_t*, size_t)>& out);

  bool handshake_completed() const;
  const std::vector<uint8_t>& received() const { return received_; }
  bool stream_finished() const { return stream_fin_; }
  QuicError error() const { return error_; }

 private:
  struct Impl;
  explicit QuicStreamClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<uint8_t> received_;
  bool stream_fin_ = false;
  QuicError error_ = QuicError::kNone;
  friend struct Impl;
};

}  // namespace vc::quic
