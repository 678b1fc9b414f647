// Two engines in one process, each with its own configuration and local
// proxy port, carrying traffic at the same time; and two whose parts one
// thread drives, each part serving only the engine that owns it.

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "dns/tun_dns.h"
#include "local/local_proxy.h"
#include "loop/loop.h"
#include "route/config.h"
#include "route/router.h"
#include "testing/engine_runner.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "testing/tun_client.h"
#include "vindlecore/vindlecore.h"
#include "testing/services.h"

namespace {

using namespace vc::testing;

// Whether this process still holds a socket listening on the loopback port.
// A connect to the port cannot tell: with the suite running in parallel,
// another test may bind the freed port, or the connect may meet itself.
bool listening_here(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      auto colon = local.rfind(':');
      if (state != "0A" || colon == std::string::npos) continue;  // 0A: listening
      if (std::stoi(local.substr(colon + 1), nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
    }
  }
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code linkError;
    auto target = std::filesystem::read_symlink(entry.path(), linkError);
    if (!linkError && inodes.count(target.string())) return true;
  }
  return false;
}

void echo(int c) {
  char buf[16384];
  while (true) {
    ssize_t n = ::recv(c, buf, sizeof buf, 0);
    if (n <= 0) return;
    if (!send_text(c, std::string(buf, static_cast<size_t>(n)))) return;
  }
}

struct Engine {
  vc_engine_t* engine = nullptr;
  int port = 0;
  LogCapture log;
};

// Serves the local proxy on the port; the name given is refused, and
// "mapped.test" is the address given.
std::string document(const std::string& rejected, const std::string& mapped, int port) {
  return R"({"outbound":{"type":"direct"},"hosts":[{"domain":"mapped.test","ip":")" + mapped +
         R"("}],"route":{"rules":[{"type":"domainSuffix","value":")" + rejected +
         R"(","action":"reject"},{"type":"final","action":"direct"}]},"localProxy":{"port":)" + std::to_string(port) +
         "}}";
}

// Starts the engine with that document, on the port given or one of its own.
void start(Engine& e, const std::string& rejected, const std::string& mapped, int port = 0) {
  e.port = port != 0 ? port : free_port();
  e.engine = vc_engine_new_in(vc::testing::test_services());
  ASSERT_NE(e.engine, nullptr);
  vc_engine_set_log_callback(e.engine, &LogCapture::sink, &e.log);
  ASSERT_EQ(vc_engine_start_without_tun(e.engine, document(rejected, mapped, e.port).c_str()), 0);
}

// A SOCKS5 CONNECT to host:port through the proxy; the reply code, or -1.
int socks_open(int proxy_port, const std::string& host, int port, int* fd_out) {
  int fd = connect_loopback(proxy_port);
  *fd_out = fd;
  if (fd < 0 || !send_text(fd, std::string("\x05\x01\x00", 3))) return -1;
  if (read_n(fd, 2) != std::string("\x05\x00", 2)) return -1;
  std::string req("\x05\x01\x00\x03", 4);
  req += static_cast<char>(host.size());
  req += host;
  req += static_cast<char>(port >> 8);
  req += static_cast<char>(port & 0xff);
  if (!send_text(fd, req)) return -1;
  std::string reply = read_n(fd, 10);
  return reply.size() == 10 ? static_cast<unsigned char>(reply[1]) : -1;
}

// Sends the payload through the proxy to the echo server and reads it back.
bool round_trip(int proxy_port, const std::string& host, int echo_port, const std::string& payload) {
  int fd = -1;
  bool ok = socks_open(proxy_port, host, echo_port, &fd) == 0;
  if (ok) {
    std::thread writer([fd, &payload] { send_text(fd, payload); });
    ok = read_n(fd, payload.size()) == payload;
    writer.join();
  }
  if (fd >= 0) ::close(fd);
  return ok;
}

