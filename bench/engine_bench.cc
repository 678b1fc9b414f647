// Rule matching and blocked-domain lookups at list sizes seen in practice.
#include <benchmark/benchmark.h>

#include <cstdio>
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

// One document of 100,000 domain rules, 10,000 address blocks (/8 to /32
// IPv4 and /16 to /128 IPv6, mixed) and FINAL: routing decisions for domain
// hits, block hits and misses, with the prefix index (arg 1) and with every
// block tested in turn as before (arg 0). Counters: the router's index bytes.
std::string mixed_document() {
  std::string doc = R"({"route":{"rules":[)";
  for (int i = 0; i < 100000; ++i) {
    doc += i % 2 == 0 ? R"({"type":"domainSuffix","value":"site)" : R"({"type":"domain","value":"www.site)";
    doc += std::to_string(i) + R"(.example","action":"p)" + std::to_string(i % 7) + R"("},)";
  }
  for (int i = 0; i < 10000; ++i) {
    if (i % 2 == 0) {
      int len = 8 + i % 25;
      doc += R"({"type":"ipCIDR","value":")" + std::to_string(11 + i % 200) + "." + std::to_string(i / 200 % 256) +
             "." + std::to_string(i % 256) + ".0/" + std::to_string(len) + R"(","action":"c4"},)";
    } else {
      int len = 16 + i % 113;
      char v6[64];
      snprintf(v6, sizeof v6, "2001:%x:%x::/%d", 0x100 + i % 3000, i % 65536, len);
      doc += R"({"type":"ipCIDR6","value":")" + std::string(v6) + R"(","action":"c6"},)";
    }
  }
  doc += R"({"type":"final","action":"direct"}]}})";
  return doc;
}

enum Query { kDomainHit, kCidrHit, kMiss };

void BM_RouterMixed(benchmark::State& state) {
  static const std::string doc = mixed_document();
  vc::ConfigPtr cfg(vc_config_parse(doc.c_str()));
  bool indexed = state.range(0) == 1;
  vc_router_t* router = indexed ? vc_router_new(cfg.get()) : vc::router_new_scanning_addresses(cfg.get());
  struct Target {
    std::string host, addr;
  };
  std::vector<Target> targets;
  for (int i = 0; i < 64; ++i) {
    switch (static_cast<Query>(state.range(1))) {
      case kDomainHit:
      {
        int n = (i * 7919) % 100000;  // even rules are suffixes, odd ones exact names
        targets.push_back({(n % 2 == 0 ? "a.b.site" : "www.site") + std::to_string(n) + ".example", "203.0.113.9"});
      }
        break;
      case kCidrHit: {
        int r = (i * 157) % 10000;
        if (r % 2 == 0)
          targets.push_back({"", std::to_string(11 + r % 200) + "." + std::to_string(r / 200 % 256) + "." +
                                     std::to_string(r % 256) + ".77"});
        else {
          char v6[64];
          snprintf(v6, sizeof v6, "2001:%x:%x::1", 0x100 + r % 3000, r % 65536);
          targets.push_back({"", v6});
        }
        break;
      }
      case kMiss:
        targets.push_back({"cdn" + std::to_string(i) + ".unlisted.org", i % 2 ? "198.18.0.1" : "fd00::1"});
        break;
    }
  }
  size_t i = 0;
  for (auto _ : state) {
    const Target& t = targets[i++ % targets.size()];
    benchmark::DoNotOptimize(
        vc_router_match(router, t.host.empty() ? nullptr : t.host.c_str(), t.addr.c_str(), 443, nullptr));
  }
  state.counters["index_bytes"] = static_cast<double>(vc::router_index_memory(router));
  vc_router_free(router);
}
BENCHMARK(BM_RouterMixed)
    ->ArgNames({"indexed", "query"})
    ->ArgsProduct({{0, 1}, {kDomainHit, kCidrHit, kMiss}});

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
