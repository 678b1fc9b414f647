#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "local_proxy_server.h"
#include "support/unique_fd.h"
#include "support/system_log.h"
#include "testing/loopback.h"

namespace vindle::tunnel {
namespace {

// A request's bytes, what the parser makes of them and, when complete, the
// target it names.
struct RequestCase {
  const char* name;
  std::string bytes;
  ParseStatus status;
  std::string host;
  std::uint16_t port;
};

// Each case through the parser: a complete request names its target and,
// with takes_all_bytes, consumed every byte given.
template <class Parse>
void check_requests(Parse parse, const std::vector<RequestCase>& cases, bool takes_all_bytes) {
  for (const auto& c : cases) {
    ProxyRequest request;
    EXPECT_EQ(parse(c.bytes, request), c.status) << c.name;
    if (c.status != ParseStatus::complete) continue;
    EXPECT_EQ(request.host, c.host) << c.name;
    EXPECT_EQ(request.port, c.port) << c.name;
    if (takes_all_bytes) EXPECT_EQ(request.consumed, c.bytes.size()) << c.name;
  }
}

TEST(LocalProxyParse, HTTPConnect) {
  check_requests(parseHTTPConnect, {
      {"plain", "CONNECT example.com:443 HTTP/1.1\r\nHost: x\r\n\r\n", ParseStatus::complete, "example.com", 443},
      {"lower case and bracketed IPv6", "connect [::1]:8080 HTTP/1.1\r\n\r\n", ParseStatus::complete, "::1", 8080},
      {"signed port", "CONNECT h:+80 HTTP/1.1\r\n\r\n", ParseStatus::complete, "h", 80},
      {"head not finished", "CONNECT h:80 HTTP/1.1\r\nHost: h\r\n", ParseStatus::needMore, "", 0},
      {"no line yet", "CONNECT h:80", ParseStatus::needMore, "", 0},
      {"port 0", "CONNECT h:0 HTTP/1.1\r\n\r\n", ParseStatus::invalid, "", 0},
      {"port 65536", "CONNECT h:65536 HTTP/1.1\r\n\r\n", ParseStatus::invalid, "", 0},
      {"no colon", "CONNECT h HTTP/1.1\r\n\r\n", ParseStatus::invalid, "", 0},
      {"GET", "GET http://h/ HTTP/1.1\r\n\r\n", ParseStatus::invalid, "", 0},
      {"empty host", "CONNECT :80 HTTP/1.1\r\n\r\n", ParseStatus::invalid, "", 0},
  }, true);
}

TEST(LocalProxyParse, SOCKS5Requests) {
  using namespace std::string_literals;
  check_requests(parseSOCKS5Request, {
      {"IPv4", "\x05\x01\x00\x01\x0a\x00\x00\x01\x01\xbb"s, ParseStatus::complete, "10.0.0.1", 443},
      {"domain", "\x05\x01\x00\x03\x04host\x00\x50"s, ParseStatus::complete, "host", 80},
      {"IPv6", "\x05\x01\x00\x04\x20\x01\x0d\xb8"s + std::string(11, '\0') + "\x01\x00\x16"s, ParseStatus::complete,
       "2001:db8:0:0:0:0:0:1", 22},
      {"BIND", "\x05\x02\x00\x01\x0a\x00\x00\x01\x01\xbb"s, ParseStatus::invalid, "", 0},
      {"UDP ASSOCIATE", "\x05\x03\x00\x01\x0a\x00\x00\x01\x01\xbb"s, ParseStatus::invalid, "", 0},
      {"port 0", "\x05\x01\x00\x01\x0a\x00\x00\x01\x00\x00"s, ParseStatus::invalid, "", 0},
      {"unknown type", "\x05\x01\x00\x02\x0a\x00\x00\x01\x00\x50"s, ParseStatus::invalid, "", 0},
      {"short IPv4", "\x05\x01\x00\x01\x0a\x00"s, ParseStatus::needMore, "", 0},
      {"empty domain", "\x05\x01\x00\x03\x00\x00\x50"s, ParseStatus::invalid, "", 0},
  }, false);
}

TEST(LocalProxyParse, LocalNetworkSources) {
  struct Case {
    const char* address;
    bool local;
  } cases[] = {{"127.0.0.1", true},    {"10.1.2.3", true},   {"172.20.0.1", true}, {"192.168.1.5", true},
               {"169.254.3.3", true},  {"8.8.8.8", false},   {"172.32.0.1", false}, {"fe80::1", true},
               {"fd12:3456::1", true}, {"::1", true},        {"2001:db8::1", false}, {"::ffff:192.168.0.1", true},
               {"::ffff:1.1.1.1", false}};
  for (const auto& c : cases) {
    sockaddr_storage storage{};
    if (std::string_view(c.address).find(':') == std::string_view::npos) {
      auto* in = reinterpret_cast<sockaddr_in*>(&storage);
      in->sin_family = AF_INET;
      ASSERT_EQ(::inet_pton(AF_INET, c.address, &in->sin_addr), 1);
    } else {
      auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
      in6->sin6_family = AF_INET6;
      ASSERT_EQ(::inet_pton(AF_INET6, c.address, &in6->sin6_addr), 1);
    }
    EXPECT_EQ(isLocalNetworkSource(storage), c.local) << c.address;
  }
}

// A loopback target that echoes what it reads, prefixed once with "echo:",
// and closes its side after the client's end of stream.
class EchoTarget {
 public:
  EchoTarget() {
    fd_ = vindle::testing::listenLoopback(port_, 4).release();
    EXPECT_GE(fd_, 0);
    thread_ = std::thread([this] {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      ::send(client, "echo:", 5, MSG_NOSIGNAL);
      char buffer[4096];
      ssize_t n;
      while ((n = ::recv(client, buffer, sizeof(buffer), 0)) > 0) ::send(client, buffer, n, MSG_NOSIGNAL);
      ::close(client);
    });
  }
  ~EchoTarget() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

std::uint16_t freePort() { return vindle::testing::unusedLoopbackPort(); }

// A connected client whose reads give up after 5 s.
int connectTo(std::uint16_t port) {
  int fd = vindle::testing::connectLoopback(port).release();
  EXPECT_GE(fd, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  return fd;
}

// Reads until end of stream or timeout.
std::string readAll(int fd) {
  std::string out;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) out.append(buffer, static_cast<size_t>(n));
  return out;
}

class LocalProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setSystemLogEnabled(false);
    port_ = freePort();
    ASSERT_FALSE(server_.start(port_, false));
    ASSERT_TRUE(server_.isRunning());
  }
  NullTunnelLog log_;
  LocalProxyServer server_{log_};
  std::uint16_t port_ = 0;
};

TEST_F(LocalProxyTest, HTTPConnectForwardsBytesAfterTheHeadAndPassesTheHalfClose) {
  EchoTarget target;
  int client = connectTo(port_);
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\nHost: t\r\n\r\nearly";
  ASSERT_EQ(::send(client, request.data(), request.size(), 0), static_cast<ssize_t>(request.size()));
  ::send(client, "-late", 5, 0);
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(readAll(client), "HTTP/1.1 200 Connection Established\r\n\r\necho:early-late");
  ::close(client);
}

TEST_F(LocalProxyTest, SOCKS5ConnectsAndRelays) {
  EchoTarget target;
  int client = connectTo(port_);
  std::string greeting("\x05\x01\x00", 3);
  ::send(client, greeting.data(), greeting.size(), 0);
  char reply[2];
  ASSERT_EQ(::recv(client, reply, 2, MSG_WAITALL), 2);
  EXPECT_EQ(std::string(reply, 2), std::string("\x05\x00", 2));
  std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request.push_back(static_cast<char>(target.port() >> 8));
  request.push_back(static_cast<char>(target.port() & 0xFF));
  request += "hi";
  ::send(client, request.data(), request.size(), 0);
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(readAll(client), std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10) + "echo:hi");
  ::close(client);
}

// Without credentials every greeting gets "no authentication", whatever it
// offered, and the request that follows is served.
TEST_F(LocalProxyTest, SOCKS5GreetingsAreAnsweredWithoutAuthentication) {
  struct {
    const char* name;
    std::string greeting;
  } cases[] = {
      {"no auth", std::string("\x05\x01\x00", 3)},
      {"username/password only", std::string("\x05\x01\x02", 3)},
      {"both", std::string("\x05\x02\x00\x02", 4)},
      {"no methods", std::string("\x05\x00", 2)},
  };
  for (const auto& c : cases) {
    EchoTarget target;
    int client = connectTo(port_);
    std::string bytes = c.greeting + std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    bytes.push_back(static_cast<char>(target.port() >> 8));
    bytes.push_back(static_cast<char>(target.port() & 0xFF));
    ::send(client, bytes.data(), bytes.size(), 0);
    ::shutdown(client, SHUT_WR);
    EXPECT_EQ(readAll(client), std::string("\x05\x00\x05\x00\x00\x01\0\0\0\0\0\0", 12) + "echo:") << c.name;
    ::close(client);
  }
}

TEST_F(LocalProxyTest, ConnectToItsOwnListenerIsRefused) {
  std::string port = std::to_string(port_);
  for (const char* host : {"127.0.0.1", "127.0.0.2", "0.0.0.0", "localhost", "[::ffff:127.0.0.1]"}) {
    int client = connectTo(port_);
    std::string request = std::string("CONNECT ") + host + ":" + port + " HTTP/1.1\r\n\r\n";
    ::send(client, request.data(), request.size(), 0);
    EXPECT_EQ(readAll(client), "HTTP/1.1 502 Bad Gateway\r\n\r\n") << host;
    ::close(client);
  }
}

