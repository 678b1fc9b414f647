// An in-test QUIC server on loopback (ngtcp2 + GnuTLS, optional packet
// wrapping) for protocol servers written on top of it. It runs on its own
// thread; handlers are called on that thread only.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "transport/quic/quic_obfs.h"

namespace vc::testing {

class QuicServerConn;

class QuicServerHandler {
 public:
  virtual ~QuicServerHandler() = default;
  virtual void on_stream(QuicServerConn& c, int64_t id, const uint8_t* data, size_t n, bool fin) = 0;
  virtual void on_datagram(QuicServerConn&, const uint8_t*, size_t) {}
  virtual void on_stream_close(QuicServerConn&, int64_t, uint64_t) {}
  // Once per server pass (a few ms apart at most): relays poll their sockets here.
  virtual void on_tick(QuicServerConn&) {}
  virtual void on_handshake(QuicServerConn&) {}
};

struct QuicServerOptions {
  std::string cert_file;
  std::string key_file;
  std::vector<std::string> alpn = {"h3"};
  quic::ObfsKind obfs = quic::ObfsKind::kNone;
  std::string obfs_key;
  bool ipv6 = false;
  uint64_t max_datagram_frame = 1200;
  uint64_t idle_timeout_ms = 30000;
  uint64_t stream_window = 8u << 20;
  uint64_t max_streams_bidi = 1024;
};

class QuicServerConn {
 public:
  virtual ~QuicServerConn() = default;
  virtual void send(int64_t id, const uint8_t* data, size_t n, bool fin) = 0;
  virtual void send_datagram(const uint8_t* data, size_t n) = 0;
  virtual void reset(int64_t id, uint64_t code) = 0;
  virtual void close_connection(uint64_t app_error) = 0;
  virtual size_t unacked(int64_t id) const = 0;
  virtual int open_uni(int64_t* id) = 0;
  // RFC 5705 exporter of the connection's TLS session.
  virtual bool export_keying_material(uint8_t* out, size_t out_len, const std::string& label,
                                      const std::string& context) = 0;
  // The handler's state for this connection.
  std::shared_ptr<void> state;
};

class QuicServer {
 public:
  QuicServer(QuicServerOptions options, std::function<std::unique_ptr<QuicServerHandler>()> make_handler);
  ~QuicServer();
  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  const std::string& why() const { return why_; }
  // Handshakes completed so far.
  int handshakes() const { return handshakes_.load(); }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  int port_ = 0;
  std::string why_;
};

// Up to 16 datagrams waiting on a non-blocking UDP socket (none when fd is
// -1), each passed to got(bytes, length): a relay's answers, a few a tick.
template <class Got>
void each_waiting_datagram(int fd, Got got) {
  uint8_t buffer[65536];
  for (int i = 0; fd >= 0 && i < 16; ++i) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) break;
    got(buffer, static_cast<size_t>(n));
  }
}

// The waiting answers of each UDP relay in `relays` (a map of records with
// the relay's socket in `fd`), passed to got(key, relay, bytes, length).
template <class Map, class Got>
void each_relay_answer(Map& relays, Got got) {
  for (auto& entry : relays) {
    auto& relay = entry.second;
    each_waiting_datagram(relay.fd, [&](const uint8_t* bytes, size_t n) { got(entry.first, relay, bytes, n); });
  }
}

// The shell of a protocol's in-test server: the QUIC server its handlers
// run on and the counters they keep (shared with them, so that a handler
// still running on the server's thread never outlives them).
template <class Stats>
class CountingQuicServer {
 public:
  int port() const { return server_->port(); }
  bool ok() const { return server_->ok(); }
  int handshakes() const { return server_->handshakes(); }
  Stats& stats() { return *stats_; }

 protected:
  // Options with the certificate and key make_test_certificate wrote into dir.
  static QuicServerOptions options_in(const std::string& dir) {
    QuicServerOptions options;
    options.cert_file = dir + "/server.pem";
    options.key_file = dir + "/server.key";
    return options;
  }
  // Starts the server; make(stats) gives each connection its handler.
  template <class Make>
  void serve(const QuicServerOptions& options, Make make) {
    auto stats = stats_;
    server_ = std::make_unique<QuicServer>(options, [stats, make] { return make(stats); });
  }
  std::shared_ptr<Stats> stats_ = std::make_shared<Stats>();
  std::unique_ptr<QuicServer> server_;
};

// The socket address of an IPv4 or IPv6 literal and a port; false for
// anything else (a name).
bool address_literal(const std::string& host, int port, sockaddr_storage& sa, socklen_t& len);

// A connected, non-blocking socket to "host:port" ("[v6]:port"), or -1.
int connect_address(const std::string& address, int type);

// Relays QUIC streams to TCP connections, with back-pressure both ways.
class TcpRelays {
 public:
  ~TcpRelays();
  // Connects the stream to address; false when the connect fails.
  bool open(int64_t id, const std::string& address);
  bool has(int64_t id) const { return relays_.count(id) != 0; }
  void to_upstream(int64_t id, const uint8_t* data, size_t n, bool fin);
  // Moves bytes both ways; called from the handler's on_tick.
  void tick(QuicServerConn& c);
  void close(int64_t id);

 private:
  struct Relay {
    int fd = -1;
    std::vector<uint8_t> out;
    bool client_fin = false;
    bool shut = false;
    bool upstream_eof = false;
  };
  std::map<int64_t, Relay> relays_;
};

// Writes a self-signed certificate for 127.0.0.1, ::1 and "quic.test" into
// dir (server.pem, server.key); false without openssl.
bool make_test_certificate(const std::string& dir);

}  // namespace vc::testing
