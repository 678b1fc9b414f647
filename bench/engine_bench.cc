// Rule matching and blocked-domain lookups at list sizes seen in practice.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "route/blockset.h"
#include "route/config.h"
#include "route/router.h"

namespace {

// n domain rules (suffix and exact, alternating) ahead of a few address rules
// and a final rule.
std::string rules_document(int n) {
  std::string doc = R"({"route":{"rules":[)";
  for (int i = 0; i < n; ++i) {
    doc += i % 2 == 0 ? R"({"type":"domainSuffix","value":"site)" : R"({"type":"domain","value":"www.site)";
    doc += std::to_string(i) + R"(.example","action":"p)" + std::to_string(i % 7) + R"("},)";
  }
  doc += R"({"type":"ipCIDR","value":"10.0.0.0/8","action":"lan"},{"type":"final","action":"direct"}]}})";
  return doc;
}

void BM_RouterMatch(benchmark::State& state) {
  int n = static_cast<int>(state.range(0));
  vc::ConfigPtr cfg(vc_config_parse(rules_document(n).c_str()));
  vc_router_t* router = vc_router_new(cfg.get());
  std::vector<std::string> hosts;
  for (int i = 0; i < 64; ++i) {
    hosts.push_back("a.b.site" + std::to_string((i * 7919) % n) + ".example");  // hits spread over the list
    hosts.push_back("cdn" + std::to_string(i) + ".unlisted.org");               // misses fall to the final rule
  }
  size_t i = 0;
  for (auto _ : state) {
    const std::string& h = hosts[i++ % hosts.size()];
    benchmark::DoNotOptimize(vc_router_match(router, h.c_str(), nullptr, 443, nullptr));
  }
  vc_router_free(router);
}
BENCHMARK(BM_RouterMatch)->Arg(10000)->Arg(100000);

void BM_BlocksetLookup(benchmark::State& state) {
  const int n = 1000000;
  vc_blockset_t* set = vc_blockset_new(n);
  for (int i = 0; i < n; ++i) vc_blockset_add(set, ("ad" + std::to_string(i) + ".tracker.example").c_str());
  std::vector<std::string> names;
  for (int i = 0; i < 64; ++i) {
    names.push_back("x.y.ad" + std::to_string(i * 15485) + ".tracker.example");
    names.push_back("static" + std::to_string(i) + ".news.example");
  }
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(vc_blockset_contains(set, names[i++ % names.size()].c_str()));
  vc_blockset_free(set);
}
BENCHMARK(BM_BlocksetLookup);

}  // namespace
