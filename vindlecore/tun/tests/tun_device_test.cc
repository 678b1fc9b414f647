// The engine on a real TUN device, each case in a child process of its own
// (the stack is process-wide) inside a network namespace of its own: the
// engine reads and writes the device itself, whole packets of the device's
// MTU, and its TCP segments take that MTU.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/if_tun.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/engine_record.h"
#include "flow/flow.h"
#include "loop/loop.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"

namespace {

using vc::testing::LogCapture;
using vc::testing::run_in_child;

// Every connection goes to a SOCKS5 server on loopback that never answers:
// nothing leaves the namespace and the client's connection stays up (the
// stack completes the handshake first), so what it negotiated can be read.
std::string silent_proxy_config() {
  uint16_t port = 0;
  int s = vc::testing::bind_loopback(SOCK_STREAM, &port);
  if (s < 0 || ::listen(s, 16) != 0) return {};
  // Kept open for the child's lifetime: the kernel completes connects to it.
  return R"({"outbound":{"type":"socks5","server":"127.0.0.1","port":)" + std::to_string(port) + "}}";
}

// A TUN device "vctun0" with the given MTU in a fresh namespace, 10.89.0.1/24
// on it, the engine started on it; then `check` decides.
bool with_engine_on_device(int mtu, const std::function<bool()>& check) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (tun < 0) return false;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  strncpy(ifr.ifr_name, "vctun0", IFNAMSIZ - 1);
  if (ioctl(tun, TUNSETIFF, &ifr) != 0) return false;
  std::string setup = "ip link set lo up && ip link set vctun0 mtu " + std::to_string(mtu) +
                      " && ip addr add 10.89.0.1/24 dev vctun0 && ip link set vctun0 up";
  if (std::system(setup.c_str()) != 0) return false;
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  std::string config = silent_proxy_config();
  if (config.empty() || vc_engine_start(e, tun, config.c_str()) != 0) return false;
  bool ok = check();
  vc_engine_free(e);
  return ok;
}

// The segment size the kernel settled on for a connection through the device.
int negotiated_mss() {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(8080);
  inet_pton(AF_INET, "10.89.0.2", &to.sin_addr);
  timeval tv{5, 0};
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int mss = -1;
  socklen_t len = sizeof mss;
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) getsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &mss, &len);
  ::close(s);
  return mss;
}

bool can_run() { return vc::testing::can_unshare_network("/dev/net/tun", R_OK); }

// Every case needs root, network namespaces and TUN; without them it is
// skipped.
class EngineTunDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!can_run()) GTEST_SKIP() << "needs root, network namespaces and TUN";
  }
};

TEST_F(EngineTunDevice, TcpSegmentsTakeTheDevicesMtu) {
  struct Case {
    const char* name;
    int mtu;
    int mss;
  };
  for (const Case& c : {Case{"tunnel device", 16000, 15960}, Case{"jumbo device", 9000, 8960},
                      Case{"standard device", 1500, 1460}}) {
    EXPECT_TRUE(run_in_child([&] { return with_engine_on_device(c.mtu, [&] { return negotiated_mss() == c.mss; }); }))
        << c.name;
  }
}

TEST_F(EngineTunDevice, WholeJumboPacketsBothWays) {
  // A 15,972-byte echo fills a 16000-byte packet (the helper's MTU): it
  // reaches the stack whole and the stack's answer leaves whole (a cut
  // packet gets no answer).
  EXPECT_TRUE(run_in_child([] {
    return with_engine_on_device(16000, [] {
      return std::system("ping -c 1 -W 3 -M do -s 15972 10.89.0.2 >/dev/null 2>&1") == 0;
    });
  }));
}

// Bytes of a transfer: a pattern that shifts with every byte, so that a
// lost, repeated or reordered run of bytes shows.
uint8_t pattern(size_t i, uint8_t salt) { return static_cast<uint8_t>((i * 131 + (i >> 13) + salt) & 0xff); }

