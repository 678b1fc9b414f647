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
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/process_services.h"
#include "dns/fakeip.h"
#include "tun/tun_io.h"
#include "vindlecore/vindlecore.h"

namespace {

void BM_FakeIpAssignChurn(benchmark::State& state) {
  auto pool = vc::make_fake_ips();
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) names.push_back("host" + std::to_string(i) + ".example");
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vc::fakeip_assign(pool.get(), names[i].c_str()));
    i = (i + 1) % names.size();
  }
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
// idle otherwise: only its 250 ms tick would wake it, so an answer that waited
// for the tick would show as tens to hundreds of milliseconds.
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

// True when a UDP datagram to the client's port arrives within 30 s.
bool answer_arrived(int fd, uint16_t port) {
  uint8_t frame[70000];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1) return false;
    ssize_t n = ::recv(fd, frame, sizeof frame, 0);
    if (n >= 28 && frame[9] == 17 && ((frame[22] << 8) | frame[23]) == port) return true;
  }
}

// The value below which that share of the sorted samples lies.
double quantile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

// The encrypted resolvers the host is asked for: the engine hands both kinds
// to the same forward path.
constexpr const char* kEncryptedUpstreams[] = {"https://dns.example/dns-query", "tls://dns.example"};

// Arguments: the upstream (index into kEncryptedUpstreams), and the longest
// pause in milliseconds the host takes before it answers (each drawn from
// 1 ms up to it, so the loop has gone back to sleep; 0 answers at once, while
// the loop may still be in the pass that read the query). Counters: median,
// 99th percentile and worst time in milliseconds, and how many answers took
// longer than 5 ms.
void BM_EncryptedDnsAnswerToClient(benchmark::State& state) {
  const char* upstream = kEncryptedUpstreams[state.range(0)];
  const int max_pause_ms = static_cast<int>(state.range(1));
  int tun[2] = {-1, -1};
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, tun) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  HostResolver host;
  vc_engine_t* engine = vc_engine_new();
  vc_engine_set_dns_forward_callback(engine, &HostResolver::on_forward, &host);
  const std::string doc = std::string(R"({"outbound":{"type":"direct"},"route":{"rules":[{"type":"final","action":"direct"}],
                        "dns":[")") + upstream + R"("]}})";
  if (vc_engine_start(engine, tun[0], doc.c_str()) != 0) {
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
    std::mt19937 random(0x5eed);
    std::uniform_int_distribution<int> pause_us(1000, std::max(1, max_pause_ms) * 1000);
    std::vector<double> samples_ms;
    for (auto _ : state) {
      if (!ready) break;
      uint32_t id = 0;
      if (::send(tun[1], packet.data(), packet.size(), 0) < 0 || !host.next_id(id)) {
        state.SkipWithError("the query did not reach the host's resolver");
        break;
      }
      if (max_pause_ms > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      auto start = std::chrono::steady_clock::now();
      vc_dns_forward_complete(engine, id, answer.data(), answer.size());
      if (!answer_arrived(tun[1], client.port)) {
        state.SkipWithError("no answer reached the client");
        break;
      }
      double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      samples_ms.push_back(seconds * 1000);
      state.SetIterationTime(seconds);
    }
    std::sort(samples_ms.begin(), samples_ms.end());
    state.counters["p50_ms"] = quantile(samples_ms, 0.5);
    state.counters["p99_ms"] = quantile(samples_ms, 0.99);
    state.counters["max_ms"] = samples_ms.empty() ? 0 : samples_ms.back();
    state.counters["over_5ms"] =
        static_cast<double>(samples_ms.end() - std::upper_bound(samples_ms.begin(), samples_ms.end(), 5.0));
    state.SetLabel(upstream);
  }
  vc_engine_free(engine);
  ::close(tun[0]);
  ::close(tun[1]);
}
BENCHMARK(BM_EncryptedDnsAnswerToClient)
    ->ArgNames({"upstream", "pause_ms"})
    ->Args({0, 0})
    ->Args({0, 20})
    ->Args({1, 20})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1000);

}  // namespace