TEST_F(LocalProxyTest, IdleClientsDoNotLockOutTheNextOne) {
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) idle.push_back(connectTo(port_));
  EchoTarget target;
  int client = connectTo(port_);
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(target.port()) + " HTTP/1.1\r\n\r\nhi";
  ::send(client, request.data(), request.size(), 0);
  ::shutdown(client, SHUT_WR);
  EXPECT_EQ(readAll(client), "HTTP/1.1 200 Connection Established\r\n\r\necho:hi");
  ::close(client);
  for (int fd : idle) ::close(fd);
}

// Many programs of this machine open connections at the same moment (a
// browser, a package manager): every one is served, none is closed to make
// room for another.
TEST_F(LocalProxyTest, ManyConcurrentLocalClientsAreAllServed) {
  constexpr int kClients = 300;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 4 * kClients + 64) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4 * kClients + 256);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 4 * kClients + 64) GTEST_SKIP() << "too few descriptors";
  // A target that greets and echoes every client it accepts.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  socklen_t length = sizeof(address);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  ::listen(listener, kClients);
  std::vector<std::thread> echoes;
  std::thread acceptor([&] {
    for (int client; (client = ::accept(listener, nullptr, nullptr)) >= 0;) {
      echoes.emplace_back([client] {
        ::send(client, "echo:", 5, MSG_NOSIGNAL);
        char buffer[256];
        ssize_t n;
        while ((n = ::recv(client, buffer, sizeof(buffer), 0)) > 0) ::send(client, buffer, n, MSG_NOSIGNAL);
        ::close(client);
      });
    }
  });
  // All connect before any asks: every one of them owes its request at once.
  // (Deadlines long enough for a slow machine to go through them in turn.)
  LocalProxyLimits limits;
  limits.firstByteTimeout = limits.handshakeTimeout = std::chrono::seconds(120);
  LocalProxyServer server(log_, limits);
  std::uint16_t port = freePort();
  ASSERT_FALSE(server.start(port, false));
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(connectTo(port));
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " HTTP/1.1\r\n\r\n";
  int served = 0;
  for (int i = 0; i < kClients; ++i) {
    std::string bytes = request + std::to_string(i);
    ::send(clients[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(clients[i], SHUT_WR);
    served += readAll(clients[i]) == "HTTP/1.1 200 Connection Established\r\n\r\necho:" + std::to_string(i);
    ::close(clients[i]);
  }
  EXPECT_EQ(served, kClients);
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  for (auto& echo : echoes) echo.join();
  ::close(listener);
}

// A loopback target that runs `serve` on each of the `connections` it
// accepts, each on a thread of its own.
class ScriptedTarget {
 public:
  ScriptedTarget(int connections, std::function<void(int fd)> serve) {
    listener_ = vindle::testing::listenLoopback(port_, connections + 8);
    EXPECT_TRUE(listener_.valid());
    acceptor_ = std::thread([this, connections, serve = std::move(serve)] {
      for (int i = 0; i < connections; ++i) {
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) return;
        int fd = ::accept(listener_.get(), nullptr, nullptr);
        if (fd < 0) return;
        servers_.emplace_back([fd, serve] {
          serve(fd);
          ::close(fd);
        });
      }
    });
  }
  ~ScriptedTarget() { join(); }
  // Waits until every connection was served.
  void join() {
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& server : servers_) server.join();
    servers_.clear();
  }
  std::uint16_t port() const { return port_; }

 private:
  UniqueFd listener_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

