// The engine's start with a large profile: the host writes the engine
// document of many servers, and the engine reads it back.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "enginehost/engine_document.h"
#include "route/config.h"

namespace {

using vindle::ProxyProtocol;
using vindle::enginehost::EngineConfig;
using vindle::enginehost::ServerConfig;
using vindle::enginehost::TaggedOutbound;

// A mix of the common kinds: REALITY over WebSocket, Trojan with ALPN and
// fragmenting, Shadowsocks with a plugin, Hysteria 2 and WireGuard.
ServerConfig server(int i) {
  ServerConfig s;
  s.host = "server-" + std::to_string(i) + ".example";
  s.port = 443;
  switch (i % 5) {
    case 0:
      s.type = ProxyProtocol::vless;
      s.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
      s.tls = "reality";
      s.sni = "www.example.org";
      s.publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
      s.shortId = "6ba85179e30d4fc2";
      s.transport = "ws";
      s.wsPath = "/ray";
      s.wsHost = "cdn.example";
      break;
    case 1:
      s.type = ProxyProtocol::trojan;
      s.password = "trojan-secret";
      s.tls = "tls";
      s.alpn = std::vector<std::string>{"h2", "http/1.1"};
      s.fragmentEnabled = true;
      break;
    case 2:
      s.type = ProxyProtocol::shadowsocks;
      s.method = "chacha20-ietf-poly1305";
      s.password = "ss-secret";
      s.plugin = "simple-obfs";
      s.pluginOpts = "obfs=http;obfs-host=cdn.example";
      break;
    case 3:
      s.type = ProxyProtocol::hysteria2;
      s.password = "hy2-secret";
      s.alpn = std::vector<std::string>{"h3"};
      break;
    default:
      s.type = ProxyProtocol::wireguard;
      s.uuid = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
      s.publicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
      s.wgClientIP = "10.8.0.2/32";
      s.wgKeepalive = 25;
      s.wgMTU = 1420;
      break;
  }
  return s;
}

EngineConfig profile(int servers) {
  EngineConfig c;
  c.dnsServers = {"1.1.1.1", "8.8.8.8"};
  for (int i = 0; i < servers; ++i) c.outbounds.push_back(TaggedOutbound{"s" + std::to_string(i), server(i)});
  c.server = c.outbounds.front().server;
  return c;
}

void BM_WriteEngineDocument(benchmark::State& state) {
  EngineConfig c = profile(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vindle::enginehost::toJSON(c));
}
BENCHMARK(BM_WriteEngineDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ReadEngineDocument(benchmark::State& state) {
  std::string document = vindle::enginehost::toJSON(profile(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    vc::ConfigPtr config(vc_config_parse(document.c_str()));
    benchmark::DoNotOptimize(config.get());
  }
}
BENCHMARK(BM_ReadEngineDocument)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
