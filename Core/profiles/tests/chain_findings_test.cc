// Findings of the chains a Clash profile asks for, from the profile's text
// through conversion: relay groups whose hops cannot form a chain, and
// servers whose dialer-proxy cannot reach them.
#include <gtest/gtest.h>

#include "clash/clash_parser.h"
#include "profiles/chain_findings.h"
#include "profiles/config_format_bridge.h"

namespace vindle::profiles {
namespace {

const char* kProxies = R"(proxies:
  - {name: front, type: ss, server: 192.0.2.1, port: 8388, cipher: chacha20-ietf-poly1305, password: a}
  - {name: plain-exit, type: vmess, server: 192.0.2.2, port: 10086, uuid: 0b9b6a5c-6f65-4f35-9a2e-6b9c2b2f3f7e, alterId: 0, cipher: auto}
  - {name: ws-exit, type: vmess, server: 192.0.2.2, port: 80, uuid: 0b9b6a5c-6f65-4f35-9a2e-6b9c2b2f3f7e, alterId: 0, cipher: auto, network: ws, ws-opts: {path: /v}}
  - {name: tls-exit, type: trojan, server: 192.0.2.3, port: 443, password: b, sni: exit.test}
  - {name: quic-exit, type: hysteria2, server: 192.0.2.4, port: 443, password: c}
  - {name: grpc-exit, type: vmess, server: 192.0.2.5, port: 443, uuid: 0b9b6a5c-6f65-4f35-9a2e-6b9c2b2f3f7e, alterId: 0, cipher: auto, network: grpc}
)";

std::vector<std::string> findings(const std::string& tail) {
  auto parsed = ClashConfigParser::parse(std::string(kProxies) + tail);
  EXPECT_TRUE(parsed.config.has_value());
  if (!parsed.config) return {};
  ConversionResult converted = ConfigFormatBridge::convert(*parsed.config);
  std::vector<std::string> out;
  for (const auto& d : chainFindings(converted.servers, converted.groups)) {
    EXPECT_EQ(d.severity, ConfigDiagnostic::Severity::error);
    out.push_back(d.stored());
  }
  return out;
}

TEST(ChainFindings, RelayGroupsAndDialersThatCannotFormAChainAreNamedWithTheReason) {
  struct Case {
    const char* name;
    std::string tail;
    std::vector<std::string> expected;
  } cases[] = {
      {"a relay of plain hops", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, plain-exit]}\n", {}},
      {"WebSocket on the later hop", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, ws-exit]}\n", {}},
      {"TLS first is fine", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [tls-exit, front]}\n", {}},
      {"TLS on a later hop", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, tls-exit]}\n",
       {"finding:relayHopUsesTLS:Chain:tls-exit:front"}},
      {"QUIC in the middle",
       "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, quic-exit, plain-exit]}\n",
       {"finding:relayHopNeedsOwnConnection:Chain:quic-exit:front"}},
      {"gRPC on a later hop", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, grpc-exit]}\n",
       {"finding:relayHopTransport:Chain:grpc-exit:front"}},
      {"DIRECT as a later hop", "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, DIRECT]}\n",
       {"finding:relayHopBuiltIn:Chain:DIRECT:front"}},
      {"nine hops",
       "  - {name: h4, type: socks5, server: 192.0.2.14, port: 1080}\n"
       "  - {name: h5, type: socks5, server: 192.0.2.15, port: 1080}\n"
       "  - {name: h6, type: socks5, server: 192.0.2.16, port: 1080}\n"
       "  - {name: h7, type: socks5, server: 192.0.2.17, port: 1080}\n"
       "  - {name: h8, type: socks5, server: 192.0.2.18, port: 1080}\n"
       "  - {name: h9, type: socks5, server: 192.0.2.19, port: 1080}\n"
       "proxy-groups:\n  - {name: Chain, type: relay, proxies: [front, plain-exit, ws-exit, h4, h5, h6, h7, h8, h9]}\n",
       {"finding:relayTooManyHops:Chain:9:8"}},
      {"dialer-proxy to a plain exit",
       "  - {name: hidden, type: ss, server: 192.0.2.9, port: 8388, cipher: aes-128-gcm, password: d, "
       "dialer-proxy: front}\n",
       {}},
      {"dialer-proxy through a group",
       "  - {name: hidden, type: ss, server: 192.0.2.9, port: 8388, cipher: aes-128-gcm, password: d, "
       "dialer-proxy: Pick}\nproxy-groups:\n  - {name: Pick, type: select, proxies: [front]}\n",
       {}},
      {"dialer-proxy to a TLS exit",
       "  - {name: hidden, type: trojan, server: 192.0.2.9, port: 443, password: d, dialer-proxy: front}\n",
       {"finding:dialerUsesTLS:hidden:front:"}},
      {"dialer-proxy naming nothing",
       "  - {name: hidden, type: ss, server: 192.0.2.9, port: 8388, cipher: aes-128-gcm, password: d, "
       "dialer-proxy: nowhere}\n",
       {"finding:dialerUnknown:hidden:nowhere:"}},
      {"dialer-proxy naming itself",
       "  - {name: hidden, type: ss, server: 192.0.2.9, port: 8388, cipher: aes-128-gcm, password: d, "
       "dialer-proxy: hidden}\n",
       {"finding:dialerNamesItself:hidden::"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findings(c.tail), c.expected);
  }
}

}  // namespace
}  // namespace vindle::profiles
