// Upload cost of the protocol layers: 16 KiB writes into an inner layer that
// takes and drops everything. BM_RawAes128GcmSeal is the floor the framing
// layers compare against (one AES-128-GCM seal of 16 KiB per write); the Lua
// pair compares a pass-through write hook with no hook.
#include <benchmark/benchmark.h>
#include <openssl/aead.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "protocol/anytls.h"
#include "protocol/brook.h"
#include "protocol/lua_layer.h"
#include "protocol/mieru.h"
#include "protocol/snell.h"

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

// The layer aimed at one destination through its protocol's set_target, then run.
void run_aimed(benchmark::State& state, vc_stream_t* s, void (*set_target)(vc_stream_t*, const vc_target_t*)) {
  vc_target_t t{};
  vc::make_target("example.com", 443, false, t);
  set_target(s, &t);
  run(state, s);
}

void BM_VmessAes(benchmark::State& state) {
  vc_stream_t* s = vc_vmess_new((new Sink())->record(), kId, "aes-128-gcm");
  run_aimed(state, s, &vc_vmess_set_target);
}
BENCHMARK(BM_VmessAes);

void BM_VmessChacha(benchmark::State& state) {
  vc_stream_t* s = vc_vmess_new((new Sink())->record(), kId, "chacha20-poly1305");
  run_aimed(state, s, &vc_vmess_set_target);
}
BENCHMARK(BM_VmessChacha);

void BM_Vless(benchmark::State& state) {
  vc_stream_t* s = vc_vless_new((new Sink())->record(), kId, nullptr);
  run_aimed(state, s, &vc_vless_set_target);
}
BENCHMARK(BM_Vless);

void BM_Trojan(benchmark::State& state) {
  vc_stream_t* s = vc_trojan_new((new Sink())->record(), "pw");
  run_aimed(state, s, &vc_trojan_set_target);
}
BENCHMARK(BM_Trojan);

}  // namespace

void raw_seal(benchmark::State& state, const EVP_AEAD* aead) {
  const uint8_t key[32] = {1};
  EVP_AEAD_CTX ctx;
  EVP_AEAD_CTX_init(&ctx, aead, key, EVP_AEAD_key_length(aead), 16, nullptr);
  std::string chunk(16384, 'x');
  std::string out(16384 + 16, '\0');
  uint8_t nonce[12] = {};
  for (auto _ : state) {
    size_t n = 0;
    EVP_AEAD_CTX_seal(&ctx, reinterpret_cast<uint8_t*>(out.data()), &n, out.size(), nonce, sizeof nonce,
                      reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), nullptr, 0);
    ++nonce[0];
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
  EVP_AEAD_CTX_cleanup(&ctx);
}
// Floors: Snell and AnyTLS-over-TLS use AES-128-GCM, Brook AES-256-GCM.
void BM_RawAes128GcmSeal(benchmark::State& state) { raw_seal(state, EVP_aead_aes_128_gcm()); }
BENCHMARK(BM_RawAes128GcmSeal);
void BM_RawAes256GcmSeal(benchmark::State& state) { raw_seal(state, EVP_aead_aes_256_gcm()); }
BENCHMARK(BM_RawAes256GcmSeal);
// Mieru's floor: one XChaCha20-Poly1305 seal of 16 KiB.
void BM_RawXChaChaSeal(benchmark::State& state) {
  if (sodium_init() < 0) return;
  const uint8_t key[32] = {1};
  uint8_t nonce[24] = {};
  std::string chunk(16384, 'x');
  std::string out(16384 + 16, '\0');
  for (auto _ : state) {
    unsigned long long n = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<uint8_t*>(out.data()), &n,
                                               reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), nullptr,
                                               0, nullptr, nonce, key);
    ++nonce[0];
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 16384);
}
BENCHMARK(BM_RawXChaChaSeal);

void BM_Snell(benchmark::State& state) {
  vc_stream_t* s = vc_snell_new((new Sink())->record(), "psk");
  run_aimed(state, s, &vc_snell_set_target);
}
BENCHMARK(BM_Snell);

void BM_Brook(benchmark::State& state) {
  vc_stream_t* s = vc_brook_new((new Sink())->record(), "password");
  run_aimed(state, s, &vc_brook_set_target);
}
BENCHMARK(BM_Brook);

void BM_Mieru(benchmark::State& state) {
  vc_stream_t* s = vc_mieru_new((new Sink())->record(), "user", "password");
  run_aimed(state, s, &vc_mieru_set_target);
}
BENCHMARK(BM_Mieru);

void BM_AnyTls(benchmark::State& state) {
  vc_stream_t* s = vc_anytls_new((new Sink())->record(), "server", 443, "password");
  run_aimed(state, s, &vc_anytls_set_target);  // the session is in no pool: it closes with its stream
}
BENCHMARK(BM_AnyTls);

void lua_flow(benchmark::State& state, const char* text) {
  vc_stream_t* s = vc_lua_new((new Sink())->record(), "bench.lua", text, strlen(text));
  run(state, s);
}
void BM_LuaNoHook(benchmark::State& state) { lua_flow(state, "local x = 1\n"); }
BENCHMARK(BM_LuaNoHook);
void BM_LuaPassThroughHook(benchmark::State& state) {
  lua_flow(state, "function wa_lua_on_write_cb(ctx, data) backend.write(data) end\n");
}
BENCHMARK(BM_LuaPassThroughHook);
