// The engine's interception: a leaf context for a new host (key generation
// and one signature under the installed root), the same host again from the
// leaf cache, and plaintext through the HTTP relay in its fast and parsing
// modes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/pending_parts.h"
#include "mitm/http_relay.h"
#include "mitm/intercept_services.h"
#include "mitm/mitm_ca.h"
#include "mitm/tests/test_root.h"
#include "route/config.h"

namespace {

// Certificates with a test root installed, one per benchmark.
struct Rooted {
  vc::mitm::Certificates certificates;
  bool installed = vc::mitm::test::TestRoot().install(certificates) == 0;
};

void BM_EngineLeafIssue(benchmark::State& state) {
  Rooted rooted;
  size_t n = 0;
  for (auto _ : state) {
    // Past the cache's size every host is new.
    benchmark::DoNotOptimize(rooted.certificates.leaf_context("h" + std::to_string(n++) + ".test"));
  }
}
BENCHMARK(BM_EngineLeafIssue)->Unit(benchmark::kMicrosecond);

void BM_EngineLeafCacheHit(benchmark::State& state) {
  Rooted rooted;
  benchmark::DoNotOptimize(rooted.certificates.leaf_context("cached.test"));
  for (auto _ : state) benchmark::DoNotOptimize(rooted.certificates.leaf_context("cached.test"));
}
BENCHMARK(BM_EngineLeafCacheHit)->Unit(benchmark::kNanosecond);

// Both sides in memory: the origin answers one 1 MiB response per request.
struct Side final : vc::mitm::Endpoint {
  std::string in;
  size_t in_off = 0;
  size_t out_bytes = 0;
  ssize_t read(uint8_t* b, size_t cap) override {
    size_t n = std::min(cap, in.size() - in_off);
    if (n == 0) return 0;
    memcpy(b, in.data() + in_off, n);
    in_off += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const uint8_t*, size_t n) override {
    out_bytes += n;
    return static_cast<ssize_t>(n);
  }
};

// 1 MiB (or `body_size` bytes), with a Content-Length or in 16 KiB chunks.
void relay_bench(benchmark::State& state, const char* rules, bool chunked = false, size_t body_size = 1 << 20) {
  vc::ConfigPtr cfg(vc_config_parse(rules));
  vc::mitm::InterceptServices services;
  vc::mitm::InterceptState intercept(services);
  intercept.install(vc::mitm::build_rules(cfg.get()));
  const std::string body(body_size, 'x');
  const std::string request = "GET /big HTTP/1.1\r\nHost: bench.test\r\n\r\n";
  std::string response = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  if (chunked) {
    response = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += 16384) response += "4000\r\n" + body.substr(at, 16384) + "\r\n";
    response += "0\r\n\r\n";
  }
  for (auto _ : state) {
    vc::mitm::HttpRelay relay("bench.test", intercept);
    Side client, origin;
    client.in = request;
    origin.in = response;
    while (client.out_bytes < response.size()) relay.pump(client, origin);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(response.size()));
}

void BM_RelayFast(benchmark::State& state) { relay_bench(state, "{}"); }
BENCHMARK(BM_RelayFast)->Unit(benchmark::kMicrosecond);

void BM_RelayFastChunked(benchmark::State& state) { relay_bench(state, "{}", true); }
BENCHMARK(BM_RelayFastChunked)->Unit(benchmark::kMicrosecond);

void BM_RelayParsing(benchmark::State& state) {
  relay_bench(state, R"({"headerRewrites":[{"urlPattern":"bench","headerName":"X-A","value":"1","direction":"response"}]})");
}
BENCHMARK(BM_RelayParsing)->Unit(benchmark::kMicrosecond);

void BM_RelayParsingChunked(benchmark::State& state) {
  relay_bench(state, R"({"headerRewrites":[{"urlPattern":"bench","headerName":"X-A","value":"1","direction":"response"}]})",
              true);
}
BENCHMARK(BM_RelayParsingChunked)->Unit(benchmark::kMicrosecond);

constexpr char kHeaderEdits[] = R"({"urlPattern":"bench","headerName":"Content-Type","value":"text/plain","direction":"response"},
    {"urlPattern":"bench","headerName":"X-A","value":"1","behavior":"header-add","direction":"response"},
    {"urlPattern":"bench","headerName":"X-A","behavior":"header-del","direction":"response"},
    {"urlPattern":"bench","headerName":"Content-Type","value":"plain","behavior":"header-replace-regex","direction":"response"})";

// The configuration's header rules on a 1 KiB response: four edits.
void BM_RelayHeaderRules(benchmark::State& state) {
  std::string rules = std::string(R"({"headerRewrites":[)") + kHeaderEdits + "]}";
  relay_bench(state, rules.c_str(), false, 1024);
}
BENCHMARK(BM_RelayHeaderRules)->Unit(benchmark::kMicrosecond);

// Those and a body rule on a 256 KiB response (collected whole): a pattern
// replacing 4,096 matches.
void BM_RelayRewrite(benchmark::State& state) {
  std::string rules = std::string(R"({"headerRewrites":[)") + kHeaderEdits +
                      R"(],"bodyRewrites":[{"urlPattern":"bench","findPattern":"(x{63})x","replacement":"$1y"}]})";
  relay_bench(state, rules.c_str(), false, 256 << 10);
}
BENCHMARK(BM_RelayRewrite)->Unit(benchmark::kMicrosecond);

}  // namespace
