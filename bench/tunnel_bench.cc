// The per-packet work of the tunnel that does not touch the kernel: fake-IP
// assignment under eviction, synthetic answers and UDP packet building; the
// time from a host's encrypted-DNS answer to the client on an idle engine.
// Throughput through a real TUN is measured by tests/lab/tunnel_lab.sh bench.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dns/fakeip.h"
#include "tun/tun_io.h"
#include "vindlecore/vindlecore.h"

namespace {

void BM_FakeIpAssignChurn(benchmark::State& state) {
  vc::fakeip_reset();
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("host" + std::to_string(i) + ".example");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vc_fakeip_assign(names[i].c_str()));
    i = (i + 1) % names.size();
  }
  vc::fakeip_reset();
}
BENCHMARK(BM_FakeIpAssignChurn);

void BM_DnsAnswerA(benchmark::State& state) {
  const uint8_t q[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 'w', 'e', 'b', 4, 't', 'e', 's', 't', 0, 0, 1, 0, 1};
  uint8_t out[sizeof q + 28];
  char name[256];
  uint16_t type = 0;
  for (auto _ : state) {
    size_t n = 0;
    vc_dns_parse_query(q, sizeof q, name, sizeof name, &type);
    vc_dns_answer_a(q, sizeof q, 0x0101'12C6u, out, &n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_DnsAnswerA);

void BM_UdpPacketBuild(benchmark::State& state) {
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5a);
  std::vector<uint8_t> out(65535 + 40);
  vc_ip_endpoint_t from{4, {10, 231, 0, 2}, 9001}, to{4, {198, 18, 0, 1}, 40000};
  for (auto _ : state)
    benchmark::DoNotOptimize(vc::build_udp_packet(from, to, payload.data(), payload.size(), out.data(), out.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_UdpPacketBuild)->Arg(512)->Arg(9000);

// A TXT query from the client goes to the host's encrypted resolver (the
// forward callback); the host answers from another thread and the time until
// the answer leaves the tunnel toward the client is measured. The engine is
// idle otherwise: only its 250 ms tick would wake it.
struct HostResolver {
  std::mutex mutex;
  std::condition_variable asked;
  std::vector<uint32_t> ids;
  static void on_forward(void* ctx, uint32_t id, const char*, const uint8_t*, uint16_t) {
    auto* self = static_cast<HostResolver*>(ctx);
    std::lock_guard lock(self->mutex);
    self->ids.push_back(id);
    self->asked.notify_all();
  }
  bool next_id(uint32_t& id, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex);
    if (!asked.wait_for(lock, limit, [this] { return !ids.empty(); })) return false;
    id = ids.front();
    ids.erase(ids.begin());
    return true;
  }
};

// The next UDP datagram to the client's port within 30 s, as its payload size.
bool answer_arrived(int fd, uint16_t port) {
  uint8_t frame[70000];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return false;
    ssize_t n = ::recv(fd, frame, sizeof frame, 0);
    if (n >= 28 && frame[9] == 17 && ((frame[22] << 8) | frame[23]) == port) return true;
  }
}

void BM_EncryptedDnsAnswerToClient(benchmark::State& state) {
  int tun[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  HostResolver host;
  vc_engine_t* engine = vc_engine_new();
  vc_engine_set_dns_forward_callback(engine, &HostResolver::on_forward, &host);
  const char* doc = R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}],
                        "dns":["https://dns.example/dns-query"]}})";
  if (vc_engine_start(engine, tun[0], doc) != 0) {
    state.SkipWithError("engine did not start");
  } else {
    const uint8_t q[] = {0x12, 0x34, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 3, 't', 'x', 't', 4, 't', 'e', 's', 't', 0, 0, 16, 0, 1};
    std::vector<uint8_t> answer(q, q + sizeof q);
    answer[2] |= 0x80;
    vc_ip_endpoint_t client{4, {198, 18, 0, 1}, 40000}, server{4, {198, 18, 0, 2}, 53};
    std::vector<uint8_t> packet(128);
    packet.resize(vc::build_udp_packet(client, server, q, sizeof q, packet.data(), packet.size()));
    // The loop reads the TUN once it has registered it: until the host is
    // first asked, the query goes again every 100 ms (30 s at most).
    uint32_t first = 0;
    bool ready = false;
    for (int i = 0; i < 300 && !ready; ++i)
      ready = ::send(tun[1], packet.data(), packet.size(), 0) >= 0 && host.next_id(first, std::chrono::milliseconds(100));
    if (ready) {
      vc_dns_forward_complete(engine, first, answer.data(), answer.size());
      ready = answer_arrived(tun[1], client.port);
    }
    if (!ready) state.SkipWithError("the engine never asked the host's resolver");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // stray repeats of the warm-up query
    {
      std::lock_guard lock(host.mutex);
      host.ids.clear();
    }
    while (ready) {
      pollfd p{tun[1], POLLIN, 0};
      if (::poll(&p, 1, 0) != 1) break;
      uint8_t frame[2048];
      if (::recv(tun[1], frame, sizeof frame, 0) <= 0) break;
    }
    double worst_ms = 0;
    for (auto _ : state) {
      if (!ready) break;
      uint32_t id = 0;
      if (::send(tun[1], packet.data(), packet.size(), 0) < 0 || !host.next_id(id)) {
        state.SkipWithError("the query did not reach the host's resolver");
        break;
      }
      auto start = std::chrono::steady_clock::now();
      vc_dns_forward_complete(engine, id, answer.data(), answer.size());
      if (!answer_arrived(tun[1], client.port)) {
        state.SkipWithError("no answer reached the client");
        break;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      worst_ms = std::max(worst_ms, seconds * 1000);
      state.SetIterationTime(seconds);
    }
    state.counters["worst_ms"] = worst_ms;
  }
  vc_engine_free(engine);
  ::close(tun[0]);
  ::close(tun[1]);
}
BENCHMARK(BM_EncryptedDnsAnswerToClient)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace
