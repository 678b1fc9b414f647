// Two running engines in one process, each with a WireGuard outbound of
// its own configuration (its own key and tunnel address) to one
// wireguard-go peer, in network and mount namespaces the test makes: both
// carry traffic at the same time, and after one engine is freed the other's
// tunnel still carries it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/net_helpers.h"
#include "vindlecore/vindlecore.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_keys.h"
#include "testing/services.h"

namespace {

using namespace vc::testing;

constexpr uint16_t kPeerPort = 51820;
constexpr uint16_t kEchoPort = 7000;
const char* const kInterface = "wgtwo0";

struct KeyPair {
  std::string secret, public_key;
  KeyPair() {
    uint8_t s[32], p[32];
    vc::wg::random_bytes(s, 32);
    vc::wg::x25519_base(p, s);
    secret = vc::wg::key_to_base64(s);
    public_key = vc::wg::key_to_base64(p);
  }
};

bool run(const std::string& command) {
  if (std::system(command.c_str()) == 0) return true;
  fprintf(stderr, "failed: %s\n", command.c_str());
  return false;
}

// Its own network namespace with loopback up, and a private /run/wireguard
// for wireguard-go's control socket.
bool enter_namespaces() {
  if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
  if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  ::mkdir("/run/wireguard", 0700);
  if (mount("tmpfs", "/run/wireguard", "tmpfs", 0, nullptr) != 0) return false;
  return run("ip link set lo up");
}

// An echo server on the peer's tunnel address: everything read goes back.
class TunnelEcho {
 public:
  bool start() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kEchoPort);
    inet_pton(AF_INET, "10.0.0.1", &a.sin_addr);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 16) != 0)
      return false;
    acceptor_ = std::thread([this] {
      while (true) {
        int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::lock_guard lock(mutex_);
        clients_.push_back(c);
        handlers_.emplace_back([c] { echo_until_end(c); });
      }
    });
    return true;
  }
  // Connections whose client vanished with its engine get no FIN through
  // the tunnel: they are ended here.
  ~TunnelEcho() {
    if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (int c : clients_) ::shutdown(c, SHUT_RDWR);
    for (std::thread& h : handlers_) h.join();
    for (int c : clients_) ::close(c);
    if (listener_ >= 0) ::close(listener_);
  }

 private:
  int listener_ = -1;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<int> clients_;
  std::vector<std::thread> handlers_;
};

struct Engine {
  KeyPair keys;
  std::string address;  // in the tunnel
  vc_engine_t* engine = nullptr;
  int port = 0;
  LogCapture log;
};

bool start_engine(Engine& e, const std::string& peer_public) {
  e.port = free_port();
  e.engine = vc_engine_new_in(vc::testing::test_services());
  if (e.engine == nullptr) return false;
  vc_engine_set_log_callback(e.engine, &LogCapture::sink, &e.log);
  std::string doc = R"({"outbound":{"type":"wireguard","server":"127.0.0.1","port":)" + std::to_string(kPeerPort) +
                    R"(,"privateKey":")" + e.keys.secret + R"(","publicKey":")" + peer_public +
                    R"(","address":")" + e.address + R"(/32","mtu":1420},"localProxy":{"port":)" +
                    std::to_string(e.port) + "}}";
  return vc_engine_start_without_tun(e.engine, doc.c_str()) == 0 && wait_until_listening(e.port);
}

// A SOCKS5 CONNECT to the echo in the tunnel: the open socket, or -1. Its
// reads wait out a lost datagram's retransmissions.
int open_echo(int proxy_port) {
  int fd = connect_loopback(proxy_port, 15000);
  if (fd < 0) return -1;
  std::string req("\x05\x01\x00\x05\x01\x00\x01\x0a\x00\x00\x01", 11);
  req += static_cast<char>(kEchoPort >> 8);
  req += static_cast<char>(kEchoPort & 0xff);
  bool ok = send_text(fd, req) && read_n(fd, 2) == std::string("\x05\x00", 2);
  std::string reply = ok ? read_n(fd, 10) : std::string();
  if (reply.size() == 10 && reply[1] == 0) return fd;
  ::close(fd);
  return -1;
}

// The payload through an open connection and back.
bool echo_back(int fd, const std::string& payload) {
  std::thread writer([fd, &payload] { send_text(fd, payload); });
  bool ok = read_n(fd, payload.size()) == payload;
  writer.join();
  return ok;
}

