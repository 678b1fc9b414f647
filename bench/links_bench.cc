#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "links/base64_url.h"
#include "links/link_text.h"
#include "links/uri_parser.h"
#include "support/base64.h"

namespace {

// A subscription body as providers serve it: 10,000 links of the common
// schemes, one per line, base64-encoded as a whole.
std::string subscriptionBody(int count) {
  const std::string vmessJSON = vindle::base64Encode(
      R"({"v":"2","ps":"VM node","add":"vm.example.com","port":"443","id":"b831381d-6324-4d53-ad4f-8cda48b30811","aid":"0","net":"ws","host":"cdn.example.com","path":"/ray","tls":"tls","sni":"cdn.example.com"})");
  const std::string ssUserInfo = vindle::base64Encode("aes-256-gcm:correct-horse-battery", vindle::Base64Alphabet::url, false);
  std::string text;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    switch (i % 5) {
      case 0:
        text += "vless://b831381d-6324-4d53-ad4f-8cda48b30811@v" + n +
                ".example.com:443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.example.org&fp=chrome"
                "&pbk=Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw&sid=6ba85179e30d4fc2&type=tcp#VLESS%20" + n;
        break;
      case 1:
        text += "vmess://" + vmessJSON;
        break;
      case 2:
        text += "ss://" + ssUserInfo + "@s" + n + ".example.com:8388/?plugin=obfs-local%3Bobfs%3Dhttp%3Bobfs-host%3Dcdn.example.com#SS%20" + n;
        break;
      case 3:
        text += "trojan://password" + n + "@t" + n + ".example.com:443?sni=t.example.com&type=ws&path=%2Fws&host=cdn.example.com#Trojan%20" + n;
        break;
      default:
        text += "hysteria2://secret" + n + "@h" + n + ".example.com:443/?sni=h.example.com&obfs=salamander&obfs-password=x#HY2%20" + n;
    }
    text += "\n";
  }
  return vindle::base64Encode(text);
}

void BM_ParseBase64Subscription(benchmark::State& state) {
  const std::string body = subscriptionBody(static_cast<int>(state.range(0)));
  size_t servers = 0;
  for (auto _ : state) {
    auto text = vindle::decodeBase64URLText(body);
    std::vector<vindle::ProxyServer> parsed;
    parsed.reserve(static_cast<size_t>(state.range(0)));
    for (auto line : vindle::links::splitLines(*text)) {
      if (line.empty()) continue;
      try {
        parsed.push_back(vindle::URIParser::parse(line));
      } catch (const vindle::URIParserError&) {
      }
    }
    servers = parsed.size();
    benchmark::DoNotOptimize(parsed.data());
  }
  state.counters["servers"] = static_cast<double>(servers);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_ParseBase64Subscription)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ParseOneLink(benchmark::State& state) {
  const char* link = "vless://b831381d-6324-4d53-ad4f-8cda48b30811@example.com:443?encryption=none&security=tls"
                     "&sni=example.com&type=ws&host=example.com&path=%2Fws#Example%20Node";
  for (auto _ : state) benchmark::DoNotOptimize(vindle::URIParser::parse(link));
}
BENCHMARK(BM_ParseOneLink);

}  // namespace
