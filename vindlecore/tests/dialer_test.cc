#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "chain/chain.h"
#include "chain/dialer.h"
#include "common/engine_record.h"
#include "common/log.h"
#include "route/config.h"
#include "route/policy.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/memory_layer.h"
#include "testing/net_helpers.h"
#include "testing/services.h"
#include "vindlecore/crash_handlers.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

TEST(Dialer, HostsOverridesMatchWildcardsAndWholeNames) {
  vc::ConfigPtr cfg(vc_config_parse(R"({"hosts":[{"domain":"*.b.c","ip":"10.0.0.1"},{"domain":"Exact.org","ip":"::1"}]})"));
  ASSERT_NE(cfg, nullptr);
  EXPECT_STREQ(vc_hosts_lookup(cfg.get(), "b.c"), "10.0.0.1");
  EXPECT_STREQ(vc_hosts_lookup(cfg.get(), "x.B.c"), "10.0.0.1");
  EXPECT_EQ(vc_hosts_lookup(cfg.get(), "xb.c"), nullptr);
  EXPECT_STREQ(vc_hosts_lookup(cfg.get(), "exact.ORG"), "::1");
  EXPECT_EQ(vc_hosts_lookup(cfg.get(), "a.exact.org"), nullptr);
}

std::atomic<int> g_backend_calls{0};
bool fake_backend(const std::string& name, bool, sockaddr_storage& v4, sockaddr_storage&, bool& has_v4, bool&) {
  ++g_backend_calls;
  if (name != "deferred.test") return false;
  auto& a = reinterpret_cast<sockaddr_in&>(v4);
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  has_v4 = true;
  return true;
}

TEST(Dialer, NamesAreResolvedOffTheCallersThreadAndTheDialRepeats) {
  // The resolver is its engine's services'; the engine is never started.
  vc_engine_t* e = vc_engine_new_in(vc::testing::test_services());
  vc::resolver_set_backend(vc::testing::test_services(), &fake_backend);
  vc::resolver_clear_cache(vc::testing::test_services());
  sockaddr_storage out{};
  socklen_t len = 0;
  int family = 0;
  EXPECT_EQ(vc_resolve_target(e, "deferred.test", 8080, SOCK_STREAM, &out, &len, &family, 1, 1, "DIRECT"), -2);
  vc::resolver_wait_idle(vc::testing::test_services());
  ASSERT_EQ(vc_resolve_target(e, "deferred.test", 8080, SOCK_STREAM, &out, &len, &family, 1, 1, "DIRECT"), 0);
  EXPECT_EQ(family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<sockaddr_in&>(out).sin_port), 8080);
  EXPECT_EQ(vc_resolve_target(e, "missing.test", 1, SOCK_STREAM, &out, &len, &family, 1, 1, "DIRECT"), -2);
  vc::resolver_wait_idle(vc::testing::test_services());
  EXPECT_EQ(vc_resolve_target(e, "missing.test", 1, SOCK_STREAM, &out, &len, &family, 1, 1, "DIRECT"), -1);
  EXPECT_EQ(vc_resolve_target(e, "", 1, SOCK_STREAM, &out, &len, &family, 1, 1, "DIRECT"), -1);
  EXPECT_EQ(vc_resolve_target(e, "::1", 9, SOCK_STREAM, &out, &len, &family, 0, 0, "DIRECT"), 0);
  EXPECT_EQ(family, AF_INET6);
  vc::resolver_set_backend(vc::testing::test_services(), nullptr);
  vc::resolver_clear_cache(vc::testing::test_services());
  vc_engine_free(e);
}

