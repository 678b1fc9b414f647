#pragma once

// The engine documents kept as golden files; the engine's own reader loads
// the same files.

#include <functional>
#include <string>
#include <vector>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_document.h"
#include "fake_environment.h"

namespace vindle::enginehost::testing {

inline ProxyServer server(ProxyProtocol type, std::string name, std::string host, std::int64_t port) {
  ProxyServer s;
  s.id = *Uuid::parse("0F4D2C8A-3B7E-4C1D-9A65-2E8F1B0C7D31");
  s.type = type;
  s.name = std::move(name);
  s.host = std::move(host);
  s.port = port;
  return s;
}

inline ProxyServer shadowsocksWithPlugin() {
  auto s = server(ProxyProtocol::shadowsocks, "SS obfs", "ss.example.com", 8388);
  s.password = "ss-secret";
  s.method = "chacha20-ietf-poly1305";
  s.plugin = Plugin::simpleObfs;
  s.pluginOptions = std::map<std::string, std::string>{
      {"raw", "obfs=http;obfs-host=cdn.example.com"}, {"obfs", "http"}, {"obfs-host", "cdn.example.com"}};
  return s;
}

inline ProxyServer vlessRealityWebSocket() {
  auto s = server(ProxyProtocol::vless, "VLESS REALITY", "vless.example.net", 443);
  s.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
  s.tls = "reality";
  s.sni = "www.example.org";
  s.publicKey = "jNXHt1yRo0vDuchQlIP6Z0ZvjT3KtzVI-T4E7RoLJS0";
  s.shortId = "6ba85179e30d4fc2";
  s.transport = "ws";
  s.wsPath = "/ray";
  s.wsHost = "cdn.example.net";
  s.alpn = std::vector<std::string>{"h2", "http/1.1"};
  return s;
}

inline ProxyServer hysteria2() {
  auto s = server(ProxyProtocol::hysteria2, "HY2", "hy2.example.com", 8443);
  s.password = "hy2-secret";
  s.alpn = std::vector<std::string>{"h3"};
  s.allowInsecure = true;
  return s;
}

inline ProxyServer amneziaWireGuard() {
  auto s = server(ProxyProtocol::wireguard, "AWG", "wg.example.com", 51820);
  s.uuid = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  s.publicKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";
  s.wgClientIP = "10.8.0.2/32";
  s.wgDNS = "1.1.1.1";
  s.wgKeepalive = 25;
  s.wgMTU = 1420;
  s.amneziawgSettings = "4,40,70,0,0,1,2,3,4";
  return s;
}

inline ProxyServer relayChain() {
  auto relay = server(ProxyProtocol::relay, "Chain", "", 0);
  auto first = shadowsocksWithPlugin();
  first.name = "Entry";
  auto second = server(ProxyProtocol::trojan, "Exit", "exit.example.com", 443);
  second.password = "trojan-secret";
  second.tls = "tls";
  second.sni = "exit.example.com";
  relay.members = std::vector<ProxyServer>{first, second};
  return relay;
}

struct GoldenCase {
  const char* file;
  std::function<EngineConfig()> make;
};

inline EngineConfig buildFor(const std::optional<ProxyServer>& s, std::string_view mode) {
  FakeEnvironment env;
  return EngineConfigBuilder::build(AppConfiguration{}, s, mode, std::nullopt, env);
}

inline const std::vector<GoldenCase>& goldenCases() {
  static const std::vector<GoldenCase> kCases = {
      {"shadowsocks_plugin.json", [] { return buildFor(shadowsocksWithPlugin(), "Proxy"); }},
      {"vless_reality_ws.json", [] { return buildFor(vlessRealityWebSocket(), "Proxy"); }},
      {"hysteria2.json", [] { return buildFor(hysteria2(), "Proxy"); }},
      {"wireguard_amnezia.json", [] { return buildFor(amneziaWireGuard(), "Proxy"); }},
      {"relay_chain.json", [] { return buildFor(relayChain(), "Proxy"); }},
      {"probe.json", [] { return EngineConfig::probe(ServerConfig(shadowsocksWithPlugin())); }},
      {"default_direct.json", [] { return buildFor(std::nullopt, "Direct"); }},
  };
  return kCases;
}

}  // namespace vindle::enginehost::testing
