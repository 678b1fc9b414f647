#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "engine/lan_address.h"
#include "local/local_proxy.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "testing/services.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

// Starts an engine serving the local proxy on the port, for the scenarios
// that run in a child process of their own; nullptr when it did not start.
vc_engine_t* start_proxy_engine(int port, const std::string& local_proxy_extra, LogCapture* log) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  int tun[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun) != 0) return nullptr;
  vc_engine_t* e = vc_engine_new_in(vc::testing::test_services());
  if (log != nullptr) vc_engine_set_log_callback(e, &LogCapture::sink, log);
  std::string doc = R"({"outbound":{"type":"direct"},"localProxy":{"port":)" + std::to_string(port) +
                    local_proxy_extra + "}}";
  if (vc_engine_start(e, tun[0], doc.c_str()) != 0) {
    vc_engine_free(e);
    return nullptr;
  }
  return e;
}

// A client of the proxy's port at the IPv4 address given (network order: a
// LAN address of the scenario's namespace, or loopback) whose reads give up
// after 5 s; -1 when it cannot connect.
int connect_via(uint32_t address_be, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = address_be;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}
int connect_via(const char* address, int port) {
  in_addr a{};
  return inet_pton(AF_INET, address, &a) == 1 ? connect_via(a.s_addr, port) : -1;
}

class LocalProxy : public ::testing::Test {
 protected:
  void start(const std::string& rules = R"([{"type":"final","action":"direct"}])", bool allow_lan = false,
             const std::string& local_proxy_extra = "") {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun_), 0);
    port_ = free_port();
    engine_ = vc_engine_new_in(services_);
    vc_engine_set_log_callback(engine_, &LogCapture::sink, &log_);
    std::string doc = R"({"outbound":{"type":"direct"},"route":{"rules":)" + rules +
                      R"(},"localProxy":{"port":)" + std::to_string(port_) +
                      (allow_lan ? R"(,"allowLAN":true)" : "") + local_proxy_extra + "}}";
    ASSERT_EQ(vc_engine_start(engine_, tun_[0], doc.c_str()), 0);
  }
  void stop() {
    if (engine_ != nullptr) vc_engine_free(engine_);
    engine_ = nullptr;
    if (tun_[0] >= 0) {
      ::close(tun_[0]);
      ::close(tun_[1]);
    }
    tun_[0] = tun_[1] = -1;
  }
  void TearDown() override {
    stop();
    vc_services_free(services_);
  }
  // Greets without authentication and asks for a CONNECT to host:port.
  int socks_connect(const std::string& host, int port, std::string* reply, int fd = -1) {
    if (fd < 0) fd = connect_loopback(port_);
    EXPECT_TRUE(send_text(fd, std::string("\x05\x01\x00", 3)));
    EXPECT_EQ(read_n(fd, 2), std::string("\x05\x00", 2));
    std::string req("\x05\x01\x00\x03", 4);
    req += static_cast<char>(host.size());
    req += host;
    req += static_cast<char>(port >> 8);
    req += static_cast<char>(port & 0xff);
    EXPECT_TRUE(send_text(fd, req));
    *reply = read_n(fd, 10);
    return fd;
  }

  int tun_[2] = {-1, -1};
  int port_ = 0;
  vc_services_t* services_ = vc_services_new();
  vc_engine_t* engine_ = nullptr;
  LogCapture log_;
};

// SOCKS5 greetings from a loopback client: "no authentication" whatever was
// offered (credentials, when set, bind clients of other machines only).
TEST_F(LocalProxy, SocksGreetingsAreAnsweredWithoutAuthentication) {
  ScriptedServer server([](int c) { send_text(c, "served"); });
  struct {
    const char* name;
    std::string greeting;
  } kCases[] = {
      {"no auth", std::string("\x05\x01\x00", 3)},
      {"username/password only", std::string("\x05\x01\x02", 3)},
      {"both", std::string("\x05\x02\x00\x02", 4)},
      {"no methods", std::string("\x05\x00", 2)},
  };
  for (bool credentials : {false, true}) {
    start(R"([{"type":"final","action":"direct"}])", false, credentials ? R"(,"username":"u","password":"p")" : "");
    for (const auto& c : kCases) {
      int fd = connect_loopback(port_);
      ASSERT_TRUE(send_text(fd, c.greeting)) << c.name;
      EXPECT_EQ(read_n(fd, 2), std::string("\x05\x00", 2)) << c.name << " credentials=" << credentials;
      ASSERT_TRUE(send_text(fd, socks5_loopback_connect(server.port())));
      std::string reply = read_all(fd);
      EXPECT_EQ(reply.size(), 16u) << c.name;
      EXPECT_EQ(reply.substr(reply.size() < 6 ? 0 : reply.size() - 6), "served") << c.name;
      ::close(fd);
    }
    stop();
  }
}