TEST(ChainBuilder, DirectDeferralAndInvalidOutbounds) {
  vc_engine_t* e = vc_engine_new_in(vc::testing::test_services());
  vc::resolver_set_backend(vc::testing::test_services(), &fake_backend);
  vc::resolver_clear_cache(vc::testing::test_services());
  ScriptedServer server([](int c) { send_text(c, "hi"); });
  vc_target_t t{};
  ASSERT_TRUE(vc::make_target("deferred.test", static_cast<uint16_t>(server.port()), false, t));
  int fd = 99;
  EXPECT_EQ(vc_chain_build(e, vc_direct_outbound(), &t, &fd), nullptr);
  EXPECT_EQ(fd, -2);
  vc::resolver_wait_idle(vc::testing::test_services());
  vc::StreamPtr s(vc_chain_build(e, vc_direct_outbound(), &t, &fd));
  ASSERT_NE(s, nullptr);
  EXPECT_GE(fd, 0);
  uint8_t buf[8];
  ssize_t n = 0;
  for (int i = 0; i < 500 && n == 0; ++i) {
    n = s->read(s.get(), buf, sizeof buf);
    if (n == 0) usleep(2000);
  }
  EXPECT_EQ(n, 2);

  vc::ConfigPtr cfg(vc_config_parse(R"({"outbound":{"type":"Vless","server":"127.0.0.1","port":1}})"));
  EXPECT_EQ(vc_chain_build(nullptr, &cfg->primary, &t, &fd), nullptr);
  EXPECT_EQ(fd, -1);
  vc::ConfigPtr vless(vc_config_parse(R"({"outbound":{"type":"vless","server":"127.0.0.1","port":1}})"));
  EXPECT_EQ(vc_chain_build(nullptr, &vless->primary, &t, &fd), nullptr);  // no user id
  vc::resolver_set_backend(vc::testing::test_services(), nullptr);
  vc::resolver_clear_cache(vc::testing::test_services());
  vc_engine_free(e);
}

// Settings are read whole at any length; one that becomes a host name
// (dialled, or sent as the TLS server name) is refused at 256 bytes, with a
// line that names the setting and never shows its text.
TEST(ChainBuilder, AHostNameLongerThan255BytesIsRefusedNeverCut) {
  const std::string longest(255, 'n');
  const std::string over(256, 'n');
  struct {
    const char* name;
    std::string outbound;
    const char* log;  // null: not refused for its length
  } cases[] = {
      {"server", R"({"type":"trojan","port":1,"password":"p","server":")" + over + R"("})", "its server is 256 bytes"},
      {"TLS server name",
       R"({"type":"trojan","server":"127.0.0.1","port":1,"password":"p","tls":{"server_name":")" + over + R"("}})",
       "its TLS server name is 256 bytes"},
      {"TLS server name at the limit",
       R"({"type":"trojan","server":"127.0.0.1","port":1,"password":"p","tls":{"server_name":")" + longest + R"("}})",
       nullptr},
      {"TLS peer name",
       R"({"type":"trojan","server":"127.0.0.1","port":1,"password":"p","tls":{"peer_name":")" + over + R"("}})",
       "its TLS peer name is 256 bytes"},
      {"ShadowTLS name",
       R"({"type":"shadowsocks","server":"127.0.0.1","port":1,"password":"p","method":"aes-128-gcm",
           "shadowtls":{"version":3,"password":"x","sni":")" +
           over + R"("}})",
       "its ShadowTLS name is 256 bytes"},
  };
  for (const auto& c : cases) {
    vc::ConfigPtr cfg(vc_config_parse((R"({"outbound":)" + c.outbound + "}").c_str()));
    ASSERT_NE(cfg, nullptr) << c.name;
    EXPECT_EQ(cfg->primary.invalid, VC_OUT_OK) << c.name;
    CapturedLog log;
    vc_target_t t{};
    ASSERT_TRUE(vc::make_target("example.com", 80, false, t));
    int fd = 99;
    vc::StreamPtr s(vc_chain_build(nullptr, &cfg->primary, &t, &fd));
    if (c.log != nullptr) {
      EXPECT_EQ(s, nullptr) << c.name;
      EXPECT_EQ(fd, -1) << c.name;
      EXPECT_TRUE(log.contains(c.log)) << c.name;
    } else {
      EXPECT_FALSE(log.contains("bytes, more than the 255 a host name takes")) << c.name;
    }
    EXPECT_FALSE(log.contains(longest)) << c.name;
  }
}

