// The per-packet work of the tunnel that does not touch the kernel: fake-IP
// assignment under eviction, synthetic answers and UDP packet building.
// Throughput through a real TUN is measured by tests/lab/tunnel_lab.sh bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dns/fakeip.h"
#include "tun/tun_io.h"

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

}  // namespace
