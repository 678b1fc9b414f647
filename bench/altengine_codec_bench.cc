// The alternative engine's stream codecs per chunk at 1,460 bytes (one TCP
// segment) and 16 KiB: VMess request sealing and response opening, the Snell
// stream both ways.
#include <benchmark/benchmark.h>

#include "protocol/user_id.h"
#include "protocol/vmess_codec.h"
#include "snell_stream.h"
#include "vmess_backend.h"

namespace {

using vc::alt::Bytes;

std::unique_ptr<vc::alt::VmessStreamCodec> vmess_codec() {
  std::uint8_t id[16];
  vc::parse_user_id("b831381d-6324-4d53-ad4f-8cda48b30811", id);
  return vc::alt::VmessStreamCodec::create(id, false, "192.0.2.1", 443);
}

void VmessEncode(benchmark::State& state) {
  auto codec = vmess_codec();
  Bytes in(static_cast<std::size_t>(state.range(0)), 0x5a), out;
  codec->encode({}, out);
  for (auto _ : state) {
    out.clear();
    // A fresh codec before the 16-bit chunk counter runs out.
    if (codec->counter_exhausted() || !codec->encode(in, out)) {
      codec = vmess_codec();
      codec->encode({}, out);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(VmessEncode)->Arg(1460)->Arg(16 * 1024 - 16);

void VmessDecode(benchmark::State& state) {
  auto size = static_cast<std::size_t>(state.range(0));
  Bytes plain(size, 0x5a);
  // One response: header, then chunks enough for every iteration batch.
  for (auto _ : state) {
    state.PauseTiming();
    auto codec = vmess_codec();
    vc::vmess::ResponseSealer server(codec->response_keys());
    Bytes wire;
    server.header(4, wire);
    for (int i = 0; i < 64; ++i) server.chunk(plain.data(), plain.size(), wire);
    Bytes out;
    out.reserve(64 * size);
    state.ResumeTiming();
    codec->decode(wire, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * state.range(0));
}
BENCHMARK(VmessDecode)->Arg(1460)->Arg(16 * 1024 - 16);

void SnellEncrypt(benchmark::State& state) {
  vc::alt::SnellStreamEncryptor e("bench-psk", 1);
  Bytes in(static_cast<std::size_t>(state.range(0)), 0x5a), out;
  for (auto _ : state) {
    out.clear();
    e.encrypt(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(SnellEncrypt)->Arg(1460)->Arg(16 * 1024);

void SnellDecrypt(benchmark::State& state) {
  auto size = static_cast<std::size_t>(state.range(0));
  Bytes plain(size, 0x5a);
  for (auto _ : state) {
    state.PauseTiming();
    vc::alt::SnellStreamEncryptor e("bench-psk", 1);
    Bytes wire;
    for (int i = 0; i < 64; ++i) e.encrypt(plain, wire);
    vc::alt::SnellStreamDecryptor d("bench-psk", 1);
    std::vector<Bytes> pieces;
    state.ResumeTiming();
    d.decrypt(wire, pieces);
    benchmark::DoNotOptimize(pieces.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 64 * state.range(0));
}
BENCHMARK(SnellDecrypt)->Arg(1460)->Arg(16 * 1024);

}  // namespace
