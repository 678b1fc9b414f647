// Upload cost of the VMess, VLESS and Trojan layers: 16 KiB
// writes into an inner layer that takes and drops everything.
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/trojan.h"
#include "protocol/vless.h"
#include "protocol/vmess.h"
#include "stream/stream.h"

namespace {

class Sink final : public vc::LayerBase<Sink> {
 public:
  Sink() { bind_optional(); }
  ssize_t read(uint8_t*, size_t) { return 0; }
  ssize_t write(const uint8_t*, size_t n) { return static_cast<ssize_t>(n); }
};

constexpr char kId[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

void run(benchmark::State& state, vc_stream_t* s) {
  std::string chunk(16384, 'x');
  for (auto _ : state) {
    ssize_t n = s->write(s, reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size());
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(chunk.size()));
  s->close(s);
}

vc_target_t target() {
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  return t;
}

void BM_VmessAes(benchmark::State& state) {
  vc_stream_t* s = vc_vmess_new((new Sink())->record(), kId, "aes-128-gcm");
  vc_target_t t = target();
  vc_vmess_set_target(s, &t);
  run(state, s);
}
BENCHMARK(BM_VmessAes);

void BM_VmessChacha(benchmark::State& state) {
  vc_stream_t* s = vc_vmess_new((new Sink())->record(), kId, "chacha20-poly1305");
  vc_target_t t = target();
  vc_vmess_set_target(s, &t);
  run(state, s);
}
BENCHMARK(BM_VmessChacha);

void BM_Vless(benchmark::State& state) {
  vc_stream_t* s = vc_vless_new((new Sink())->record(), kId, nullptr);
  vc_target_t t = target();
  vc_vless_set_target(s, &t);
  run(state, s);
}
BENCHMARK(BM_Vless);

void BM_Trojan(benchmark::State& state) {
  vc_stream_t* s = vc_trojan_new((new Sink())->record(), "pw");
  vc_target_t t = target();
  vc_trojan_set_target(s, &t);
  run(state, s);
}
BENCHMARK(BM_Trojan);

}  // namespace