// A client whose CONNECT to 127.0.0.1:targetPort went through: the proxy's
// reply is read, what follows is the target's.
int openTunnel(std::uint16_t proxyPort, std::uint16_t targetPort) {
  int fd = connectTo(proxyPort);
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(targetPort) + " HTTP/1.1\r\n\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  constexpr std::string_view kReply = "HTTP/1.1 200 Connection Established\r\n\r\n";
  std::string reply(kReply.size(), '\0');
  EXPECT_EQ(::recv(fd, reply.data(), reply.size(), MSG_WAITALL), static_cast<ssize_t>(reply.size()));
  EXPECT_EQ(reply, kReply);
  return fd;
}

// Bytes of a long stream whose every position can be checked.
std::uint8_t patternByte(std::uint64_t at) { return static_cast<std::uint8_t>(at % 251); }

// Sends `size` pattern bytes; false when the peer went away first.
bool sendPattern(int fd, std::uint64_t size) {
  std::vector<std::uint8_t> chunk(65536);
  for (std::uint64_t at = 0; at < size;) {
    size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), size - at));
    for (size_t i = 0; i < n; ++i) chunk[i] = patternByte(at + i);
    ssize_t sent = ::send(fd, chunk.data(), n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    at += static_cast<std::uint64_t>(sent);
  }
  return true;
}

// Reads to the end of the stream: how many bytes came, and whether each
// was the pattern's.
struct PatternRead {
  std::uint64_t bytes = 0;
  bool intact = true;
};
PatternRead readPattern(int fd) {
  PatternRead got;
  std::vector<std::uint8_t> chunk(65536);
  ssize_t n;
  while ((n = ::recv(fd, chunk.data(), chunk.size(), 0)) > 0) {
    for (ssize_t i = 0; i < n; ++i) got.intact = got.intact && chunk[i] == patternByte(got.bytes + i);
    got.bytes += static_cast<std::uint64_t>(n);
  }
  return got;
}