// Runs in a child: the resolver's thread must not outlive into the forks of
// later tests.
bool half_close_scenario() {
  ScriptedServer server([](int c) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.find("ping") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\npong");
  });
  // A name that takes a while to resolve, so that the client has ended its
  // sending side well before the proxy can connect.
  vc::resolver_set_backend(vc::testing::test_services(), &loopback_after<300000>);
  int proxy_port = free_port();
  vc_engine_t* e = start_proxy_engine(proxy_port, "", nullptr);
  if (e == nullptr) return false;
  std::string port = std::to_string(server.port());
  auto socks = [&](const std::string& host) { return socks5_name_request(host, server.port()) + "ping"; };
  struct {
    const char* name;
    std::string request;
    std::string reply_start;
  } kCases[] = {
      {"SOCKS5", socks("slow-socks.test"), std::string("\x05\x00\x05\x00", 4)},
      {"HTTP CONNECT", "CONNECT slow-connect.test:" + port + " HTTP/1.1\r\n\r\nping",
       "HTTP/1.1 200 Connection Established\r\n\r\n"},
      {"plain HTTP", "POST http://slow-plain.test:" + port + "/x HTTP/1.1\r\nContent-Length: 4\r\n\r\nping",
       "HTTP/1.1 200 OK"},
  };
  bool ok = true;
  for (const auto& c : kCases) {
    int fd = connect_loopback(proxy_port);
    send_text(fd, c.request);
    ::shutdown(fd, SHUT_WR);
    std::string answer = read_all(fd);
    if (answer.rfind(c.reply_start, 0) != 0 || answer.find("pong") == std::string::npos) {
      fprintf(stderr, "%s: got %zu bytes\n", c.name, answer.size());
      ok = false;
    }
    ::close(fd);
  }
  vc_engine_free(e);
  return ok;
}

TEST(LocalProxyHalfClose, RequestBeforeTheNameResolvesStillGetsTheAnswer) {
  EXPECT_TRUE(run_in_child(half_close_scenario));
}

// With an encrypted resolver chosen, DIRECT names go to the host's resolver
// only: the engine's own (clear-text) lookup is never used, and a name the
// host has no address for is refused as soon as it says so.
std::atomic<int> g_engine_lookups{0};
bool counting_resolve(const std::string&, bool, sockaddr_storage&, sockaddr_storage&, bool&, bool&) {
  ++g_engine_lookups;
  return false;
}
void host_resolver(void* cache, const char* name, int32_t) {
  std::thread([n = std::string(name), cache = static_cast<vc_name_cache_t*>(cache)] {
    if (n == "found.test") vc_dns_cache_put(cache, n.c_str(), "127.0.0.1", nullptr, 60);
    else vc_dns_cache_put_failed(cache, n.c_str());
  }).detach();
}
void smart_dns(void*, const char*, int32_t) {}

bool encrypted_resolver_scenario() {
  ScriptedServer server([](int c) { send_text(c, "served"); });
  vc::resolver_set_backend(vc::testing::test_services(), &counting_resolve);
  int proxy_port = free_port();
  LogCapture log;
  vc_engine_t* e = start_proxy_engine(proxy_port, "", &log);
  if (e == nullptr) return false;
  vc_engine_set_real_ip_callback(e, host_resolver, vc_engine_name_cache(e));
  vc_engine_set_smart_dns_callback(e, smart_dns, nullptr);
  struct {
    const char* host;
    std::string reply;  // the SOCKS5 reply code and what follows
  } kCases[] = {{"found.test", std::string("\x05\x00", 2)}, {"missing.test", std::string("\x05\x04", 2)}};
  bool ok = true;
  for (const auto& c : kCases) {
    int fd = connect_loopback(proxy_port);
    send_text(fd, socks5_name_request(c.host, server.port()));
    std::string answer = read_all(fd);
    if (answer.substr(2, 2) != c.reply) {
      fprintf(stderr, "%s: reply %zu bytes\n", c.host, answer.size());
      ok = false;
    }
    ::close(fd);
  }
  if (!log.contains("missing.test: the encrypted resolver has no address for it — refused")) {
    fprintf(stderr, "no refusal line\n");
    ok = false;
  }
  if (log.contains("no address for missing.test in time")) ok = false;
  if (g_engine_lookups.load() != 0) {
    fprintf(stderr, "the engine looked up %d names itself\n", g_engine_lookups.load());
    ok = false;
  }
  vc_engine_free(e);
  return ok;
}

