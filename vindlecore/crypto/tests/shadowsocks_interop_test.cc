// Shadowsocks codecs against real peers: ss-server from shadowsocks-libev for
// the classic methods (TCP and UDP relay), and an in-test server built on the
// codecs' server side for the 2022 methods, which have no packaged peer.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "crypto/shadowsocks_cipher.h"
#include "support/base64.h"
#include "support/unique_fd.h"
#include "testing/child_process.h"
#include "testing/fake_clock.h"
#include "testing/net_helpers.h"

namespace {

using namespace vc::ss;
using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using vindle::UniqueFd;

constexpr size_t kBulk = 1 << 20;

Bytes randomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

std::string sha256(const Bytes& b) {
  std::uint8_t d[SHA256_DIGEST_LENGTH];
  SHA256(b.data(), b.size(), d);
  return std::string(reinterpret_cast<char*>(d), sizeof d);
}

std::uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

UniqueFd boundSocket(int type, std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
  int one = 1;
  setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = vc::testing::loopback_address(port);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  if (type == SOCK_STREAM && ::listen(fd.get(), 16) != 0) return UniqueFd();
  return fd;
}

// A loopback port free for both TCP and UDP right now.
std::uint16_t freePort() {
  for (int i = 0; i < 50; ++i) {
    UniqueFd tcp = boundSocket(SOCK_STREAM, 0);
    if (!tcp) continue;
    std::uint16_t port = localPort(tcp.get());
    if (boundSocket(SOCK_DGRAM, port)) return port;
  }
  return 0;
}

void setTimeouts(int fd, std::chrono::seconds s) {
  timeval tv{static_cast<time_t>(s.count()), 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

UniqueFd connectTo(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a = vc::testing::loopback_address(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return UniqueFd();
  return fd;
}

// Runs a loop on its own thread until stopped; the loop polls with a short
// timeout and checks the flag, so stopping is bounded.
class Worker {
 public:
  template <typename F>
  explicit Worker(F f) : thread_([this, f] { f(stop_); }) {}
  ~Worker() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, 50);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
  return false;
}

// TCP echo: one connection at a time is enough for these tests.
class TcpEcho {
 public:
  TcpEcho() : listener_(boundSocket(SOCK_STREAM, 0)), port_(localPort(listener_.get())), worker_([this](auto& stop) {
    while (readable(listener_.get(), stop)) {
      UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!c) continue;
      std::uint8_t buf[65536];
      while (readable(c.get(), stop)) {
        ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
        if (n <= 0 || !vc::testing::send_all(c.get(), buf, static_cast<size_t>(n))) break;
      }
    }
  }) {}
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd listener_;
  std::uint16_t port_;
  Worker worker_;
};

class UdpEcho {
 public:
  UdpEcho() : fd_(boundSocket(SOCK_DGRAM, 0)), port_(localPort(fd_.get())), worker_([this](auto& stop) {
    std::uint8_t buf[65536];
    while (readable(fd_.get(), stop)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      if (n >= 0) ::sendto(fd_.get(), buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  }) {}
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd fd_;
  std::uint16_t port_;
  Worker worker_;
};

// ss-server as a child process, stopped (TERM, then KILL) when this goes away.
class SsServer {
 public:
  SsServer(const std::string& method, const std::string& password) : port_(freePort()) {
    if (port_ != 0)
      process_.start({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port_), "-k", password, "-m", method, "-u",
                      "-t", "30"},
                     "/dev/null");
  }
  // Waits up to five seconds for the TCP port to accept.
  bool ready() {
    for (int i = 0; i < 100 && process_.running(); ++i) {
      if (connectTo(port_)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  vc::testing::ChildProcess process_;
};

bool haveSsServer() {
  for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
    if (::access((std::string(dir) + "ss-server").c_str(), X_OK) == 0) return true;
  return false;
}

// Sends a request for `target` carrying `data` through a Shadowsocks server at
// `port` and returns the decrypted reply once `expect` bytes came back (or
// whatever arrived before the peer closed or 15 s passed).
Bytes relayThrough(std::uint16_t port, const Method& method, const Key& key, const Address& target,
                   const Bytes& data, size_t expect, const vindle::Clock& clock, Error* decode_error = nullptr) {
  UniqueFd fd = connectTo(port);
  if (!fd) return {};
  setTimeouts(fd.get(), 15s);
  StreamEncoder enc(method, key, Side::client, clock);
  enc.setTarget(target);
  Bytes header;
  if (enc.encode({}, header) != Error::none || !vc::testing::send_all(fd.get(), header.data(), header.size())) return {};
  Bytes salt(enc.salt().begin(), enc.salt().end());
  std::thread writer([&, f = fd.get()] {
    Bytes wire;
    for (size_t pos = 0; pos < data.size(); pos += 16384) {
      wire.clear();
      size_t n = std::min<size_t>(16384, data.size() - pos);
      if (enc.encode({data.data() + pos, n}, wire) != Error::none || !vc::testing::send_all(f, wire.data(), wire.size())) return;
    }
  });
  StreamDecoder dec(method, key, Side::client, clock);
  dec.setRequestSalt(salt);
  Bytes reply;
  std::uint8_t buf[65536];
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (reply.size() < expect && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    if (n <= 0) break;
    Error e = dec.decode({buf, static_cast<size_t>(n)}, reply);
    if (e != Error::none) {
      if (decode_error) *decode_error = e;
      break;
    }
  }
  ::shutdown(fd.get(), SHUT_RDWR);
  writer.join();
  return reply;
}

class SsServerInterop : public ::testing::TestWithParam<const char*> {};

TEST_P(SsServerInterop, TcpBulkEchoThroughServer) {
  if (!haveSsServer()) GTEST_SKIP() << "ss-server not installed";
  auto method = findMethod(GetParam());
  ASSERT_TRUE(method);
  const std::string password = "interop-secret";
  auto key = deriveMasterKey(*method, password);
  SsServer server(GetParam(), password);
  ASSERT_TRUE(server.ready()) << "ss-server did not start";
  TcpEcho echo;
  const Bytes data = randomBytes(kBulk, 42);
  Bytes reply = relayThrough(server.port(), *method, *key, Address::fromIPv4({127, 0, 0, 1}, echo.port()), data,
                             data.size(), vindle::systemClock());
  ASSERT_EQ(reply.size(), data.size());
  EXPECT_EQ(sha256(reply), sha256(data));
}

TEST_P(SsServerInterop, UdpRelayEcho) {
  if (!haveSsServer()) GTEST_SKIP() << "ss-server not installed";
  auto method = findMethod(GetParam());
  const std::string password = "interop-secret";
  auto key = deriveMasterKey(*method, password);
  SsServer server(GetParam(), password);
  ASSERT_TRUE(server.ready()) << "ss-server did not start";
  UdpEcho echo;
  UdpCodec codec(*method, *key, Side::client, vindle::systemClock());
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  setTimeouts(fd.get(), 1s);
  sockaddr_in to = vc::testing::loopback_address(server.port());
  const Address dest = Address::fromIPv4({127, 0, 0, 1}, echo.port());
  for (size_t size : {1u, 512u, 1400u}) {
    const Bytes payload = randomBytes(size, static_cast<unsigned>(size));
    bool answered = false;
    // The server's UDP socket may come up a moment after TCP: retry a few times.
    for (int attempt = 0; attempt < 5 && !answered; ++attempt) {
      Bytes packet;
      ASSERT_EQ(codec.seal(dest, payload, packet), Error::none);
      ::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::uint8_t buf[65536];
      ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
      if (n <= 0) continue;
      Address from;
      Bytes got;
      ASSERT_EQ(codec.open({buf, static_cast<size_t>(n)}, from, got), Error::none);
      EXPECT_EQ(from, dest);
      EXPECT_EQ(got, payload);
      answered = true;
    }
    EXPECT_TRUE(answered) << "no UDP answer for " << size << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(ClassicMethods, SsServerInterop,
                         ::testing::Values("aes-128-gcm", "aes-256-gcm", "chacha20-ietf-poly1305"),
                         [](const auto& param_info) {
                           std::string n = param_info.param;
                           for (auto& c : n)
                             if (c == '-') c = '_';
                           return n;
                         });

// A 2022 server written on the codecs' server side: reads the request header,
// checks its timestamp against its own clock and echoes the payload back.
class Ss2022EchoServer {
 public:
  Ss2022EchoServer(const Method& method, const Key& key, const vindle::Clock& clock)
      : listener_(boundSocket(SOCK_STREAM, 0)), port_(localPort(listener_.get())), worker_([this, method, key, &clock](auto& stop) {
          while (readable(listener_.get(), stop)) {
            UniqueFd c(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!c) continue;
            StreamDecoder in(method, key, Side::server, clock);
            StreamEncoder out(method, key, Side::server, clock);
            std::uint8_t buf[65536];
            Bytes plain, wire;
            while (readable(c.get(), stop)) {
              ssize_t n = ::recv(c.get(), buf, sizeof buf, 0);
              if (n <= 0) break;
              plain.clear();
              if (in.decode({buf, static_cast<size_t>(n)}, plain) != Error::none) break;  // drop the connection
              if (in.target()) {
                std::lock_guard lock(mutex_);
                target_seen_ = *in.target();
              }
              out.setRequestSalt(in.salt());
              wire.clear();
              if (out.encode(plain, wire) != Error::none || !vc::testing::send_all(c.get(), wire.data(), wire.size())) break;
            }
          }
        }) {}
  std::uint16_t port() const { return port_; }
  Address targetSeen() {
    std::lock_guard lock(mutex_);
    return target_seen_;
  }

 private:
  std::mutex mutex_;
  Address target_seen_;
  UniqueFd listener_;
  std::uint16_t port_;
  Worker worker_;
};

TEST(Ss2022Interop, TcpBulkEchoAndTimestampWindow) {
  for (const char* name : {"2022-blake3-aes-128-gcm", "2022-blake3-aes-256-gcm"}) {
    auto method = findMethod(name);
    Bytes raw = randomBytes(method->key_size, 3);
    auto key = deriveMasterKey(*method, vindle::base64Encode({reinterpret_cast<char*>(raw.data()), raw.size()}));
    ASSERT_TRUE(key);
    struct Case {
      int server_offset;
      bool accepted;
    } cases[] = {{0, true}, {30, true}, {-30, true}, {31, false}, {-31, false}};
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " offset " + std::to_string(c.server_offset));
      vindle::testing::FakeClock client_clock, server_clock;
      server_clock.advance(std::chrono::seconds(c.server_offset));
      Ss2022EchoServer server(*method, *key, server_clock);
      const Address target = Address::fromDomain("echo.test", 7);
      const Bytes data = randomBytes(c.accepted && c.server_offset == 0 ? kBulk : 1000, 8);
      Error err = Error::none;
      Bytes reply = relayThrough(server.port(), *method, *key, target, data, data.size(), client_clock, &err);
      if (c.accepted) {
        ASSERT_EQ(reply.size(), data.size()) << errorText(err);
        EXPECT_EQ(sha256(reply), sha256(data));
        EXPECT_EQ(server.targetSeen(), target);
      } else {
        EXPECT_TRUE(reply.empty());
      }
    }
  }
}

TEST(Ss2022Interop, UdpRelayEcho) {
  auto method = findMethod("2022-blake3-aes-256-gcm");
  Bytes raw = randomBytes(32, 4);
  auto key = deriveMasterKey(*method, vindle::base64Encode({reinterpret_cast<char*>(raw.data()), raw.size()}));
  const vindle::Clock& clock = vindle::systemClock();
  UniqueFd server_fd = boundSocket(SOCK_DGRAM, 0);
  const std::uint16_t server_port = localPort(server_fd.get());
  Worker server([&](auto& stop) {
    UdpCodec codec(*method, *key, Side::server, clock);
    std::uint8_t buf[65536];
    while (readable(server_fd.get(), stop)) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      ssize_t n = ::recvfrom(server_fd.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
      Address dest;
      Bytes payload, packet;
      if (n <= 0 || codec.open({buf, static_cast<size_t>(n)}, dest, payload) != Error::none) continue;
      if (codec.seal(dest, payload, packet) != Error::none) continue;
      ::sendto(server_fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
  });
  UdpCodec codec(*method, *key, Side::client, clock);
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  setTimeouts(fd.get(), 2s);
  sockaddr_in to = vc::testing::loopback_address(server_port);
  const Address dest = Address::fromDomain("dns.test", 53);
  for (size_t size : {1u, 1200u}) {
    Bytes payload = randomBytes(size, 9), packet;
    ASSERT_EQ(codec.seal(dest, payload, packet), Error::none);
    ASSERT_GT(::sendto(fd.get(), packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd.get(), buf, sizeof buf, 0);
    ASSERT_GT(n, 0);
    Address from;
    Bytes got;
    ASSERT_EQ(codec.open({buf, static_cast<size_t>(n)}, from, got), Error::none);
    EXPECT_EQ(from, dest);
    EXPECT_EQ(got, payload);
  }
}

}  // namespace
