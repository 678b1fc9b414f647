// Interception certificates: issuing a leaf (key generation and one
// signature) and answering a host from the leaf cache.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "certs/certificate_manager.h"

namespace {

using vindle::certs::CertificateManager;
using vindle::certs::RootItemStore;

class MemoryStore final : public RootItemStore {
 public:
  std::optional<std::string> read(std::string_view account) override {
    auto it = items_.find(std::string(account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
  }
  bool writePair(std::string_view ka, std::string_view k, std::string_view ca, std::string_view c) override {
    items_[std::string(ka)] = std::string(k);
    items_[std::string(ca)] = std::string(c);
    return true;
  }

 private:
  std::map<std::string, std::string> items_;
};

void BM_LeafIssue(benchmark::State& state) {
  CertificateManager manager(std::make_unique<MemoryStore>(), CertificateManager::Options{nullptr, true, 1});
  manager.loadOrCreateRootCA();
  std::size_t n = 0;
  for (auto _ : state) {
    // A cache of one: every other host pushes the last one out.
    benchmark::DoNotOptimize(manager.leafCertificate(n++ % 2 ? "a.test" : "b.test"));
  }
}
BENCHMARK(BM_LeafIssue)->Unit(benchmark::kMicrosecond);

void BM_LeafCacheHit(benchmark::State& state) {
  CertificateManager manager(std::make_unique<MemoryStore>());
  for (int i = 0; i < 100; ++i) manager.leafCertificate("host" + std::to_string(i) + ".test");
  for (auto _ : state) benchmark::DoNotOptimize(manager.leafCertificate("host42.test"));
}
BENCHMARK(BM_LeafCacheHit)->Unit(benchmark::kNanosecond);

}  // namespace