// With `stalled`, a send that times out (the socket's send timeout) is
// not the end: stalled is told how many bytes went before it, once, and the
// sending goes on.
bool send_pattern(int s, size_t total, uint8_t salt, std::function<void(size_t sent)> stalled = {}) {
  std::vector<uint8_t> chunk(100000);
  for (size_t sent = 0; sent < total;) {
    size_t n = std::min(chunk.size(), total - sent);
    for (size_t i = 0; i < n; ++i) chunk[i] = pattern(sent + i, salt);
    for (size_t off = 0; off < n;) {
      ssize_t w = ::send(s, chunk.data() + off, n - off, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && stalled) {
        stalled(sent + off);
        stalled = nullptr;
        continue;
      }
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    sent += n;
  }
  return true;
}

bool receive_pattern(int s, size_t total, uint8_t salt) {
  std::vector<uint8_t> chunk(65536);
  for (size_t got = 0; got < total;) {
    ssize_t r = ::recv(s, chunk.data(), std::min(chunk.size(), total - got), 0);
    if (r <= 0) return false;
    for (ssize_t i = 0; i < r; ++i)
      if (chunk[static_cast<size_t>(i)] != pattern(got + static_cast<size_t>(i), salt)) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

void set_timeouts(int s) {
  timeval tv{20, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

constexpr size_t kTransfer = 24u << 20;

// The server's address, in the engine's namespace.
sockaddr_storage server_address(int family, uint16_t port) {
  sockaddr_storage a{};
  if (family == 4) {
    auto* a4 = reinterpret_cast<sockaddr_in*>(&a);
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    inet_pton(AF_INET, "10.90.0.2", &a4->sin_addr);
  } else {
    auto* a6 = reinterpret_cast<sockaddr_in6*>(&a);
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    inet_pton(AF_INET6, "fd90::2", &a6->sin6_addr);
  }
  return a;
}
socklen_t address_length(int family) { return family == 4 ? sizeof(sockaddr_in) : sizeof(sockaddr_in6); }

// One run through the device: the engine going DIRECT to a server in its
// own namespace (10.90.0.2 and fd90::2 on a veth), the client in another
// namespace that receives the TUN device.
struct DeviceRun {
  bool vnet_header = true;  // the device opened as the helper opens it
  int family = 4;
  bool listening = true;    // else the server's port is bound but refuses connections
  int server_rcvbuf = 0;    // the listener's receive buffer (0: the kernel's)
  // In the client's namespace, on a socket connected through the device:
  // 0 when it saw what it should (a forked child: the status it exits with).
  std::function<int(int s)> client;
  // On a thread of the engine's namespace, with the accepted connection;
  // calls before_answer (once) when it has read what the client asked.
  std::function<bool(int s, const std::function<void()>& before_answer)> serve;
  // Before the engine starts, in its process: false ends the run.
  std::function<bool()> before_engine;
  // The client may see the reset the engine answers with while its connect
  // still waits to return.
  bool reset_expected = false;
  // The engine's log once the client is done.
  std::function<bool(const LogCapture& log)> check_log;
  // The epoll calls the engine's loop made from before the client connected
  // until its flow was gone, and from the server's before_answer until then.
  std::function<bool(uint64_t calls)> check_epoll_calls;
  std::function<bool(uint64_t calls)> check_answer_epoll_calls;
  // With a value, the engine's outbound is SOCKS5 to the server's own
  // listener, which answers the handshake first (the connect with this
  // reply code, its answer in two segments when split) and then serves.
  int socks5_reply = -1;
  bool socks5_split = false;
  // The connect answer stays corked: it leaves with the first bytes served
  // (and the FIN, when they are all).
  bool socks5_corked = false;
  int socks5_answer_delay_ms = 0;  // before the connect answer
  // The descriptor handlers the engine's loop ran from before the client
  // connected until its flow was gone (the TUN device's among them).
  std::function<bool(uint64_t events)> check_io_events;
};

bool read_exactly(int s, uint8_t* b, size_t n) {
  for (size_t got = 0; got < n;) {
    ssize_t r = ::recv(s, b + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The server's side of a SOCKS5 handshake without authentication (RFC 1928):
// true when it answered the connect request with success.
bool answer_socks5(int s, int reply, bool split, bool corked, int delay_ms) {
  uint8_t b[300];
  if (!read_exactly(s, b, 2) || b[0] != 5 || !read_exactly(s, b + 2, b[1])) return false;
  const uint8_t method[2] = {5, 0};
  if (::send(s, method, 2, MSG_NOSIGNAL) != 2 || !read_exactly(s, b, 5) || b[0] != 5 || b[1] != 1) return false;
  size_t rest = b[3] == 1 ? 4 + 2 - 1 : b[3] == 4 ? 16 + 2 - 1 : b[3] == 3 ? b[4] + 2 : 0;
  if (rest == 0 || !read_exactly(s, b, rest)) return false;
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  const uint8_t answer[10] = {5, static_cast<uint8_t>(reply), 0, 1, 0, 0, 0, 0, 0, 0};
  int one = 1;
  setsockopt(s, IPPROTO_TCP, corked ? TCP_CORK : TCP_NODELAY, &one, sizeof one);
  size_t first = split ? 3 : sizeof answer;
  if (::send(s, answer, first, MSG_NOSIGNAL) != static_cast<ssize_t>(first)) return false;
  if (split) {
    // The rest follows once the first part has surely left as a segment of its own.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (::send(s, answer + first, sizeof answer - first, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer - first))
      return false;
  }
  return reply == 0;
}

// The answer of `fn` run on the engine's loop thread (0 when it did not run).
uint64_t on_loop(vc_engine_t* e, std::function<uint64_t()> fn) {
  auto answer = std::make_shared<std::promise<uint64_t>>();
  std::future<uint64_t> future = answer->get_future();
  if (!vc::engine_post(e, [answer, fn] { answer->set_value(fn()); })) return 0;
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : 0;
}
uint64_t epoll_calls(vc_engine_t* e) {
  return on_loop(e, [e] { return vc_loop_get_counters(e->loop).epoll_calls; });
}
uint64_t io_events(vc_engine_t* e) {
  return on_loop(e, [e] { return vc_loop_get_counters(e->loop).io_events; });
}
// The count a pass later: the events the loop had when asked are handled by
// then (a task posted by a task runs after the next pass's descriptors).
uint64_t epoll_calls_a_pass_later(vc_engine_t* e) {
  auto answer = std::make_shared<std::promise<uint64_t>>();
  std::future<uint64_t> future = answer->get_future();
  if (!vc::engine_post(e, [e, answer] {
        vc::engine_post(e, [e, answer] { answer->set_value(vc_loop_get_counters(e->loop).epoll_calls); });
      }))
    return 0;
  return future.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? future.get() : 0;
}
// True once the engine has no TCP flow left (bounded).
bool flows_gone(vc_engine_t* e) {
  for (int i = 0; i < 500; ++i) {
    if (on_loop(e, [e] { return static_cast<uint64_t>(vc_flow_count(e)) + 1; }) == 1) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The client side: waits for the device, sets it up, connects through it and
// hands the socket to the run's client.
[[noreturn]] void client_in_own_namespace(int ready_fd, int go_fd, const DeviceRun& run, uint16_t port) {
  if (unshare(CLONE_NEWNET) != 0) _exit(10);
  char c = 1;
  if (::write(ready_fd, &c, 1) != 1 || ::read(go_fd, &c, 1) != 1) _exit(11);
  if (std::system("ip link set lo up && ip link set vctun0 mtu 16000 && ip addr add 10.89.0.1/24 dev vctun0 && "
                  "ip addr add fd89::1/64 dev vctun0 nodad && ip link set vctun0 up && "
                  "ip route add 10.90.0.0/24 dev vctun0 && ip route add fd90::/64 dev vctun0") != 0)
    _exit(12);
  int s = ::socket(run.family == 4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  set_timeouts(s);
  sockaddr_storage to = server_address(run.family, port);
  if (::connect(s, reinterpret_cast<sockaddr*>(&to), address_length(run.family)) != 0) {
    if (errno == ECONNRESET && run.reset_expected) _exit(0);
    fprintf(stderr, "client connect: %s\n", strerror(errno));
    _exit(13);
  }
  _exit(run.client(s));
}

bool run_through_device(const DeviceRun& run) {
  if (unshare(CLONE_NEWNET) != 0) return false;
  if (std::system("ip link set lo up && ip link add vcd0 type veth peer name vcd1 && "
                  "ip addr add 10.90.0.2/32 dev vcd0 && ip addr add fd90::2/128 dev vcd0 nodad && "
                  "ip link set vcd0 up && ip link set vcd1 up") != 0)
    return false;
  int family = run.family;
  int listener = ::socket(family == 4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage a = server_address(family, 0);
  socklen_t len = address_length(family);
  if (run.server_rcvbuf > 0) setsockopt(listener, SOL_SOCKET, SO_RCVBUF, &run.server_rcvbuf, sizeof run.server_rcvbuf);
  if (::bind(listener, reinterpret_cast<sockaddr*>(&a), len) != 0 || (run.listening && ::listen(listener, 4) != 0) ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  int ready[2], go[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return false;
  // The client is forked before any thread exists.
  pid_t client = fork();
  uint16_t port = ntohs(family == 4 ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  if (client == 0) client_in_own_namespace(ready[1], go[0], run, port);
  char c = 0;
  if (client < 0 || ::read(ready[0], &c, 1) != 1) return false;
  // The client's namespace, and with it the device moved there, outlives the
  // client until the run's counts are taken: a device deleted with it would
  // add the loop's letting go of it to them.
  int client_net = ::open(("/proc/" + std::to_string(client) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
  if (client_net < 0) return false;
  struct CloseAtEnd {
    int fd;
    ~CloseAtEnd() { ::close(fd); }
  } keep_client_net{client_net};
  int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  ifreq ifr{};
  ifr.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI | (run.vnet_header ? IFF_VNET_HDR : 0));
  strncpy(ifr.ifr_name, "vctun0", IFNAMSIZ - 1);
  if (tun < 0 || ioctl(tun, TUNSETIFF, &ifr) != 0) return false;
  if (std::system(("ip link set vctun0 netns " + std::to_string(client)).c_str()) != 0) return false;
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  if (run.before_engine && !run.before_engine()) return false;
  LogCapture log;
  vc_engine_t* e = vc_engine_new();
  vc_engine_set_log_callback(e, &LogCapture::sink, &log);
  std::string outbound = R"({"type":"direct"})";
  if (run.socks5_reply >= 0)
    outbound = std::string(R"({"type":"socks5","server":")") + (family == 4 ? "10.90.0.2" : "fd90::2") +
               R"(","port":)" + std::to_string(port) + "}";
  std::string config = R"({"outbound":)" + outbound + R"(,"tun":{"ipv6":true}})";
  if (vc_engine_start(e, tun, config.c_str()) != 0) return false;
  bool served = !run.listening;
  uint64_t calls_before_answer = 0;
  std::thread server([&] {
    if (!run.listening) return;
    int s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return;
    set_timeouts(s);
    // By then the engine has sent the client's bytes on (so its socket's
    // connect has ended), and a pass later the loop has seen it writable.
    if (run.socks5_reply < 0 || answer_socks5(s, run.socks5_reply, run.socks5_split, run.socks5_corked,
                                                  run.socks5_answer_delay_ms))
      served = run.serve(s, [&] { calls_before_answer = epoll_calls_a_pass_later(e); });
    else
      served = run.socks5_reply != 0;
    ::close(s);
  });
  uint64_t calls_before = epoll_calls(e);
  uint64_t events_before = io_events(e);
  if (::write(go[1], &c, 1) != 1) return false;
  int status = -1;
  waitpid(client, &status, 0);
  ::shutdown(listener, SHUT_RDWR);
  server.join();
  bool log_ok = !run.check_log || run.check_log(log);
  if (!log_ok)
    for (const auto& t : log.texts()) fprintf(stderr, "engine log: %s\n", t.c_str());
  if (run.check_io_events) {
    bool gone = flows_gone(e);
    uint64_t events = io_events(e) - events_before;
    if (!gone || !run.check_io_events(events)) {
      fprintf(stderr, "flows gone %d, descriptor handlers run for the connection %llu\n", gone,
              static_cast<unsigned long long>(events));
      log_ok = false;
    }
  }
  if (run.check_epoll_calls || run.check_answer_epoll_calls) {
    bool gone = flows_gone(e);
    uint64_t calls = epoll_calls(e);
    if (!gone || (run.check_epoll_calls && !run.check_epoll_calls(calls - calls_before)) ||
        (run.check_answer_epoll_calls && !run.check_answer_epoll_calls(calls - calls_before_answer))) {
      fprintf(stderr, "flows gone %d, epoll calls for the connection %llu, from its answer on %llu\n", gone,
              static_cast<unsigned long long>(calls - calls_before),
              static_cast<unsigned long long>(calls - calls_before_answer));
      log_ok = false;
    }
  }
  vc_engine_free(e);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !served || !log_ok) {
    fprintf(stderr, "client status %d, served %d, log %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1, served,
            log_ok);
    return false;
  }
  return true;
}

// A device opened as the helper opens it (or without the virtio-net header,
// as older hosts and other programs do), the engine going DIRECT: the bytes
// arrive whole in both directions.
bool transfer_through_device(bool vnet_header, int family) {
  DeviceRun run;
  run.vnet_header = vnet_header;
  run.family = family;
  // A small receive buffer and a late first read: the engine's upstream
  // writes are refused or cut short, so the bytes it keeps are resent too.
  run.server_rcvbuf = 32 * 1024;
  run.client = [](int s) {
    if (!send_pattern(s, kTransfer, 1)) return 14;
    if (!receive_pattern(s, kTransfer, 2)) return 15;
    return 0;
  };
  run.serve = [](int s, const std::function<void()>&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bool ok = receive_pattern(s, kTransfer, 1) && send_pattern(s, kTransfer, 2);
    char rest;
    ::recv(s, &rest, 1, 0);  // until the client is done
    return ok;
  };
  run.check_log = [vnet_header](const LogCapture& log) {
    return log.contains("[TUN] device offloads: checksum=on segmentation=on") == vnet_header;
  };
  return run_through_device(run);
}

TEST_F(EngineTunDevice, BytesArriveWholeWithAndWithoutOffloads) {
  struct Case {
    const char* name;
    bool vnet_header;
    int family;
  };
  for (const Case& c : {Case{"virtio-net header: checksum and segmentation offload, IPv4", true, 4},
                        Case{"virtio-net header: checksum and segmentation offload, IPv6", true, 6},
                        Case{"plain device: whole packets, IPv4", false, 4},
                        Case{"plain device: whole packets, IPv6", false, 6}}) {
    EXPECT_TRUE(run_in_child([&] { return transfer_through_device(c.vnet_header, c.family); })) << c.name;
  }
}

// Makes the process's getsockopt(SOL_SOCKET, SO_ERROR) calls fail with
// EPERM from here on (its threads started later inherit it); x86-64 calls
// only.
bool refuse_socket_error_reads() {
  sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 7),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getsockopt, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[1])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SOL_SOCKET, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SO_ERROR, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog fprog{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

// Reads until the end of the stream: true when exactly `total` bytes of the
// pattern came before an orderly end (not a reset, not a timeout).
bool receive_pattern_then_end(int s, size_t total, uint8_t salt) {
  if (!receive_pattern(s, total, salt)) return false;
  char extra;
  return ::recv(s, &extra, 1, 0) == 0;
}

// How the two ends of one connection through the device finish, DIRECT and
// through a SOCKS5 server: every byte the server sends before its FIN
// reaches the client and then the end; a client that ends its sending side
// first still gets the whole answer; a refused connect resets the client and
// says so; a SOCKS5 server that refuses the destination resets the client's
// connection without a byte, whether or not the client spoke first; a connect that completes needs no question
// about its error (the socket's error reads fail there); dropping a
// connection's socket costs the loop no epoll call (its close does it), also
// once a SOCKS5 handshake is done (the SOCKS5 layer is out of the way by
// then, however its answers were cut).
TEST_F(EngineTunDevice, ConnectionsEndAsTheirPeersEndThem) {
  constexpr size_t kRequest = 5;
  constexpr int kDirect = -1;
  struct Case {
    const char* name;
    bool listening;
    bool client_shuts_first;  // the server answers once it has the client's end
    size_t reply;             // sent corked: the FIN rides on its last segment
    bool socket_errors_unreadable;
    // The epoll calls counted (-1: not counted): of the whole connection
    // for a refused one (one registration for both directions, none to drop
    // it), else from the server's answer on (none: the socket leaves the
    // epoll set with its close).
    int epoll_calls;
    int socks5_reply = kDirect;  // else the SOCKS5 server's answer to the connect request
    bool socks5_split = false;   // that answer in two segments
    // The server speaks first, its whole answer and its FIN in the segment
    // of its connect answer; the client sends nothing.
    bool server_first = false;
    bool client_silent = false;  // the client sends nothing before the server's answer
  };
  for (const Case& c : {Case{"a short answer with the server's FIN", true, false, 1000, false, 0},
                        Case{"a long answer with the server's FIN", true, false, 3u << 20, false, -1},
                        Case{"the client ends its side first", true, true, 20000, false, 0},
                        Case{"connect refused", false, false, 0, false, 1},
                        Case{"a completed connect is not asked for its error", true, false, 1000, true, -1},
                        Case{"SOCKS5: a short answer with the server's FIN", true, false, 1000, false, 0, 0},
                        Case{"SOCKS5: a long answer with the server's FIN", true, false, 3u << 20, false, -1, 0},
                        Case{"SOCKS5: the client ends its side first", true, true, 20000, false, 0, 0},
                        Case{"SOCKS5: the connect answer in two segments", true, false, 1000, false, 0, 0, true},
                        Case{"SOCKS5: the server's connect refused", false, false, 0, false, -1, 0},
                        Case{"SOCKS5: the destination refused by the server", true, false, 0, false, -1, 5},
                        Case{"SOCKS5: the destination refused before the client spoke", true, false, 0, false, -1, 5,
                             false, false, true},
                        Case{"SOCKS5: a completed connect is not asked for its error", true, false, 1000, true, -1, 0},
                        Case{"SOCKS5: the server's answer and FIN with its connect answer", true, false, 5000, false, -1,
                             0, false, true}}) {
    EXPECT_TRUE(run_in_child([&] {
      DeviceRun run;
      run.listening = c.listening;
      run.reset_expected = !c.listening || c.socks5_reply > 0;
      run.socks5_reply = c.socks5_reply;
      run.socks5_split = c.socks5_split;
      run.socks5_corked = c.server_first;
      bool refused_by_server = c.socks5_reply > 0;
      run.client = [&c, refused_by_server](int s) {
        if (!c.listening) {
          // The stack took the connection before the engine dialled; the
          // reset may come before anything could be sent.
          char b;
          return ::recv(s, &b, 1, 0) < 0 && errno == ECONNRESET ? 0 : 22;
        }
        if (c.server_first) return receive_pattern_then_end(s, c.reply, 4) ? 0 : 25;
        if (c.client_silent) {
          char b;
          return ::recv(s, &b, 1, 0) < 0 && errno == ECONNRESET ? 0 : 26;
        }
        if (!send_pattern(s, kRequest, 3)) {
          // The server's refusal may reset the connection before the
          // request is sent: the same reset, seen by the send.
          return refused_by_server && (errno == ECONNRESET || errno == EPIPE) ? 0 : 20;
        }
        if (refused_by_server) {
          char b;
          return ::recv(s, &b, 1, 0) < 0 && errno == ECONNRESET ? 0 : 24;
        }
        if (c.client_shuts_first && ::shutdown(s, SHUT_WR) != 0) return 21;
        return receive_pattern_then_end(s, c.reply, 4) ? 0 : 23;
      };
      run.serve = [&c](int s, const std::function<void()>& before_answer) {
        if (c.server_first) return send_pattern(s, c.reply, 4);  // still corked
        bool ok = c.client_shuts_first ? receive_pattern_then_end(s, kRequest, 3) : receive_pattern(s, kRequest, 3);
        before_answer();
        int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_CORK, &one, sizeof one);
        return ok && send_pattern(s, c.reply, 4);
      };
      if (c.socket_errors_unreadable) run.before_engine = &refuse_socket_error_reads;
      auto expected = [&c](uint64_t calls) { return calls == static_cast<uint64_t>(c.epoll_calls); };
      if (c.epoll_calls >= 0) (c.listening ? run.check_answer_epoll_calls : run.check_epoll_calls) = expected;
      if (!c.listening)
        run.check_log = [](const LogCapture& log) {
          return log.wait_for("[CONN] connect failed 10.90.0.2:") && log.contains("errno=111 — RST client");
        };
      if (refused_by_server)
        run.check_log = [](const LogCapture& log) {
          return log.wait_for("[SOCKS5] error: connect rejected");
        };
      return run_through_device(run);
    })) << c.name;
  }
}

// While a SOCKS5 server takes its time over the connect answer, the client's
// bytes wait in the engine for that answer, not for room in the socket: the
// loop sleeps until the answer comes instead of running the connection's
// handler on every pass (its socket is writable all along).
TEST_F(EngineTunDevice, ASocks5HandshakeWaitsForTheAnswerWithoutSpinning) {
  EXPECT_TRUE(run_in_child([] {
    DeviceRun run;
    run.socks5_reply = 0;
    run.socks5_answer_delay_ms = 300;
    run.client = [](int s) {
      if (!send_pattern(s, 5, 3)) return 20;
      return receive_pattern_then_end(s, 1000, 4) ? 0 : 23;
    };
    run.serve = [](int s, const std::function<void()>&) {
      return receive_pattern(s, 5, 3) && send_pattern(s, 1000, 4);
    };
    // A few for each packet of the connection; a spinning loop runs
    // thousands in the 300 ms.
    run.check_io_events = [](uint64_t events) { return events < 100; };
    return run_through_device(run);
  }));
}

// A device whose interface is deleted while the engine runs (by hand, or
// with the network namespace it was moved to) reads EBADFD from then on and
// stays readable: the loop lets it go once, says so, and then sleeps instead
// of running its handler on every pass; the engine still stops cleanly.
TEST_F(EngineTunDevice, ADeletedDeviceIsLetGoInsteadOfReadOnEveryPass) {
  EXPECT_TRUE(run_in_child([] {
    if (unshare(CLONE_NEWNET) != 0) return false;
    int tun = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    ifreq ifr{};
    ifr.ifr_flags = static_cast<short>(IFF_TUN | IFF_NO_PI);
    strncpy(ifr.ifr_name, "vctun0", IFNAMSIZ - 1);
    if (tun < 0 || ioctl(tun, TUNSETIFF, &ifr) != 0) return false;
    if (std::system("ip link set vctun0 up") != 0) return false;
    setenv("VINDLE_CRASH_HANDLERS", "0", 1);
    LogCapture log;
    vc_engine_t* e = vc_engine_new();
    vc_engine_set_log_callback(e, &LogCapture::sink, &log);
    if (vc_engine_start(e, tun, R"({"outbound":{"type":"direct"},"tun":{"ipv6":true}})") != 0) return false;
    bool ok = log.wait_for("Registered TUN fd=");
    if (std::system("ip link delete vctun0") != 0) ok = false;
    ok = ok && log.wait_for("[TUN] the tunnel device is gone");
    uint64_t before = io_events(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    uint64_t handled = io_events(e) - before;
    if (handled > 2) {
      fprintf(stderr, "descriptor handlers run after the device went: %llu\n", static_cast<unsigned long long>(handled));
      ok = false;
    }
    if (log.count_containing("[TUN] read error") != 0) ok = false;
    if (!ok)
      for (const auto& t : log.texts()) fprintf(stderr, "engine log: %s\n", t.c_str());
    vc_engine_stop(e);
    vc_engine_free(e);
    return ok;
  }));
}

// A client that stops reading holds the server back: the engine takes from
// the server what the stack's send queue holds (its bytes or its segments,
// whichever fill first) and a read more, not the whole download, and once
// the client reads again every byte arrives in order. The server's and the
// engine's socket buffers are fixed (the engine's by the namespace's TCP
// memory settings), so what the server got out before its sends stalled is
// those buffers, the engine's share and the client's window.
TEST_F(EngineTunDevice, AClientThatStopsReadingHoldsTheServerBack) {
  constexpr size_t kTotal = 48u << 20;
  constexpr size_t kHeldAtMost = 12u << 20;
  EXPECT_TRUE(run_in_child([] {
    int stall[2];
    if (pipe2(stall, O_CLOEXEC) != 0) return false;
    size_t sent_before_stall = kTotal;
    DeviceRun run;
    run.before_engine = [] {
      FILE* rmem = fopen("/proc/sys/net/ipv4/tcp_rmem", "w");
      bool set = rmem != nullptr && fputs("4096 131072 1048576", rmem) >= 0;
      return rmem != nullptr && fclose(rmem) == 0 && set;
    };
    run.client = [&](int s) {
      int small = 128 * 1024;
      setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
      char c = 0;
      // Reads nothing until the server's sends have stalled.
      pollfd told{stall[0], POLLIN, 0};
      if (::poll(&told, 1, 30000) != 1 || ::read(stall[0], &c, 1) != 1) return 30;
      return receive_pattern_then_end(s, kTotal, 5) ? 0 : 31;
    };
    run.serve = [&](int s, const std::function<void()>&) {
      int buffer = 256 * 1024;
      setsockopt(s, SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
      timeval stall_after{1, 0};
      setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &stall_after, sizeof stall_after);
      char c = 1;
      bool ok = send_pattern(s, kTotal, 5, [&](size_t sent) {
        sent_before_stall = sent;
        set_timeouts(s);
        if (::write(stall[1], &c, 1) != 1) sent_before_stall = kTotal;
      });
      // Sends that never stalled: the client still reads what came.
      if (sent_before_stall == kTotal && ::write(stall[1], &c, 1) != 1) return false;
      ::shutdown(s, SHUT_WR);
      char rest;
      ::recv(s, &rest, 1, 0);  // until the client is done
      return ok;
    };
    bool ok = run_through_device(run);
    if (sent_before_stall >= kHeldAtMost)
      fprintf(stderr, "the server sent %zu bytes before its sends stalled\n", sent_before_stall);
    return ok && sent_before_stall < kHeldAtMost;
  }));
}

}  // namespace