// What the relay does with the ends of streams, a client that reads
// nothing, and many clients at once.
TEST_F(LocalProxyTest, RelayPassesHalfClosesHoldsBackAndServesManyAtOnce) {
  struct Case {
    const char* name;
    std::function<void(std::uint16_t proxyPort)> run;
  };
  const Case cases[] = {
      {"the client ends its side first and still gets the whole answer",
       [](std::uint16_t proxyPort) {
         constexpr std::uint64_t kAnswer = 8 << 20;
         std::string asked;
         ScriptedTarget target(1, [&](int fd) {
           asked = readAll(fd);
           sendPattern(fd, kAnswer);
         });
         int client = openTunnel(proxyPort, target.port());
         ::send(client, "question", 8, MSG_NOSIGNAL);
         ::shutdown(client, SHUT_WR);
         PatternRead got = readPattern(client);
         ::close(client);
         target.join();
         EXPECT_EQ(asked, "question");
         EXPECT_EQ(got.bytes, kAnswer);
         EXPECT_TRUE(got.intact);
       }},
      {"the target ends its side first and still gets the client's later bytes",
       [](std::uint16_t proxyPort) {
         std::string heard;
         ScriptedTarget target(1, [&](int fd) {
           ::send(fd, "answer", 6, MSG_NOSIGNAL);
           ::shutdown(fd, SHUT_WR);
           heard = readAll(fd);
         });
         int client = openTunnel(proxyPort, target.port());
         EXPECT_EQ(readAll(client), "answer");
         ::send(client, "after the answer", 16, MSG_NOSIGNAL);
         ::shutdown(client, SHUT_WR);
         EXPECT_EQ(readAll(client), "");
         ::close(client);
         target.join();
         EXPECT_EQ(heard, "after the answer");
       }},
      {"a client that reads nothing holds the target back, then gets every byte",
       [](std::uint16_t proxyPort) {
         constexpr std::uint64_t kSize = 64ull << 20;
         std::atomic<std::uint64_t> pushedUnread{0};
         std::atomic<bool> heldBack{false};
         ScriptedTarget target(1, [&](int fd) {
           // Sends until the relay takes nothing for half a second, then
           // the rest as the client reads.
           std::vector<std::uint8_t> chunk(65536);
           std::uint64_t at = 0;
           while (at < kSize) {
             size_t n = static_cast<size_t>(std::min<std::uint64_t>(chunk.size(), kSize - at));
             for (size_t i = 0; i < n; ++i) chunk[i] = patternByte(at + i);
             size_t off = 0;
             while (off < n) {
               ssize_t sent = ::send(fd, chunk.data() + off, n - off, MSG_NOSIGNAL | MSG_DONTWAIT);
               if (sent > 0) {
                 off += static_cast<size_t>(sent);
                 continue;
               }
               if (sent < 0 && errno != EAGAIN) return;
               pollfd p{fd, POLLOUT, 0};
               if (::poll(&p, 1, heldBack ? 10000 : 500) == 0) {
                 if (heldBack) return;
                 pushedUnread = at + off;
                 heldBack = true;
               }
             }
             at += n;
           }
           if (!heldBack) pushedUnread = kSize;
           heldBack = true;
         });
         int client = openTunnel(proxyPort, target.port());
         for (int i = 0; i < 3000 && !heldBack; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
         PatternRead got = readPattern(client);
         ::close(client);
         target.join();
         // Socket buffers of both hops hold some megabytes; a relay that
         // kept reading would have taken all of it.
         EXPECT_LT(pushedUnread.load(), 32ull << 20);
         EXPECT_EQ(got.bytes, kSize);
         EXPECT_TRUE(got.intact);
       }},
      {"many clients relay at once, each gets its own bytes back",
       [](std::uint16_t proxyPort) {
         constexpr int kClients = 100;
         ScriptedTarget target(kClients, [](int fd) {
           char buffer[256];
           ssize_t n;
           while ((n = ::recv(fd, buffer, sizeof(buffer), 0)) > 0) ::send(fd, buffer, n, MSG_NOSIGNAL);
         });
         std::vector<int> clients;
         for (int i = 0; i < kClients; ++i) clients.push_back(openTunnel(proxyPort, target.port()));
         for (int i = 0; i < kClients; ++i) {
           std::string bytes = "client " + std::to_string(i);
           ::send(clients[i], bytes.data(), bytes.size(), MSG_NOSIGNAL);
         }
         for (int fd : clients) ::shutdown(fd, SHUT_WR);
         int served = 0;
         for (int i = 0; i < kClients; ++i) {
           served += readAll(clients[i]) == "client " + std::to_string(i);
           ::close(clients[i]);
         }
         target.join();
         EXPECT_EQ(served, kClients);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run(port_);
  }
}

// Runs fn in a forked child; true when it returned true.
bool inChild(const std::function<bool()>& fn) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(fn() ? 0 : 1);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Sends `bytes` to the proxy on `port` at `from` and reads the whole answer.
std::string exchangeFrom(std::uint16_t port, const char* from, const std::string& bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval timeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, from, &address.sin_addr);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
    ::shutdown(fd, SHUT_WR);
    answer = readAll(fd);
  }
  ::close(fd);
  return answer;
}

// A network namespace of its own whose loopback also carries 10.77.0.1, so
// that a client on that address comes from the local network.
bool enterLANNamespace() {
  return ::unshare(CLONE_NEWNET) == 0 && std::system("ip link set lo up && ip addr add 10.77.0.1/8 dev lo") == 0;
}

bool lanCredentialsScenario() {
  if (!enterLANNamespace()) return false;
  setSystemLogEnabled(false);
  NullTunnelLog log;
  // The cases come one right after another: no wait after a wrong answer.
  LocalProxyLimits limits;
  limits.loginFirstDelay = std::chrono::milliseconds(0);
  LocalProxyServer server(log, limits);
  std::uint16_t port = freePort();
  if (server.start(port, true, LocalProxyCredentials{"u", "p"})) return false;
  auto exchange = [&](const char* from, const std::string& bytes) { return exchangeFrom(port, from, bytes); };
  EchoTarget target;
  std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request.push_back(static_cast<char>(target.port() >> 8));
  request.push_back(static_cast<char>(target.port() & 0xFF));
  std::string success("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
  struct {
    const char* name;
    const char* from;
    std::string bytes;
    std::string answer;
  } cases[] = {
      {"LAN, no auth offered", "10.77.0.1", std::string("\x05\x01\x00", 3), std::string("\x05\xFF", 2)},
      {"LAN, wrong password", "10.77.0.1", std::string("\x05\x01\x02\x01\x01u\x01x", 8),
       std::string("\x05\x02\x01\x01", 4)},
      {"LAN, HTTP without credentials", "10.77.0.1", "CONNECT 127.0.0.1:1 HTTP/1.1\r\n\r\n",
       "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"proxy\"\r\n\r\n"},
      {"LAN, username/password", "10.77.0.1", std::string("\x05\x01\x02\x01\x01u\x01p", 8) + request,
       std::string("\x05\x02\x01\x00", 4) + success + "echo:"},
  };
  bool ok = true;
  for (const auto& c : cases) {
    std::string answer = exchange(c.from, c.bytes);
    if (answer != c.answer) {
      std::fprintf(stderr, "%s: got %zu bytes\n", c.name, answer.size());
      ok = false;
    }
  }
  return ok;
}

TEST(LocalProxyLAN, ClientsOfOtherMachinesMustGiveTheCredentialsWhenSet) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs root and ip";
  EXPECT_TRUE(inChild(lanCredentialsScenario));
}

// Guessing the password from another machine: after a wrong answer the next
// one is not even checked until the address's wait is over, and an address
// gets only so many wrong answers a minute; loopback clients never log in.
bool lanLoginThrottleScenario() {
  if (!enterLANNamespace()) return false;
  setSystemLogEnabled(false);
  NullTunnelLog log;
  EchoTarget target;
  std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
  request.push_back(static_cast<char>(target.port() >> 8));
  request.push_back(static_cast<char>(target.port() & 0xFF));
  const std::string wrong("\x05\x01\x02\x01\x01u\x01x", 8);
  const std::string right = std::string("\x05\x01\x02\x01\x01u\x01p", 8) + request;
  const std::string refused("\x05\x02\x01\x01", 4);
  const std::string served = std::string("\x05\x02\x01\x00", 4) + std::string("\x05\x00\x00\x01\0\0\0\0\0\0", 10) + "echo:";
  bool ok = true;
  auto expect = [&](const char* what, const std::string& got, const std::string& want) {
    if (got == want) return;
    std::fprintf(stderr, "%s: got %zu bytes\n", what, got.size());
    ok = false;
  };
  {
    // A wait far longer than the test: the right password right after a
    // wrong one is refused, from that address only.
    LocalProxyLimits limits;
    limits.loginFirstDelay = std::chrono::hours(1);
    LocalProxyServer server(log, limits);
    std::uint16_t port = freePort();
    if (server.start(port, true, LocalProxyCredentials{"u", "p"})) return false;
    expect("wrong password", exchangeFrom(port, "10.77.0.1", wrong), refused);
    expect("right password while held back", exchangeFrom(port, "10.77.0.1", right), refused);
  }
  {
    // No wait, three wrong answers a minute: the fourth try is refused even
    // with the right password.
    LocalProxyLimits limits;
    limits.loginFirstDelay = std::chrono::milliseconds(0);
    limits.loginFailuresPerMinute = 3;
    LocalProxyServer server(log, limits);
    std::uint16_t port = freePort();
    if (server.start(port, true, LocalProxyCredentials{"u", "p"})) return false;
    expect("right password first", exchangeFrom(port, "10.77.0.1", right), served);
    for (int i = 0; i < 3; ++i) expect("wrong password", exchangeFrom(port, "10.77.0.1", wrong), refused);
    expect("right password past the cap", exchangeFrom(port, "10.77.0.1", right), refused);
  }
  return ok;
}

TEST(LocalProxyLAN, PasswordGuessesAreHeldBackAndCappedPerAddress) {
  if (::geteuid() != 0 || ::access("/usr/sbin/ip", X_OK) != 0) GTEST_SKIP() << "needs root and ip";
  EXPECT_TRUE(inChild(lanLoginThrottleScenario));
}

TEST_F(LocalProxyTest, UnreachableTargetGetsTheFailureReply) {
  int client = connectTo(port_);
  std::string request = "CONNECT 127.0.0.1:" + std::to_string(freePort()) + " HTTP/1.1\r\n\r\n";
  ::send(client, request.data(), request.size(), 0);
  EXPECT_EQ(readAll(client), "HTTP/1.1 502 Bad Gateway\r\n\r\n");
  ::close(client);
}

TEST_F(LocalProxyTest, MalformedAndOversizedRequestsAreClosedWithoutReply) {
  int client = connectTo(port_);
  std::string request = "GET / HTTP/1.1\r\n\r\n";
  ::send(client, request.data(), request.size(), 0);
  EXPECT_EQ(readAll(client), "");
  ::close(client);

  client = connectTo(port_);
  std::string head = "CONNECT h:80 HTTP/1.1\r\n" + std::string(20000, 'x');
  ::send(client, head.data(), head.size(), MSG_NOSIGNAL);
  EXPECT_EQ(readAll(client), "");
  ::close(client);
}

TEST_F(LocalProxyTest, StartWhileRunningAndStopTwiceChangeNothing) {
  EXPECT_FALSE(server_.start(port_ + 1, false));
  EXPECT_EQ(server_.port(), port_);
  server_.stop();
  server_.stop();
  EXPECT_FALSE(server_.isRunning());
  EXPECT_EQ(server_.port(), 0);
}

}  // namespace
}  // namespace vindle::tunnel