// The engine whose loop ran a task posted to it.
vc_engine_t* loop_engine_of_post(vc_engine_t* target) {
  auto ran = std::make_shared<std::promise<vc_engine_t*>>();
  std::future<vc_engine_t*> got = ran->get_future();
  if (!vc::engine_post(target, [ran] { ran->set_value(vc::current_engine()); })) return nullptr;
  if (got.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return nullptr;
  return got.get();
}

class TwoServingEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    vc::resolver_clear_cache(vc::testing::test_services());
    // Every name is this machine, found after a while on the resolver thread:
    // the session waits for the answer, which must wake its own engine's loop.
    vc::resolver_set_backend(vc::testing::test_services(), &loopback_after<50000>);
  }
  void TearDown() override {
    for (Engine* e : {&a_, &b_})
      if (e->engine != nullptr) vc_engine_free(e->engine);
    vc::resolver_wait_idle(vc::testing::test_services());
    vc::resolver_set_backend(vc::testing::test_services(), nullptr);
    vc::resolver_clear_cache(vc::testing::test_services());
  }
  // Starts both engines on one port and waits until both listen on it.
  int start_both_on_one_port() {
    int port = free_port();
    start(a_, "refused.test", "127.0.0.1", port);
    start(b_, "refused.test", "127.0.0.1", port);
    for (Engine* e : {&a_, &b_}) EXPECT_TRUE(e->log.wait_for("listening on 127.0.0.1:" + std::to_string(port)));
    return port;
  }
  // Opens `count` clients through the port to the echo server one after the
  // other, each relaying before the next comes.
  static std::vector<int> open_relaying(int port, int echo_port, int count) {
    std::vector<int> clients;
    for (int i = 0; i < count; ++i) {
      int fd = -1;
      EXPECT_EQ(socks_open(port, "mapped.test", echo_port, &fd), 0) << "client " << i;
      clients.push_back(fd);
      EXPECT_TRUE(send_text(fd, "ping"));
      EXPECT_EQ(read_n(fd, 4), "ping") << "client " << i;
    }
    return clients;
  }
  Engine a_, b_;
};

TEST_F(TwoServingEngines, EachCarriesItsOwnTrafficAndOutlivesTheOther) {
  ScriptedServer server(echo);
  start(a_, "mirror.test", "127.0.0.1");  // a refuses the name b serves
  start(b_, "echo.test", "127.0.0.3");    // and b the one a serves

  // Work handed to an engine from another thread runs on that engine's loop.
  EXPECT_EQ(loop_engine_of_post(a_.engine), a_.engine);
  EXPECT_EQ(loop_engine_of_post(b_.engine), b_.engine);

  // Each routes the two names by its own rules.
  int fd = -1;
  EXPECT_EQ(socks_open(a_.port, "mirror.test", server.port(), &fd), 2);
  ::close(fd);
  EXPECT_EQ(socks_open(b_.port, "echo.test", server.port(), &fd), 2);
  ::close(fd);
  // Each builds its chains with its own configuration: the name one maps to
  // the server's address the other maps to one where nothing listens.
  EXPECT_TRUE(round_trip(a_.port, "mapped.test", server.port(), "through a's own hosts entry"));
  EXPECT_FALSE(round_trip(b_.port, "mapped.test", server.port(), "through b's own hosts entry"));

  // Both carry transfers at the same time, each client over its own name.
  struct Transfer {
    Engine* engine;
    const char* host;
    std::string payload;
    bool ok = false;
  };
  std::vector<Transfer> transfers;
  for (uint32_t i = 0; i < 6; ++i)
    transfers.push_back(
        {i % 2 == 0 ? &a_ : &b_, i % 2 == 0 ? "echo.test" : "mirror.test", random_bytes(256 * 1024 + i, 100 + i)});
  std::vector<std::thread> clients;
  for (Transfer& t : transfers)
    clients.emplace_back([&t, &server] { t.ok = round_trip(t.engine->port, t.host, server.port(), t.payload); });
  for (std::thread& c : clients) c.join();
  for (const Transfer& t : transfers) EXPECT_TRUE(t.ok) << t.host << " through port " << t.engine->port;

  // Each engine's log holds its own sessions only.
  EXPECT_TRUE(a_.log.contains("[LOCALPROXY] REJECT mirror.test"));
  EXPECT_FALSE(a_.log.contains("REJECT echo.test"));
  EXPECT_TRUE(b_.log.contains("[LOCALPROXY] REJECT echo.test"));
  EXPECT_FALSE(b_.log.contains("REJECT mirror.test"));

  // The second engine going leaves the first serving, with fresh names that
  // still have to be resolved.
  int b_port = b_.port;
  vc_engine_free(b_.engine);
  b_.engine = nullptr;
  vc::resolver_clear_cache(vc::testing::test_services());
  EXPECT_FALSE(listening_here(b_port));
  EXPECT_EQ(loop_engine_of_post(a_.engine), a_.engine);
  EXPECT_TRUE(round_trip(a_.port, "echo.test", server.port(), random_bytes(128 * 1024, 7)));
  EXPECT_EQ(socks_open(a_.port, "mirror.test", server.port(), &fd), 2);
  ::close(fd);
}