TEST(LocalProxyEncryptedResolver, NamesGoToTheHostAndUnansweredOnesAreRefusedAtOnce) {
  EXPECT_TRUE(run_in_child(encrypted_resolver_scenario));
}

// CONNECT to the proxy's own port, however spelt, would feed it to itself.
TEST_F(LocalProxy, ConnectToItsOwnListenerIsRefused) {
  start();
  std::string port = std::to_string(port_);
  for (const char* host : {"127.0.0.1", "127.0.0.2", "0.0.0.0", "localhost", "[::ffff:127.0.0.1]", "[::1]"}) {
    int fd = connect_loopback(port_);
    ASSERT_TRUE(send_text(fd, std::string("CONNECT ") + host + ":" + port + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 403", 0), 0u) << host;
    ::close(fd);
  }
  std::string reply;
  int fd = socks_connect("127.0.0.1", port_, &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 2);  // not allowed
  ::close(fd);
  EXPECT_EQ(log_.count_containing("(the proxy's own listener)"), 7u);
}

TEST_F(LocalProxy, PlainRequestsThatCouldBeReadTwoWaysAreRefused) {
  std::mutex mu;
  std::vector<std::string> seen;
  ScriptedServer server([&](int c) {
    std::string got;
    char buf[4096];
    ssize_t n;
    while (got.find("\r\n\r\n") == std::string::npos && (n = ::recv(c, buf, sizeof buf, 0)) > 0)
      got.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard lock(mu);
      seen.push_back(got);
    }
    send_text(c, "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  });
  start();
  std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
  struct {
    const char* name;
    std::string request;
    const char* status;
  } kCases[] = {
      {"no Host", "GET " + url + " HTTP/1.1\r\nAccept: */*\r\n\r\n", "HTTP/1.1 204"},
      {"NUL byte", "GET " + url + " HTTP/1.1\r\nX-A: a" + std::string(1, '\0') + "b\r\n\r\n", "HTTP/1.1 400"},
      {"bare CR", "GET " + url + " HTTP/1.1\r\nX-A: a\rb\r\n\r\n", "HTTP/1.1 400"},
      {"Content-Length and Transfer-Encoding",
       "POST " + url + " HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "HTTP/1.1 400"},
  };
  for (const auto& c : kCases) {
    int fd = connect_loopback(port_);
    ASSERT_TRUE(send_text(fd, c.request)) << c.name;
    EXPECT_EQ(read_all(fd).rfind(c.status, 0), 0u) << c.name;
    ::close(fd);
  }
  std::lock_guard lock(mu);
  ASSERT_EQ(seen.size(), 1u);  // only the request without Host went on
  EXPECT_NE(seen[0].find("\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"), std::string::npos)
      << seen[0];
}

TEST_F(LocalProxy, RejectRuleAnswersAfterRouting) {
  start(R"([{"type":"domainSuffix","value":"blocked.test","action":"reject"},{"type":"final","action":"direct"}])");
  std::string reply;
  int fd = socks_connect("ads.blocked.test", 443, &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 2);  // connection not allowed by ruleset
  ::close(fd);

  fd = connect_loopback(port_);
  ASSERT_TRUE(send_text(fd, "CONNECT ads.blocked.test:443 HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 403", 0), 0u);
  ::close(fd);
  EXPECT_TRUE(log_.contains("[LOCALPROXY] REJECT ads.blocked.test:443"));
}

TEST_F(LocalProxy, RefusedConnectionIsReportedToTheClient) {
  start();
  int closed_port = free_port();
  std::string reply;
  int fd = socks_connect("127.0.0.1", closed_port, &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 5);  // connection refused
  ::close(fd);
  fd = connect_loopback(port_);
  ASSERT_TRUE(send_text(fd, "CONNECT 127.0.0.1:" + std::to_string(closed_port) + " HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(read_all(fd).rfind("HTTP/1.1 502", 0), 0u);
  ::close(fd);
}

TEST_F(LocalProxy, HalfCloseIsForwardedBothWays) {
  ScriptedServer server([](int c) {
    bool eof = false;
    std::string got = read_all(c, &eof);
    if (eof) send_text(c, "got:" + got);
  });
  start();
  std::string reply;
  int fd = socks_connect("127.0.0.1", server.port(), &reply);
  ASSERT_EQ(reply.size(), 10u);
  ASSERT_EQ(reply[1], 0);
  ASSERT_TRUE(send_text(fd, "hello"));
  ::shutdown(fd, SHUT_WR);
  bool eof = false;
  EXPECT_EQ(read_all(fd, &eof), "got:hello");
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST_F(LocalProxy, PipelinedRequestForAnotherHostNeverReachesTheFirst) {
  std::mutex mu;
  std::string seen;
  ScriptedServer server([&](int c) {
    std::string got;
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    timeval tv{0, 300000};
    setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ssize_t n = ::recv(c, buf, sizeof buf, 0);  // anything more that arrives
    if (n > 0) got.append(buf, static_cast<size_t>(n));
    {
      std::lock_guard lock(mu);
      seen = got;
    }
    send_text(c, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok");
  });
  start();
  int fd = connect_loopback(port_);
  std::string first = "GET http://127.0.0.1:" + std::to_string(server.port()) +
                      "/a HTTP/1.1\r\nHost: x\r\nProxy-Authorization: Basic c2VjcmV0\r\n\r\n";
  std::string second = "GET http://other.test/b HTTP/1.1\r\nHost: other.test\r\n\r\n";
  ASSERT_TRUE(send_text(fd, first + second));
  std::string response = read_all(fd);
  EXPECT_EQ(response.rfind("HTTP/1.1 200 OK", 0), 0u);
  ::close(fd);
  std::lock_guard lock(mu);
  EXPECT_EQ(seen.rfind("GET /a HTTP/1.1\r\n", 0), 0u) << seen;
  EXPECT_EQ(seen.find("other.test"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Proxy-Authorization"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Connection: close"), std::string::npos) << seen;
}

TEST_F(LocalProxy, SilentClientIsClosedAtTheRequestDeadline) {
  vc::local_proxy_set_timeouts(services_, {300, 300, 60000});
  start();
  int fd = connect_loopback(port_);
  bool eof = false;
  read_all(fd, &eof);
  EXPECT_TRUE(eof);
  ::close(fd);
}

TEST_F(LocalProxy, IdleClientsDoNotLockOutTheNextOne) {
  ScriptedServer server([](int c) { send_text(c, "served"); });
  start();
  std::vector<int> held;
  for (int i = 0; i < 200; ++i) {
    int fd = connect_loopback(port_);
    ASSERT_GE(fd, 0);
    held.push_back(fd);
  }
  std::string reply;
  int fd = socks_connect("127.0.0.1", server.port(), &reply);
  ASSERT_EQ(reply.size(), 10u);
  EXPECT_EQ(reply[1], 0);
  EXPECT_EQ(read_all(fd), "served");
  ::close(fd);
  for (int h : held) ::close(h);
}

// With every session taken, a new client waits in the listen queue and is
// served once one ends, instead of being closed. Sixteen sessions (a small
// descriptor limit), each held by a silent client of its own address.
bool queued_client_scenario() {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = 256 + 3 * 16;
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0) return false;
  ScriptedServer server([](int c) { send_text(c, "served"); });
  int port = free_port();
  vc::local_proxy_set_timeouts(vc::testing::test_services(), {15000, 15000, 60000, 300});
  LogCapture log;
  vc_engine_t* e = start_proxy_engine(port, "", &log);
  if (e == nullptr) return false;
  auto connect_from = [&](int host_byte) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0x7f000000u | static_cast<uint32_t>(host_byte));
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    for (int i = 0; i < 100 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0; ++i) ::usleep(20000);
    return fd;
  };
  std::vector<int> held;
  for (int i = 0; i < 16; ++i) held.push_back(connect_from(10 + i));
  for (int i = 0; i < 500 && vc::local_proxy_session_count(e) < 16; ++i) ::usleep(10000);
  bool ok = vc::local_proxy_session_limit(e) == 16 && vc::local_proxy_session_count(e) == 16;
  int fd = connect_from(100);
  send_text(fd, socks5_loopback_request(server.port()));
  std::string reply = read_all(fd);
  if (reply.size() != 18 || reply.substr(12) != "served") {
    fprintf(stderr, "queued client got %zu bytes\n", reply.size());
    log.print_containing();
    ok = false;
  }
  ::close(fd);
  for (int h : held) ::close(h);
  vc_engine_free(e);
  return ok;
}

TEST(LocalProxyQueue, ClientBeyondTheLimitWaitsAndIsServed) { EXPECT_TRUE(run_in_child(queued_client_scenario)); }

// Many programs of this machine open connections at the same moment (a
// browser, a package manager): all of them owe their request at once, and
// every one is served; none is closed to make room for another.
bool many_local_clients_scenario() {
  constexpr int kClients = 300;
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  rl.rlim_cur = std::min<rlim_t>(rl.rlim_max, 4096);
  if (setrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur < 4 * kClients + 256) return true;  // nothing to show here
  ScriptedServer server([](int c) { send_text(c, "served"); });
  int port = free_port();
  // Deadlines long enough for a slow machine to go through them in turn.
  vc::local_proxy_set_timeouts(vc::testing::test_services(), {120000, 120000, 120000, 120000});
  LogCapture log;
  vc_engine_t* e = start_proxy_engine(port, "", &log);
  if (e == nullptr) return false;
  std::vector<int> clients;
  for (int i = 0; i < kClients; ++i) clients.push_back(connect_loopback(port));
  for (int i = 0; i < 1000 && vc::local_proxy_session_count(e) < kClients; ++i) ::usleep(10000);
  int served = 0;
  std::string req = socks5_loopback_request(server.port());
  for (int fd : clients) {
    send_text(fd, req);
    std::string reply = read_all(fd);
    served += reply.size() == 18 && reply.substr(12) == "served";
    ::close(fd);
  }
  vc_engine_free(e);
  if (served != kClients) {
    fprintf(stderr, "%d of %d clients served\n", served, kClients);
    log.print_containing();
  }
  return served == kClients;
}

TEST(LocalProxyQueue, ManyConcurrentLocalClientsAreAllServed) { EXPECT_TRUE(run_in_child(many_local_clients_scenario)); }

// Enters a network namespace of its own whose default route leaves from a
// private address, so that a client on that address is a LAN peer; false,
// with a line on stderr, when it cannot.
bool enter_lan_namespace() {
  if (unshare(CLONE_NEWNET) != 0) {
    fprintf(stderr, "unshare failed: %s\n", strerror(errno));
    return false;
  }
  int rc = std::system("ip link set lo up && ip addr add 10.77.0.1/8 dev lo && "
                       "ip route add default dev lo src 10.77.0.1");
  if (rc != 0) {
    fprintf(stderr, "ip failed: %d\n", rc);
    return false;
  }
  return true;
}

// Runs a scenario that enters the namespace above in a child process;
// skipped where network namespaces cannot be made.
void run_in_lan_namespace(bool (*scenario)()) {
  if (!can_unshare_network("/usr/sbin/ip", X_OK)) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_TRUE(run_in_child(scenario));
}

bool lan_scenario() {
  if (!enter_lan_namespace()) return false;
  uint32_t lan = vc::default_route_ipv4();
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &lan, text, sizeof text);
  if (std::string(text) != "10.77.0.1") {
    fprintf(stderr, "default route address %s\n", text);
    return false;
  }
  ScriptedServer server([](int c) { send_text(c, "local"); });
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  int tun[2];
  socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun);
  int port = free_port();
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  std::string doc = R"({"outbound":{"type":"direct"},"localProxy":{"port":)" + std::to_string(port) +
                    R"(,"allowLAN":true}})";
  if (vc_engine_start(e, tun[0], doc.c_str()) != 0 || !log.wait_for("(LAN)")) {
    fprintf(stderr, "no LAN listener\n");
    return false;
  }
  auto socks = [&](uint32_t via, const std::string& host) {
    int fd = connect_via(via, port);
    std::string reply;
    if (fd >= 0 && send_text(fd, std::string("\x05\x01\x00", 3)) && read_n(fd, 2) == std::string("\x05\x00", 2)) {
      std::string req("\x05\x01\x00\x03", 4);
      req += static_cast<char>(host.size());
      req += host;
      req += static_cast<char>(server.port() >> 8);
      req += static_cast<char>(server.port() & 0xff);
      send_text(fd, req);
      reply = read_n(fd, 10);
      if (reply.size() == 10 && reply[1] == 0) reply += read_n(fd, 5);
    }
    if (fd >= 0) ::close(fd);
    return reply;
  };
  bool ok = true;
  for (const char* target : {"127.0.0.1", "localhost"}) {
    std::string r = socks(lan, target);
    if (r.size() != 10 || r[1] != 2) {
      fprintf(stderr, "LAN client to %s got %zu reply bytes\n", target, r.size());
      ok = false;
    }
  }
  std::string served = socks(htonl(INADDR_LOOPBACK), "127.0.0.1");
  if (served.size() != 15 || served[1] != 0 || served.substr(10) != "local") {
    fprintf(stderr, "loopback client got %zu bytes\n", served.size());
    ok = false;
  }
  ok = ok && log.count_containing("[LOCALPROXY] refused") == 2;
  if (!ok) log.print_containing("LOCALPROXY");
  vc_engine_free(e);
  return ok;
}

TEST(LocalProxyLan, LanClientsCannotReachLocalTargets) { run_in_lan_namespace(lan_scenario); }

// With credentials set, a client of another machine must give them (SOCKS5
// username/password, or Proxy-Authorization for HTTP); loopback clients
// are served as before.
bool lan_auth_scenario() {
  if (!enter_lan_namespace()) return false;
  int target = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in t{};
  t.sin_family = AF_INET;
  socklen_t tl = sizeof t;
  if (::bind(target, reinterpret_cast<sockaddr*>(&t), sizeof t) != 0 || ::listen(target, 16) != 0 ||
      getsockname(target, reinterpret_cast<sockaddr*>(&t), &tl) != 0)
    return false;
  uint16_t target_port = ntohs(t.sin_port);
  std::thread serving([target] {
    int c;
    while ((c = ::accept(target, nullptr, nullptr)) >= 0) {
      send_text(c, "lan");
      ::close(c);
    }
  });
  int port = free_port();
  LogCapture log;
  // The cases come one right after another: no wait after a wrong answer.
  vc::local_proxy_set_login_limits(vc::testing::test_services(), {.first_delay = std::chrono::milliseconds(0)});
  vc_engine_t* e = start_proxy_engine(port, R"(,"allowLAN":true,"username":"u","password":"p")", &log);
  if (e == nullptr) return false;
  bool ok = log.wait_for("(LAN)");
  auto exchange = [&](const char* via, const std::string& bytes) {
    int fd = connect_via(via, port);
    std::string answer;
    if (fd >= 0 && send_text(fd, bytes)) answer = read_all(fd);
    if (fd >= 0) ::close(fd);
    return answer;
  };
  std::string request("\x05\x01\x00\x01\x0a\x4d\x00\x01", 8);
  request += static_cast<char>(target_port >> 8);
  request += static_cast<char>(target_port & 0xff);
  std::string success("\x05\x00\x00\x01\0\0\0\0\0\0", 10);
  std::string connect = "CONNECT 10.77.0.1:" + std::to_string(target_port) + " HTTP/1.1\r\n";
  struct {
    const char* name;
    const char* via;
    std::string bytes;
    std::string answer;
  } kCases[] = {
      {"LAN, no auth offered", "10.77.0.1", std::string("\x05\x01\x00", 3), std::string("\x05\xff", 2)},
      {"LAN, username/password", "10.77.0.1", std::string("\x05\x01\x02\x01\x01u\x01p", 8) + request,
       std::string("\x05\x02\x01\x00", 4) + success + "lan"},
      {"LAN, both offered", "10.77.0.1", std::string("\x05\x02\x00\x02\x01\x01u\x01p", 9) + request,
       std::string("\x05\x02\x01\x00", 4) + success + "lan"},
      {"LAN, wrong password", "10.77.0.1", std::string("\x05\x01\x02\x01\x01u\x01x", 8) + request,
       std::string("\x05\x02\x01\x01", 4)},
      {"LAN, HTTP without credentials", "10.77.0.1", connect + "\r\n", "HTTP/1.1 407"},
      {"LAN, HTTP with credentials", "10.77.0.1", connect + "Proxy-Authorization: Basic dTpw\r\n\r\n",
       "HTTP/1.1 200 Connection Established\r\n\r\nlan"},
      {"loopback, no auth", "127.0.0.1", std::string("\x05\x01\x00", 3) + request,
       std::string("\x05\x00", 2) + success + "lan"},
  };
  for (const auto& c : kCases) {
    std::string answer = exchange(c.via, c.bytes);
    bool match = c.answer.rfind("HTTP/1.1 407", 0) == 0 ? answer.rfind(c.answer, 0) == 0 : answer == c.answer;
    if (!match) {
      fprintf(stderr, "%s: got %zu bytes\n", c.name, answer.size());
      ok = false;
    }
  }
  vc_engine_free(e);
  ::shutdown(target, SHUT_RDWR);
  ::close(target);
  serving.join();
  return ok;
}

TEST(LocalProxyLan, LanClientsMustGiveTheCredentialsWhenSet) { run_in_lan_namespace(lan_auth_scenario); }

// Two engines serving one port with credentials set (the queues of one
// tunnel): a wrong answer taken by one engine holds the address back on the
// other as well, so spreading guesses over the loops gains nothing.
bool shared_logins_scenario() {
  if (!enter_lan_namespace()) return false;
  int port = free_port();
  LogCapture log_a, log_b;
  vc::local_proxy_set_login_limits(vc::testing::test_services(), {.first_delay = std::chrono::milliseconds(60000)});
  const std::string extra = R"(,"allowLAN":true,"username":"u","password":"p")";
  vc_engine_t* a = start_proxy_engine(port, extra, &log_a);
  vc_engine_t* b = start_proxy_engine(port, extra, &log_b);
  bool ok = a != nullptr && b != nullptr && log_a.wait_for("(LAN)") && log_b.wait_for("(LAN)");
  // One SOCKS5 login from the LAN address while the other engine's loop is
  // held up, so that this one's takes it: the server's answer to it.
  auto login_through = [port](vc_engine_t* held, const char* password) {
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    if (!vc::engine_post(held, [&holding, released] {
          holding.set_value();
          released.wait();
        }))
      return std::string("not posted");
    holding.get_future().wait();
    int fd = connect_via("10.77.0.1", port);
    std::string answer;
    if (fd >= 0 && send_text(fd, std::string("\x05\x01\x02\x01\x01u\x01", 7) + password)) answer = read_n(fd, 4);
    if (fd >= 0) ::close(fd);
    release.set_value();
    return answer;
  };
  const std::string refused("\x05\x02\x01\x01", 4), accepted("\x05\x02\x01\x00", 4);
  if (ok) {
    std::string first = login_through(b, "x");  // a takes it
    std::string next = login_through(a, "p");   // b takes it
    if (first != refused || next != refused) {
      fprintf(stderr, "wrong answer through a: %zu bytes; right one through b after it: %s\n", first.size(),
              next == accepted ? "accepted" : "refused or none");
      ok = false;
    }
    ok = ok && log_b.contains("held back a login");
  }
  if (a != nullptr) vc_engine_free(a);
  if (b != nullptr) vc_engine_free(b);
  vc::local_proxy_set_login_limits(vc::testing::test_services(), {});
  return ok;
}

TEST(LocalProxyLan, WrongAnswersHoldTheAddressBackOnEveryEngineOfThePort) {
  run_in_lan_namespace(shared_logins_scenario);
}

TEST(LocalProxyPeers, OnlyLocalNetworksMayUseTheLanListener) {
  const struct {
    const char* address;
    bool allowed;
  } cases[] = {
      {"192.168.1.20", true},       {"10.9.8.7", true},     {"172.31.0.1", true}, {"172.32.0.1", false},
      {"169.254.3.4", true},        {"8.8.8.8", false},     {"fd00::1", true},    {"fe80::1", true},
      {"::ffff:192.168.0.2", true}, {"2001:db8::1", false},
  };
  for (const auto& c : cases) {
    sockaddr_storage ss{};
    auto& v4 = reinterpret_cast<sockaddr_in&>(ss);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(ss);
    if (inet_pton(AF_INET, c.address, &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
    } else {
      v6.sin6_family = AF_INET6;
      ASSERT_EQ(inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1) << c.address;
    }
    EXPECT_EQ(vc::lan_peer_allowed(ss), c.allowed) << c.address;
  }
}

}  // namespace
