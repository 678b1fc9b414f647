#include <benchmark/benchmark.h>

#include "support/base64.h"
#include "support/json.h"
#include "support/url.h"

namespace {

void BM_ParseShareLinkURL(benchmark::State& state) {
  const char* link = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?encryption=none&security=tls"
                     "&sni=example.com&type=ws&host=example.com&path=%2Fws#Example%20Node";
  for (auto _ : state) {
    auto u = vindle::parseURL(link);
    benchmark::DoNotOptimize(u->queryItems());
  }
}
BENCHMARK(BM_ParseShareLinkURL);

void BM_Base64DecodeLenient(benchmark::State& state) {
  std::string body = vindle::base64Encode(std::string(static_cast<size_t>(state.range(0)), 'x'));
  for (auto _ : state) benchmark::DoNotOptimize(vindle::base64DecodeLenient(body));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Base64DecodeLenient)->Arg(1 << 20);

void BM_WriteStoredJSON(benchmark::State& state) {
  vindle::Json list = vindle::Json::array();
  for (int i = 0; i < 1000; ++i) {
    list.push_back({{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"name", "server " + std::to_string(i)},
                    {"host", "example.com"}, {"port", 443}, {"type", "vless"}});
  }
  for (auto _ : state) benchmark::DoNotOptimize(vindle::writeJSON(list, vindle::kStoredJSON));
}
BENCHMARK(BM_WriteStoredJSON);

}  // namespace