TEST(Dialer, WireGuardDialTakesTheHandedOverSocketMarked) {
  if (geteuid() != 0) GTEST_SKIP() << "SO_MARK needs CAP_NET_ADMIN";
  // The dial takes its engine's mark and socket, and no other engine's.
  vc_engine_t* engine = vc_engine_new();
  vc_engine_t* other = vc_engine_new();
  ASSERT_NE(engine, nullptr);
  ASSERT_NE(other, nullptr);
  vc_engine_set_bypass_mark(other, 0x1111);
  EXPECT_EQ(vc_engine_bypass_mark(engine), 0u);
  vc_engine_set_bypass_mark(engine, 0x5a5a);
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  vc_engine_adopt_wireguard_socket(engine, fd);
  vc::ConfigPtr cfg(vc_config_parse(
      R"({"outbound":{"type":"wireguard","server":"127.0.0.1","port":51820,"privateKey":"k","publicKey":"k"}})"));
  ASSERT_NE(cfg, nullptr);
  int others = create_outbound_socket(other, &cfg->primary);
  EXPECT_NE(others, fd);
  if (others >= 0) ::close(others);
  int got = create_outbound_socket(engine, &cfg->primary);
  EXPECT_EQ(got, fd);
  EXPECT_NE(fcntl(got, F_GETFL) & O_NONBLOCK, 0);  // handed over blocking, dialled non-blocking
  uint32_t mark = 0;
  socklen_t len = sizeof mark;
  ASSERT_EQ(getsockopt(got, SOL_SOCKET, SO_MARK, &mark, &len), 0);
  EXPECT_EQ(mark, 0x5a5au);
  // Used once: the next dial opens a socket of its own.
  int next = create_outbound_socket(engine, &cfg->primary);
  EXPECT_NE(next, fd);
  ::close(got);
  if (next >= 0) ::close(next);
  vc_engine_free(engine);
  vc_engine_free(other);
}

// In a network namespace with only loopback: a dial to an unroutable
// address shuts the engine's reach gate, and only that engine's. The other
// engine dials loopback as before, and the gated one stays gated.
bool reach_gate_scenario() {
  if (unshare(CLONE_NEWNET) != 0 || std::system("ip link set lo up") != 0) return false;
  uint16_t port = 0;
  int listener = vc::testing::bind_loopback(SOCK_STREAM, &port);
  if (listener < 0 || ::listen(listener, 4) != 0) return false;
  std::string near = R"({"outbound":{"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(port) + "}}";
  vc::ConfigPtr unroutable(vc_config_parse(R"({"outbound":{"type":"socks5","server":"203.0.113.9","port":1080}})"));
  vc::ConfigPtr loopback(vc_config_parse(near.c_str()));
  vc_engine_t* gated = vc_engine_new();
  vc_engine_t* other = vc_engine_new();
  if (unroutable == nullptr || loopback == nullptr || gated == nullptr || other == nullptr) return false;
  auto dial = [](vc_engine_t* engine, const vc_outbound_t* o) {
    int fd = create_outbound_socket(engine, o);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  };
  bool ok = !dial(gated, &unroutable->primary);  // ENETUNREACH: the gate shuts
  bool gated_loopback = dial(gated, &loopback->primary);
  bool other_loopback = dial(other, &loopback->primary);
  if (gated_loopback || !other_loopback)
    fprintf(stderr, "gated engine dialed: %d, other engine dialed: %d\n", gated_loopback, other_loopback);
  ok = ok && !gated_loopback && other_loopback;
  vc_reach_gate_clear(gated);
  ok = ok && dial(gated, &loopback->primary);
  vc_engine_free(gated);
  vc_engine_free(other);
  ::close(listener);
  return ok;
}

TEST(Dialer, AnUnreachableNetworkGatesOnlyTheEngineThatMetIt) {
  if (!can_unshare_network()) GTEST_SKIP() << "needs root and network namespaces";
  EXPECT_TRUE(run_in_child(reach_gate_scenario));
}

// Both buffer sizes of a socket, as the kernel reports them once its
// connect has finished (the kernel sizes a stream socket on connecting).
std::pair<int, int> buffer_sizes(int fd) {
  pollfd p{fd, POLLOUT, 0};
  poll(&p, 1, 10000);
  int send = 0, receive = 0;
  socklen_t len = sizeof send;
  getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send, &len);
  len = sizeof receive;
  getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive, &len);
  return {send, receive};
}