bool round_trip(int proxy_port, const std::string& payload) {
  int fd = open_echo(proxy_port);
  bool ok = fd >= 0 && echo_back(fd, payload);
  if (fd >= 0) ::close(fd);
  return ok;
}

bool scenario() {
  if (!enter_namespaces()) return false;
  setenv("VINDLE_CRASH_HANDLERS", "0", 1);
  KeyPair peer;
  Engine a, b;
  a.address = "10.0.0.2";
  b.address = "10.0.0.3";
  std::string key_file = "/run/wireguard/peer.key";
  std::ofstream(key_file) << peer.secret << "\n";

  ChildProcess wireguard;
  setenv("WG_PROCESS_FOREGROUND", "1", 1);
  ChildProcess::Options quiet;
  quiet.output = "/run/wireguard/wireguard-go.log";
  quiet.stdin_from_null = true;
  if (!wireguard.start({"wireguard-go", kInterface}, quiet)) return false;
  bool up = false;
  for (int i = 0; i < 100 && !up; ++i) {
    up = if_nametoindex(kInterface) != 0;
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::string wg = std::string("wg set ") + kInterface + " listen-port " + std::to_string(kPeerPort) + " private-key " +
                   key_file + " peer " + a.keys.public_key + " allowed-ips " + a.address + "/32 peer " +
                   b.keys.public_key + " allowed-ips " + b.address + "/32";
  if (!up || !run(wg) || !run(std::string("ip addr add 10.0.0.1/24 dev ") + kInterface) ||
      !run(std::string("ip link set ") + kInterface + " mtu 1420 up"))
    return false;
  TunnelEcho echo;
  if (!echo.start()) return false;

  if (!start_engine(a, peer.public_key) || !start_engine(b, peer.public_key)) return false;
  bool ok = true;
  auto expect = [&ok](bool condition, const char* what) {
    if (!condition) fprintf(stderr, "not so: %s\n", what);
    ok = ok && condition;
  };
  // Both at the same time, each through its own tunnel (the peer takes a
  // flow only from the address of the key it came with).
  struct Transfer {
    Engine* engine;
    std::string payload;
    bool done = false;
  };
  std::vector<Transfer> transfers;
  for (uint32_t i = 0; i < 4; ++i) transfers.push_back({i % 2 == 0 ? &a : &b, random_bytes(192 * 1024 + i, 40 + i)});
  std::vector<std::thread> clients;
  for (Transfer& t : transfers) clients.emplace_back([&t] { t.done = round_trip(t.engine->port, t.payload); });
  for (std::thread& c : clients) c.join();
  for (const Transfer& t : transfers) expect(t.done, t.engine == &a ? "a transfer through a" : "a transfer through b");
  expect(a.log.contains("[WG-NS] tunnel established"), "a's own tunnel came up");
  expect(b.log.contains("[WG-NS] tunnel established"), "b's own tunnel came up");

  // A's run ends: B's tunnel still carries traffic, on the connection it
  // had open through it and on new ones.
  int held = open_echo(b.port);
  expect(held >= 0 && echo_back(held, "before"), "b's held connection");
  vc_engine_free(a.engine);
  a.engine = nullptr;
  expect(held >= 0 && echo_back(held, random_bytes(64 * 1024, 8)), "b's held connection after a was freed");
  if (held >= 0) ::close(held);
  expect(round_trip(b.port, random_bytes(128 * 1024, 9)), "a new connection through b after a was freed");
  expect(connect_loopback(a.port, 200) < 0, "a serves no more");
  vc_engine_free(b.engine);
  if (!ok) {
    for (Engine* e : {&a, &b}) {
      fprintf(stderr, "--- %s's log\n", e == &a ? "a" : "b");
      e->log.print_containing();
    }
  }
  return ok;
}

TEST(TwoWireGuardEngines, BothCarryTrafficAndOneOutlivesTheOther) {
  if (std::system("command -v wireguard-go >/dev/null && command -v wg >/dev/null") != 0 ||
      access("/dev/net/tun", R_OK | W_OK) != 0)
    GTEST_SKIP() << "needs wireguard-go, wg and /dev/net/tun";
  if (!run_in_child([] { return geteuid() == 0 && unshare(CLONE_NEWNET | CLONE_NEWNS) == 0; }))
    GTEST_SKIP() << "needs root and network and mount namespaces";
  EXPECT_TRUE(run_in_child(scenario));
}

}  // namespace