// The engines that serve the queues of one TUN device run one configuration,
// local proxy port and all: they share the port's listening socket (the
// second neither fails to bind it nor leaves its loop out), a client that
// comes while one loop is busy is taken by the other, and the socket stays
// open until the last of them stops; a reload that moves the port moves both.
TEST_F(TwoServingEngines, EnginesOfOnePortShareItsListener) {
  ScriptedServer server(echo);
  int port = free_port();
  start(a_, "refused.test", "127.0.0.1", port);
  start(b_, "refused.test", "127.0.0.1", port);
  std::string listening = "listening on 127.0.0.1:" + std::to_string(port);
  for (Engine* e : {&a_, &b_}) {
    EXPECT_TRUE(e->log.wait_for(listening)) << (e == &a_ ? "a" : "b");
    EXPECT_FALSE(e->log.contains("failed")) << (e == &a_ ? "a" : "b");
  }
  for (Engine* busy : {&a_, &b_}) {
    std::promise<void> holding, release;
    std::shared_future<void> released = release.get_future().share();
    ASSERT_TRUE(vc::engine_post(busy->engine, [&holding, released] {
      holding.set_value();
      released.wait();
    }));
    holding.get_future().wait();
    EXPECT_TRUE(round_trip(port, "mapped.test", server.port(), "while one loop is busy"))
        << "the loop of " << (busy == &a_ ? "b" : "a") << " takes it";
    release.set_value();
  }
  int moved = free_port();
  for (Engine* e : {&a_, &b_}) {
    ASSERT_EQ(vc_engine_reload(e->engine, document("refused.test", "127.0.0.1", moved).c_str()), 0);
    EXPECT_TRUE(e->log.wait_for("listening on 127.0.0.1:" + std::to_string(moved))) << (e == &a_ ? "a" : "b");
  }
  EXPECT_FALSE(listening_here(port)) << "the old port closes with the last engine that left it";
  port = moved;
  EXPECT_TRUE(round_trip(port, "mapped.test", server.port(), "on the port both moved to"));
  for (Engine* e : {&a_, &b_}) EXPECT_FALSE(e->log.contains("failed")) << (e == &a_ ? "a" : "b");
  vc_engine_free(b_.engine);
  b_.engine = nullptr;
  EXPECT_TRUE(round_trip(port, "mapped.test", server.port(), "after the other engine stopped"));
  vc_engine_free(a_.engine);
  a_.engine = nullptr;
  EXPECT_FALSE(listening_here(port)) << "the socket closes with its last engine";
}

// Clients that stay (long downloads) spread over the engines of the port
// even though the loop that took one is idle again when the next comes: a
// waking loop hands the client to the engine with the fewest sessions.
TEST_F(TwoServingEngines, ClientsThatStayAreSpreadOverTheEnginesOfThePort) {
  ScriptedServer server(echo);
  int port = start_both_on_one_port();
  constexpr int kClients = 6;
  std::vector<int> clients = open_relaying(port, server.port(), kClients);
  EXPECT_EQ(vc::local_proxy_session_count(a_.engine), kClients / 2);
  EXPECT_EQ(vc::local_proxy_session_count(b_.engine), kClients / 2);
  // Every one of them still relays, whichever loop took it.
  for (int fd : clients) {
    EXPECT_TRUE(send_text(fd, "again"));
    EXPECT_EQ(read_n(fd, 5), "again");
    ::close(fd);
  }
}

// An engine that stopped but has not let go of the port yet runs no more
// tasks: clients are not handed to it.
TEST_F(TwoServingEngines, AStoppedEngineOfThePortIsHandedNoClient) {
  ScriptedServer server(echo);
  int port = start_both_on_one_port();
  vc_engine_stop(b_.engine);
  std::vector<int> clients = open_relaying(port, server.port(), 3);
  EXPECT_EQ(vc::local_proxy_session_count(a_.engine), 3);
  for (int fd : clients) ::close(fd);
}