// A stream socket keeps the kernel's sizing, so that its window can grow
// with a transfer (a set size would pin it): a dialled one reports what a
// plain socket connected the same way does. Datagram sockets are enlarged.
TEST(Dialer, StreamSocketsKeepTheKernelsBufferSizing) {
  ScriptedServer server([](int) {});
  auto port = static_cast<uint16_t>(server.port());
  int plain = connect_loopback_socket(SOCK_STREAM | SOCK_NONBLOCK, port);
  std::pair<int, int> kernel = buffer_sizes(plain);
  ::close(plain);

  vc_target_t t{};
  ASSERT_TRUE(vc::make_target("127.0.0.1", port, false, t));
  vc::ConfigPtr cfg(vc_config_parse(
      (R"({"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":)" + std::to_string(port) +
       R"(,"method":"aes-128-gcm","password":"p"}})").c_str()));
  ASSERT_NE(cfg, nullptr);
  struct Case {
    const char* name;
    int fd;
  };
  for (const Case& c : {Case{"direct", vc_dial_direct(nullptr, &t, 0)}, Case{"proxy", create_outbound_socket(nullptr, &cfg->primary)}}) {
    ASSERT_GE(c.fd, 0) << c.name;
    // The loop thread never blocks on a dialled socket, nor does a child inherit it.
    EXPECT_NE(fcntl(c.fd, F_GETFL) & O_NONBLOCK, 0) << c.name;
    EXPECT_NE(fcntl(c.fd, F_GETFD) & FD_CLOEXEC, 0) << c.name;
    EXPECT_EQ(buffer_sizes(c.fd), kernel) << c.name;
    ::close(c.fd);
  }
  vc_target_t udp{};
  ASSERT_TRUE(vc::make_target("127.0.0.1", port, true, udp));
  int datagram = vc_dial_direct(nullptr, &udp, 0);
  ASSERT_GE(datagram, 0);
  EXPECT_GE(buffer_sizes(datagram).second, 524288);
  ::close(datagram);
}

TEST(ChainBuilder, HostHeader) {
  char out[300];
  vc_host_header("a.b", 8080, 0, 1, out);
  EXPECT_STREQ(out, "a.b:8080");
  vc_host_header("a.b", 443, 1, 1, out);
  EXPECT_STREQ(out, "a.b");
  vc_host_header("2001:db8::1", 8443, 1, 1, out);
  EXPECT_STREQ(out, "[2001:db8::1]:8443");
  vc_host_header("a.b", 8080, 0, 0, out);
  EXPECT_STREQ(out, "a.b");
  vc_host_header(nullptr, 8080, 0, 1, out);
  EXPECT_STREQ(out, "");
}

TEST(LocalProxyReload, PortChangeMovesTheListener) {
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  int tun[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun), 0);
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  int first = free_port(), second = free_port();
  auto doc = [](int port) {
    return R"({"outbound":{"type":"direct"},"localProxy":{"port":)" + std::to_string(port) + "}}";
  };
  ASSERT_EQ(vc_engine_start(e, tun[0], doc(first).c_str()), 0);
  int c = connect_loopback(first);
  ASSERT_GE(c, 0);
  ::close(c);
  ASSERT_EQ(vc_engine_reload(e, doc(second).c_str()), 0);
  EXPECT_TRUE(log.wait_for("[LOCALPROXY] listening on 127.0.0.1:" + std::to_string(second)));
  EXPECT_TRUE(log.contains("[LOCALPROXY] settings changed on reload: port " + std::to_string(first) + "->" +
                           std::to_string(second)));
  c = connect_loopback(second);
  EXPECT_GE(c, 0);
  ::close(c);
  vc_engine_stop(e);
  vc_engine_free(e);
  ::close(tun[0]);
  ::close(tun[1]);
}

TEST(CrashHandlersDeathTest, ReportAndReraise) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        vc_crash_handlers_install();
        raise(SIGFPE);
      },
      "\\[CRASH-SIGNAL\\] Caught SIGFPE \\(8\\)");
}

}  // namespace
