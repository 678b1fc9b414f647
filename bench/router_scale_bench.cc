// The router at the size of the largest rule sets people load: a million
// rules of mixed kinds (domain suffixes and names, IPv4 and IPv6 blocks, a
// few keywords, ports and wildcards, FINAL last). Reading the configuration,
// building the router and routing a new connection, at 250k, 500k and 1M
// rules so that growth shows; counters give the heap each step keeps
// (configuration, router indexes) per rule.
//   build-release/bin/bench-router_scale --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <string>
#include <vector>

#include "route/config.h"
#include "route/router.h"

namespace {

// Every 1000 rules: 450 suffixes, 300 names, 200 IPv4 and 30 IPv6 blocks,
// 10 keywords, 5 ports and 5 wildcards.
std::string rule(int i) {
  const int slot = i % 1000;
  const std::string n = std::to_string(i);
  const std::string action = R"(","action":"p)" + std::to_string(i % 7) + R"("},)";
  if (slot < 450) return R"({"type":"domainSuffix","value":"site)" + n + ".example" + action;
  if (slot < 750) return R"({"type":"domain","value":"www.host)" + n + ".example" + action;
  if (slot < 950)
    return R"({"type":"ipCIDR","value":")" + std::to_string(11 + i % 200) + "." + std::to_string(i / 200 % 256) +
           "." + std::to_string(i / 51200 % 256) + ".0/" + std::to_string(24 + i % 9) + action;
  if (slot < 980) {
    char v6[64];
    snprintf(v6, sizeof v6, "2001:%x:%x::/%d", 0x100 + i % 3000, i / 3000 % 65536, 32 + i % 97);
    return R"({"type":"ipCIDR6","value":")" + std::string(v6) + action;
  }
  if (slot < 990) return R"({"type":"domainKeyword","value":"kw)" + n + "x" + action;
  if (slot < 995) return R"({"type":"destPort","value":")" + std::to_string(20000 + i % 40000) + action;
  return R"({"type":"domainWildcard","value":"*.wild)" + n + ".example" + action;
}

const std::string& document(int count) {
  static std::vector<std::pair<int, std::string>> made;
  for (const auto& [n, doc] : made)
    if (n == count) return doc;
  std::string doc = R"({"route":{"rules":[)";
  doc.reserve(static_cast<size_t>(count) * 80);
  for (int i = 0; i < count; ++i) doc += rule(i);
  doc += R"({"type":"final","action":"direct"}]}})";
  made.emplace_back(count, std::move(doc));
  return made.back().second;
}

size_t heap_in_use() { return mallinfo2().uordblks; }

void BM_ConfigRead(benchmark::State& state) {
  const std::string& doc = document(static_cast<int>(state.range(0)));
  size_t kept = 0;
  for (auto _ : state) {
    size_t before = heap_in_use();
    vc::ConfigPtr cfg(vc_config_parse(doc.c_str()));
    kept = heap_in_use() - before;
    benchmark::DoNotOptimize(cfg.get());
  }
  state.counters["rules"] = static_cast<double>(state.range(0));
  state.counters["kept_B_per_rule"] = static_cast<double>(kept) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_ConfigRead)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RouterBuild(benchmark::State& state) {
  vc::ConfigPtr cfg(vc_config_parse(document(static_cast<int>(state.range(0))).c_str()));
  size_t kept = 0, index = 0;
  for (auto _ : state) {
    size_t before = heap_in_use();
    vc_router_t* router = vc_router_new(cfg.get());
    kept = heap_in_use() - before;
    index = vc::router_index_memory(router);
    state.PauseTiming();
    vc_router_free(router);
    state.ResumeTiming();
  }
  state.counters["rules"] = static_cast<double>(state.range(0));
  state.counters["kept_B_per_rule"] = static_cast<double>(kept) / static_cast<double>(state.range(0));
  state.counters["index_B_per_rule"] = static_cast<double>(index) / static_cast<double>(state.range(0));
}
BENCHMARK(BM_RouterBuild)->Arg(250000)->Arg(500000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

enum Query { kSuffixHit, kNameHit, kBlockHit, kKeywordHit, kMiss };

// A configuration read and its router built once per size, for every query
// kind (reading a million rules takes longer than all the lookups).
vc_router_t* shared_router(int count) {
  struct Built {
    int count;
    vc::ConfigPtr cfg;
    vc_router_t* router;
  };
  static std::vector<Built> built;
  for (const auto& b : built)
    if (b.count == count) return b.router;
  vc::ConfigPtr cfg(vc_config_parse(document(count).c_str()));
  vc_router_t* router = vc_router_new(cfg.get());
  built.push_back({count, std::move(cfg), router});
  return router;
}

// One routing decision; targets spread over the whole list.
void BM_RouteNewConnection(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  vc_router_t* router = shared_router(count);
  struct Target {
    std::string host, addr;
  };
  std::vector<Target> targets;
  for (int k = 0; k < 64; ++k) {
    int base = (k * 15485863) % (count / 1000) * 1000;  // the start of a block of 1000
    switch (static_cast<Query>(state.range(1))) {
      case kSuffixHit: targets.push_back({"a.b.site" + std::to_string(base + k % 450) + ".example", "203.0.113.9"}); break;
      case kNameHit: targets.push_back({"www.host" + std::to_string(base + 450 + k % 300) + ".example", "203.0.113.9"}); break;
      case kBlockHit: {
        int i = base + 750 + k % 200;
        targets.push_back({"", std::to_string(11 + i % 200) + "." + std::to_string(i / 200 % 256) + "." +
                                   std::to_string(i / 51200 % 256) + ".0"});
        break;
      }
      case kKeywordHit: targets.push_back({"cdn.kw" + std::to_string(base + 980 + k % 10) + "x.net", "203.0.113.9"}); break;
      case kMiss: targets.push_back({"cdn" + std::to_string(k) + ".unlisted.org", k % 2 ? "198.18.0.1" : "fd00::1"}); break;
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    const Target& t = targets[i++ % targets.size()];
    benchmark::DoNotOptimize(
        vc_router_match(router, t.host.empty() ? nullptr : t.host.c_str(), t.addr.c_str(), 443, nullptr));
  }
}
BENCHMARK(BM_RouteNewConnection)
    ->ArgNames({"rules", "query"})
    ->ArgsProduct({{250000, 1000000}, {kSuffixHit, kNameHit, kBlockHit, kKeywordHit, kMiss}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