// An engine whose parts the test's thread drives without starting it: its
// tunnel is one end of a datagram socket pair, its loop is never run but by
// the test.
struct DrivenEngine {
  vc_engine_t* engine = nullptr;
  int tun[2] = {-1, -1};

  bool start(const char* document) {
    if (socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0, tun) != 0) return false;
    engine = vc_engine_new_in(vc::testing::test_services());
    engine->tun_fd.store(tun[0]);
    int error = 0;
    engine->loop = vc_loop_new(&error);
    if (engine->loop == nullptr) return false;
    engine->loop_link = vc_loop_link_of(engine->loop);
    vc_config_t* cfg = vc_config_parse(document);
    if (cfg == nullptr) return false;
    engine->config.store(cfg);
    engine->router.store(vc_router_new(cfg));
    return true;
  }
  ~DrivenEngine() {
    if (engine != nullptr) {
      vc::dns_tunnel_teardown(engine);
      vc_loop_destroy(engine->loop);  // the engine never ran it
      engine->loop = nullptr;
      vc_engine_free(engine);
    }
    for (int fd : tun)
      if (fd >= 0) ::close(fd);
  }
  // A datagram from the tunnel client 198.18.0.1:40000 to 198.18.0.53:port.
  void send(const std::string& payload, uint16_t port = 53) const {
    vc_udp_datagram_t d{};
    d.src = vc_ip_endpoint_t{4, {198, 18, 0, 1}, 40000};
    d.dst = vc_ip_endpoint_t{4, {198, 18, 0, 53}, port};
    d.payload = reinterpret_cast<const uint8_t*>(payload.data());
    d.length = payload.size();
    vc_udp_input(engine, &d);
  }
  // The UDP payload of the next packet written to this engine's tunnel.
  std::optional<std::string> reply() const {
    char frame[70000];
    ssize_t n = ::recv(tun[1], frame, sizeof frame, 0);
    if (n < 28) return std::nullopt;
    return std::string(frame + 28, static_cast<size_t>(n - 28));
  }
};

std::string dns_query(const std::string& name, uint16_t type) {
  std::string q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  size_t start = 0;
  while (start <= name.size()) {
    size_t dot = std::min(name.find('.', start), name.size());
    q += static_cast<char>(dot - start);
    q += name.substr(start, dot - start);
    start = dot + 1;
  }
  q += '\0';
  q += static_cast<char>(type >> 8);
  q += static_cast<char>(type);
  q += std::string("\x00\x01", 2);
  return q;
}

// The address of the single A answer that ends a reply.
std::string last_a(const std::string& reply) {
  char t[INET_ADDRSTRLEN] = "";
  if (reply.size() >= 4) inet_ntop(AF_INET, reply.data() + reply.size() - 4, t, sizeof t);
  return t;
}

void record_forward(void* seen, uint32_t id, const char*, const uint8_t*, uint16_t) {
  static_cast<std::vector<uint32_t>*>(seen)->push_back(id);
}

