// Loopback sockets for engine tests: free ports, blocking clients with
// timeouts, and a small scripted TCP server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vc::testing {

// A dotted IPv4 address as its four bytes in network order, held in a word
// the way the engine's C API takes one (0 for text that is not an address).
inline uint32_t ipv4_word(const char* dotted) {
  uint32_t a = 0;
  inet_pton(AF_INET, dotted, &a);
  return a;
}

// 127.0.0.1 at the port (0: any free one, for bind).
inline sockaddr_in loopback_address(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A socket of the type (SOCK_STREAM or SOCK_DGRAM, with SOCK_NONBLOCK when
// the connect may still be under way) connected to a loopback port. The
// connect's result is not looked at: the first read or write tells.
inline int connect_loopback_socket(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(port);
  if (fd >= 0) ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

// Sends every byte (false on an error or a closed peer).
inline bool send_all(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    ssize_t w = ::send(fd, p, size, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    size -= static_cast<size_t>(w);
  }
  return true;
}

// Receives exactly size bytes (false on an end, error or timeout first).
inline bool recv_exactly(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  for (size_t got = 0; got < size;) {
    ssize_t r = ::recv(fd, p + got, size - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// One TLS record, its 5-byte header included, for test servers that speak
// TLS framing by hand.
inline bool recv_tls_record(int fd, std::vector<uint8_t>& record) {
  record.resize(5);
  if (!recv_exactly(fd, record.data(), 5)) return false;
  record.resize(5 + ((record[3] << 8) | record[4]));
  return recv_exactly(fd, record.data() + 5, record.size() - 5);
}

// Sends back every byte that comes, until the peer ends or an error.
inline void echo_until_end(int fd) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0 || !send_all(fd, buf, static_cast<size_t>(n))) return;
  }
}

// A socket of the type (SOCK_STREAM, SOCK_DGRAM) bound to a free loopback
// port; -1 on failure. *port gets the port.
inline int bind_loopback(int type, uint16_t* port) {
  int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a = loopback_address(0);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  if (port != nullptr) *port = ntohs(a.sin_port);
  return fd;
}

// n reproducible pseudo-random bytes.
inline std::string random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

inline int free_port() {
  uint16_t port = 0;
  int fd = bind_loopback(SOCK_STREAM, &port);
  if (fd >= 0) ::close(fd);
  return port;
}

// A blocking loopback client whose reads give up after the timeout.
inline int connect_loopback(int port, int timeout_ms = 5000) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in a = loopback_address(static_cast<uint16_t>(port));
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::usleep(20000);
  }
  ::close(fd);
  return -1;
}

// True once a peer the test started takes connections on the loopback
// port: up to 100 tries, each a connect_loopback with a 1 s timeout, 50 ms
// apart.
inline bool wait_until_listening(int port) {
  for (int i = 0; i < 100; ++i) {
    int fd = connect_loopback(port, 1000);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

inline bool send_text(int fd, const std::string& s) {
  return ::send(fd, s.data(), s.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(s.size());
}

// Reads exactly n bytes (fewer on end, error or timeout).
inline std::string read_n(int fd, size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Reads until the peer ends the stream (or the timeout); *eof tells which.
inline std::string read_all(int fd, bool* eof = nullptr) {
  std::string out;
  char buf[4096];
  while (true) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r == 0) {
      if (eof) *eof = true;
      break;
    }
    if (r < 0) {
      if (eof) *eof = false;
      break;
    }
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// A SOCKS5 CONNECT to 127.0.0.1:port, after the greeting.
inline std::string socks5_loopback_connect(int port) {
  std::string req("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  return req;
}

// A SOCKS5 greeting offering no authentication and a CONNECT to
// 127.0.0.1:port, in one piece; the server answers both in 2 + 10 bytes.
inline std::string socks5_loopback_request(int port) {
  return std::string("\x05\x01\x00", 3) + socks5_loopback_connect(port);
}

// The same greeting and a CONNECT to host (a name of at most 255 bytes) at
// port, in one piece.
inline std::string socks5_name_request(const std::string& host, int port) {
  std::string req("\x05\x01\x00\x05\x01\x00\x03", 7);
  req += static_cast<char>(host.size());
  req += host;
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  return req;
}

// Sends that request on a socket connected to a SOCKS5 listener and reads
// the answer: true when the tunnel to the port is open.
inline bool socks5_open_loopback(int fd, int port) {
  send_text(fd, socks5_loopback_request(port));
  std::string reply = read_n(fd, 12);
  return reply.size() == 12 && reply[3] == 0;
}

// Accepts connections on a loopback port and runs the handler for each on
// its own thread. The handler's reads give up after receive_timeout_ms (0:
// never). Going away ends the connections still open, then waits for their
// handlers.
class ScriptedServer {
 public:
  struct Options {
    int receive_timeout_ms = 5000;
  };

  explicit ScriptedServer(std::function<void(int)> handler) : ScriptedServer(std::move(handler), Options{}) {}
  ScriptedServer(std::function<void(int)> handler, Options options) : handler_(std::move(handler)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = loopback_address(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, timeout_ms = options.receive_timeout_ms] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        if (timeout_ms > 0) {
          timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
          setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        }
        std::lock_guard lock(mu_);
        open_.insert(c);
        workers_.emplace_back([this, c] {
          handler_(c);
          std::lock_guard done(mu_);
          open_.erase(c);
          ::close(c);
        });
      }
    });
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  ~ScriptedServer() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    {
      std::lock_guard lock(mu_);
      for (int c : open_) ::shutdown(c, SHUT_RDWR);
    }
    for (auto& w : workers_) w.join();
  }
  int port() const { return port_; }

 private:
  std::function<void(int)> handler_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::set<int> open_;  // accepted and not yet closed
  std::vector<std::thread> workers_;
};

// A destination that answers with everything it got only once the client
// ended its sending side, then ends its own: nothing comes back unless the
// client's end is carried all the way.
class AfterEndEchoServer : public ScriptedServer {
 public:
  AfterEndEchoServer()
      : ScriptedServer([](int c) {
          bool eof = false;
          std::string all = read_all(c, &eof);
          if (eof) send_text(c, all);
          ::shutdown(c, SHUT_WR);
        }) {}
};

// A resolver backend (`vc::resolver_set_backend`) that finds every name at
// this machine's loopback address after `DelayMicros`, on the resolver's
// own thread: a session then waits for an answer that must wake its loop.
template <useconds_t DelayMicros>
bool loopback_after(const std::string&, bool, sockaddr_storage& v4, sockaddr_storage&, bool& has_v4, bool&) {
  ::usleep(DelayMicros);
  auto& a = reinterpret_cast<sockaddr_in&>(v4);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  has_v4 = true;
  return true;
}

}  // namespace vc::testing
