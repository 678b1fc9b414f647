#include <benchmark/benchmark.h>
#include <openssl/curve25519.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "providers/directory_store.h"
#include "support/base64.h"

namespace {

// A 50-entry directory signed with a fixed key, cached in a settings suite;
// one iteration is one providers() call: read, verify, decode, merge, sort.
void ProvidersFromSignedCache(benchmark::State& state) {
  using namespace vindle;
  Json list = Json::array();
  for (int i = 0; i < 50; ++i) {
    list.push_back(Json{{"id", "provider-" + std::to_string(i)},
                        {"name", "Provider " + std::to_string(49 - i)},
                        {"kind", i % 3 == 0 ? "panel" : "wireguard_vendor"},
                        {"summary", "A provider of servers for the benchmark."},
                        {"instructions", {"Sign in.", "Copy the link.", "Paste it below."}},
                        {"website", "https://provider-" + std::to_string(i) + ".example/"},
                        {"rank", (i * 37) % 100}});
  }
  std::string document = writeJSON(Json{{"version", 4}, {"issuedAt", 1767225600}, {"providers", list}});
  std::uint8_t seed[32] = {7}, publicKey[32], privateKey[64], signature[64];
  ED25519_keypair_from_seed(publicKey, privateKey, seed);
  ED25519_sign(signature, reinterpret_cast<const std::uint8_t*>(document.data()), document.size(), privateKey);
  std::string envelope =
      writeJSON(Json{{"payload", base64Encode(document)},
                     {"signature", base64Encode(std::string_view(reinterpret_cast<char*>(signature), 64))},
                     {"keyId", "prov-2026-01"}});
  char pattern[] = "/tmp/vindle-providers-bench-XXXXXX";
  std::filesystem::path dir = ::mkdtemp(pattern);
  {
    storage::DefaultsSuite suite("bench", dir / "suite.plist");
    providers::ProviderDirectoryStore store(
        &suite, {{"prov-2026-01", base64Encode(std::string_view(reinterpret_cast<char*>(publicKey), 32))}});
    if (!store.storeEnvelope(envelope)) state.SkipWithError("the signed directory was not stored");
    if (store.providers().size() != 55) state.SkipWithError("the signed directory was not used");
    for (auto _ : state) benchmark::DoNotOptimize(store.providers());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(ProvidersFromSignedCache)->Unit(benchmark::kMicrosecond);

}  // namespace
