// Relay throughput of one Shadowsocks flow through the engine's local SOCKS5
// listener, next to ss-local against the same ss-server; TLS handshakes per
// second against openssl s_server. All peers run on loopback.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>

#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include "protocol/tests/peers.h"
#include "testing/net_helpers.h"
#include "transport/tls.h"
#include "vindlecore/vindlecore.h"

namespace {

using namespace vc::testing;

constexpr size_t kFlowBytes = 16 << 20;

std::string& bulk() {
  static std::string b = [] {
    std::string s(kFlowBytes, '\0');
    std::mt19937 rng(7);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
  }();
  return b;
}

bool wait_port(int port) {
  int fd = connect_loopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// One flow through a SOCKS5 proxy to the echo server: all bytes out and back.
bool one_flow(int proxy_port, int echo_port) {
  int fd = connect_loopback(proxy_port, 30000);
  if (fd < 0) return false;
  std::string req("\x05\x01\x00\x05\x01\x00\x01\x7f\x00\x00\x01", 11);
  req += static_cast<char>(echo_port >> 8);
  req += static_cast<char>(echo_port & 0xff);
  send_text(fd, req);
  // ss-local answers the greeting at once and the request with 10 bytes.
  std::string reply = read_n(fd, 12);
  if (reply.size() != 12) {
    ::close(fd);
    return false;
  }
  std::thread writer([&] { send_text(fd, bulk()); });
  std::string back = read_n(fd, bulk().size());
  writer.join();
  ::close(fd);
  return back.size() == bulk().size();
}

const char* kMethods[] = {"aes-128-gcm", "chacha20-ietf-poly1305"};

void BM_ShadowsocksRelay(benchmark::State& state, bool engine_side) {
  const char* method = kMethods[state.range(0)];
  state.SetLabel(std::string(engine_side ? "engine " : "ss-local ") + method);
  EchoServer echo;
  int ss_port = free_port();
  Peer server;
  server.start({"/usr/bin/ss-server", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-k", "bench", "-m", method},
               "/dev/null");
  if (!wait_port(ss_port)) {
    state.SkipWithError("ss-server did not start");
    return;
  }
  int proxy_port = free_port();
  Peer local;
  vc_engine_t* engine = nullptr;
  int tun[2] = {-1, -1};
  if (engine_side) {
    socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun);
    engine = vc_engine_new();
    std::string doc = R"({"outbound":{"type":"shadowsocks","server":"127.0.0.1","port":)" + std::to_string(ss_port) +
                      R"(,"password":"bench","method":")" + method +
                      R"("},"route":{"rules":[{"type":"final","action":"proxy"}]},"localProxy":{"port":)" +
                      std::to_string(proxy_port) + "}}";
    vc_engine_start(engine, tun[0], doc.c_str());
  } else {
    local.start({"/usr/bin/ss-local", "-s", "127.0.0.1", "-p", std::to_string(ss_port), "-l",
                 std::to_string(proxy_port), "-b", "127.0.0.1", "-k", "bench", "-m", method},
                "/dev/null");
  }
  if (!wait_port(proxy_port)) {
    state.SkipWithError("proxy did not start");
  } else {
    for (auto _ : state) {
      if (!one_flow(proxy_port, echo.port())) {
        state.SkipWithError("flow failed");
        break;
      }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(2 * kFlowBytes));
  }
  if (engine != nullptr) vc_engine_free(engine);
  if (tun[0] >= 0) {
    ::close(tun[0]);
    ::close(tun[1]);
  }
}

void BM_TlsHandshake(benchmark::State& state) {
  char tmpl[] = "/tmp/vc-bench-tls-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + dir +
                    "/k.pem -out " + dir + "/c.pem -days 1 -subj /CN=bench -addext subjectAltName=DNS:bench.test " +
                    ">/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) {
    state.SkipWithError("openssl failed");
    return;
  }
  setenv("SSL_CERT_FILE", (dir + "/c.pem").c_str(), 1);
  int port = free_port();
  Peer server;
  server.start({"/usr/bin/openssl", "s_server", "-quiet", "-naccept", "1000000", "-accept", std::to_string(port),
                "-cert", dir + "/c.pem", "-key", dir + "/k.pem"},
               "/dev/null");
  if (!wait_port(port)) {
    state.SkipWithError("s_server did not start");
    return;
  }
  for (auto _ : state) {
    int fd = connect_loopback(port);
    vc_stream_t* s = vc_tls_new(fd, "bench.test", "h2", 0, 0, "chrome", nullptr, nullptr, 0);
    vc_tls_own_fd(s);
    if (s->handshake(s) != 0) {
      state.SkipWithError("handshake failed");
      s->close(s);
      break;
    }
    s->close(s);
  }
  state.counters["handshakes/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  server.stop();
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace

BENCHMARK_CAPTURE(BM_ShadowsocksRelay, engine, true)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ShadowsocksRelay, ss_local, false)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TlsHandshake)->Unit(benchmark::kMicrosecond)->UseRealTime();
