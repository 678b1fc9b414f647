#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "crypto/blake3.h"
#include "crypto/shadowsocks_cipher.h"
#include "vpn/wireguard/wg_crypto.h"
#include "vpn/wireguard/wg_tunnel.h"

namespace {

using namespace vc::ss;
using Bytes = std::vector<std::uint8_t>;

Bytes randomBytes(size_t n) {
  std::mt19937 rng(1);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// Chunk sealing of a steady stream: 16 KiB writes after the request header.
void BM_ShadowsocksEncode(benchmark::State& state, const char* method_name) {
  auto method = findMethod(method_name);
  auto key = deriveMasterKey(*method, "bench-password");
  StreamEncoder enc(*method, *key, Side::client, vindle::systemClock());
  enc.setTarget(Address::fromDomain("example.com", 443));
  Bytes out;
  enc.encode({}, out);
  const Bytes payload = randomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    out.clear();
    if (enc.encode(payload, out) != Error::none) state.SkipWithError("encode failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_ShadowsocksEncode, aes_128_gcm, "aes-128-gcm")->Arg(16384);
BENCHMARK_CAPTURE(BM_ShadowsocksEncode, chacha20_poly1305, "chacha20-ietf-poly1305")->Arg(16384);

// Chunk opening: a pre-sealed 4 MiB stream decoded in 16 KiB reads.
void BM_ShadowsocksDecode(benchmark::State& state, const char* method_name) {
  auto method = findMethod(method_name);
  auto key = deriveMasterKey(*method, "bench-password");
  const size_t total = 4 << 20;
  StreamEncoder enc(*method, *key, Side::server, vindle::systemClock());
  enc.setRequestSalt(Bytes(method->key_size, 0));
  Bytes wire;
  enc.encode(randomBytes(total), wire);
  Bytes plain;
  plain.reserve(total);
  for (auto _ : state) {
    StreamDecoder dec(*method, *key, Side::client, vindle::systemClock());
    plain.clear();
    for (size_t pos = 0; pos < wire.size(); pos += 16384)
      if (dec.decode({wire.data() + pos, std::min<size_t>(16384, wire.size() - pos)}, plain) != Error::none)
        state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(total));
}
BENCHMARK_CAPTURE(BM_ShadowsocksDecode, aes_128_gcm, "aes-128-gcm");
BENCHMARK_CAPTURE(BM_ShadowsocksDecode, chacha20_poly1305, "chacha20-ietf-poly1305");

void BM_Blake3Hash(benchmark::State& state) {
  const Bytes data = randomBytes(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vc::Blake3::hash(data));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Blake3Hash)->Arg(64)->Arg(1 << 20);

// The per-session cost of a 2022 connection: one subkey derivation.
void BM_Ss2022SubkeyDerivation(benchmark::State& state) {
  auto method = findMethod("2022-blake3-aes-256-gcm");
  Key master(Bytes(32, 7));
  const Bytes salt = randomBytes(32);
  for (auto _ : state) benchmark::DoNotOptimize(deriveSubkey(*method, master, salt));
}
BENCHMARK(BM_Ss2022SubkeyDerivation);

}  // namespace

// WireGuard data messages: sealing an inner packet and opening the message
// on a tunnel pair after one handshake, per cipher and packet size.
namespace {

struct WgPair {
  std::unique_ptr<vc::wg::Tunnel> a, b;
  Bytes buf = Bytes(65600), out = Bytes(65600);
  explicit WgPair(bool aes) {
    uint8_t ka[32], kb[32], pa[32], pb[32];
    vc::wg::random_bytes(ka, 32);
    vc::wg::random_bytes(kb, 32);
    vc::wg::x25519_base(pa, ka);
    vc::wg::x25519_base(pb, kb);
    a = std::make_unique<vc::wg::Tunnel>(ka, pb, nullptr, 0, 0);
    b = std::make_unique<vc::wg::Tunnel>(kb, pa, nullptr, 0, 0);
    a->set_aes128gcm(aes);
    b->set_aes128gcm(aes);
    auto init = a->format_handshake_initiation(buf.data(), buf.size(), false);
    auto resp = b->decapsulate(nullptr, buf.data(), init.size, out.data(), out.size());
    auto ka_msg = a->decapsulate(nullptr, out.data(), resp.size, buf.data(), buf.size());
    b->decapsulate(nullptr, buf.data(), ka_msg.size, out.data(), out.size());
  }
};

Bytes ipv4(size_t n) {
  Bytes p = randomBytes(n);
  p[0] = 0x45;
  p[2] = static_cast<std::uint8_t>(n >> 8);
  p[3] = static_cast<std::uint8_t>(n);
  return p;
}

void BM_WireGuardSeal(benchmark::State& state, bool aes) {
  WgPair pair(aes);
  const Bytes packet = ipv4(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    auto r = pair.a->encapsulate(packet.data(), packet.size(), pair.buf.data(), pair.buf.size());
    benchmark::DoNotOptimize(r.size);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_WireGuardSeal, chacha20_poly1305, false)->Arg(64)->Arg(576)->Arg(1420);
BENCHMARK_CAPTURE(BM_WireGuardSeal, aes_128_gcm, true)->Arg(64)->Arg(576)->Arg(1420);

void BM_WireGuardOpen(benchmark::State& state, bool aes) {
  WgPair pair(aes);
  const Bytes packet = ipv4(static_cast<size_t>(state.range(0)));
  // Fresh counters each round: seal a batch, then open it.
  constexpr size_t kBatch = 256;
  std::vector<Bytes> sealed(kBatch);
  size_t i = kBatch;
  for (auto _ : state) {
    if (i == kBatch) {
      state.PauseTiming();
      for (auto& m : sealed) {
        auto r = pair.a->encapsulate(packet.data(), packet.size(), pair.buf.data(), pair.buf.size());
        m.assign(pair.buf.begin(), pair.buf.begin() + static_cast<long>(r.size));
      }
      i = 0;
      state.ResumeTiming();
    }
    const Bytes& m = sealed[i++];
    auto r = pair.b->decapsulate(nullptr, m.data(), m.size(), pair.out.data(), pair.out.size());
    if (r.op != vc::wg::kOpInnerV4) state.SkipWithError("open failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK_CAPTURE(BM_WireGuardOpen, chacha20_poly1305, false)->Arg(64)->Arg(576)->Arg(1420);
BENCHMARK_CAPTURE(BM_WireGuardOpen, aes_128_gcm, true)->Arg(64)->Arg(576)->Arg(1420);

}  // namespace