// Two engines with different settings in one thread: while the thread runs
// one engine's work, datagrams, host answers and housekeeping handed to the
// other engine's parts are served by that engine alone: its configuration,
// its name cache, its tunnel and its counters.
TEST(TwoDrivenEngines, EachEnginesPartsServeItAloneWhileTheThreadRunsTheOther) {
  DrivenEngine a, b;
  ASSERT_TRUE(a.start(R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]},
                          "tunnel":{"stunResponseIp":"203.0.113.7"}})"));
  ASSERT_TRUE(b.start(R"({"outbound":{"type":"direct"},
        "outbounds":[{"type":"socks5","tag":"viahost","server":"127.0.0.1","port":1080,"resolveViaLocalDNS":true}],
        "route":{"rules":[{"type":"domainSuffix","value":"held.test","action":"viahost"},
                          {"type":"final","action":"direct"}],"always_real_ip":["real.test"]},
        "tunnel":{"stunResponseIp":"203.0.113.9"}})"));
  vc_dns_cache_put(vc_engine_name_cache(b.engine), "real.test", "93.184.216.34", nullptr, 60);
  std::vector<uint32_t> forwarded_a, forwarded_b;
  vc_engine_set_dns_forward_callback(a.engine, record_forward, &forwarded_a);
  vc_engine_set_dns_forward_callback(b.engine, record_forward, &forwarded_b);
  vc::EngineThread running_a(a.engine);

  // b's always-real-IP list and b's name cache answer on b's tunnel; a,
  // asked the same, answers from its fake pool.
  b.send(dns_query("real.test", 1));
  auto real = b.reply();
  ASSERT_TRUE(real);
  EXPECT_EQ(last_a(*real), "93.184.216.34");
  EXPECT_FALSE(a.reply());
  a.send(dns_query("real.test", 1));
  auto fake = a.reply();
  ASSERT_TRUE(fake);
  EXPECT_EQ(last_a(*fake).rfind("198.1", 0), 0u) << last_a(*fake);
  EXPECT_FALSE(b.reply());

  // A STUN binding request is answered with b's own address (XORed with the
  // magic cookie's first byte).
  std::string binding("\x00\x01\x00\x00\x21\x12\xa4\x42" "0123456789ab", 20);
  b.send(binding, 3478);
  auto mapped = b.reply();
  ASSERT_TRUE(mapped);
  ASSERT_EQ(mapped->size(), 32u);
  EXPECT_EQ(static_cast<uint8_t>((*mapped)[31]), 9 ^ 0x42);
  EXPECT_FALSE(a.reply());

  // A DNS-override name of b goes to b's host; its answer, completed on b's
  // loop, reaches b's client and b's byte counter.
  std::string txt = dns_query("held.test", 16);
  b.send(txt);
  ASSERT_EQ(forwarded_b.size(), 1u);
  EXPECT_TRUE(forwarded_a.empty());
  std::string answer = txt;
  answer[2] = static_cast<char>(answer[2] | 0x80);
  vc_dns_forward_complete(b.engine, forwarded_b[0], reinterpret_cast<const uint8_t*>(answer.data()), answer.size());
  vc_loop_run_once(b.engine->loop, 0);
  vc_dns_housekeeping(b.engine);
  auto delivered = b.reply();
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, answer);
  EXPECT_EQ(b.engine->bytes_down.load(), answer.size());
  EXPECT_EQ(a.engine->bytes_down.load(), 0u);
  EXPECT_FALSE(a.reply());
}

// Two engines with a tunnel each, as on two queues of one device: each runs
// a copy of the stack of its own, and the address one answered a name's
// query with on its tunnel leads the other's datagrams to that name.
TEST_F(TwoServingEngines, ANameAnsweredOnOneTunnelServesTheOthersFlows) {
  UdpEchoServer echo;
  LogCapture log_a, log_b;
  EngineRunner a, b;
  const std::string doc = R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}]}})";
  ASSERT_TRUE(a.start(doc, log_a));
  ASSERT_TRUE(b.start(doc, log_b));
  ASSERT_TRUE(log_a.wait_for("epoll event loop started"));
  ASSERT_TRUE(log_b.wait_for("epoll event loop started"));
  EXPECT_TRUE(log_a.contains("lwIP network stack initialized (copy 0)"));
  EXPECT_TRUE(log_b.contains("lwIP network stack initialized (copy 1)"));

  // A's tunnel answers the query with a fake address.
  TunClient client_a(a.tun_fd());
  // A query for the A record of echo.test.
  const char kQuery[] = "\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00\x04" "echo\x04" "test\x00\x00\x01\x00\x01";
  std::string query(kQuery, sizeof kQuery - 1);
  ASSERT_TRUE(client_a.send_udp(ipv4_endpoint("10.7.0.2", 40000), ipv4_endpoint("198.18.0.53", 53), query));
  auto answer = client_a.receive_udp(5000);
  ASSERT_TRUE(answer);
  ASSERT_GE(answer->payload.size(), query.size() + 16);
  char fake[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, answer->payload.data() + answer->payload.size() - 4, fake, sizeof fake);
  ASSERT_EQ(std::string(fake).rfind("198.1", 0), 0u) << fake;

  // B's tunnel carries datagrams to it to the name, while A carries its own.
  TunClient client_b(b.tun_fd());
  auto reply = client_b.exchange(ipv4_endpoint("10.7.0.3", 40001), ipv4_endpoint(fake, echo.port()), "across");
  ASSERT_TRUE(reply) << "no answer through the second tunnel";
  EXPECT_EQ(*reply, "across");
  EXPECT_TRUE(log_b.contains(std::string("-> echo.test")));
  auto own = client_a.exchange(ipv4_endpoint("10.7.0.2", 40002), ipv4_endpoint("127.0.0.1", echo.port()), "own");
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, "own");
}

}  // namespace
