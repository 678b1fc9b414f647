#include "profiles/chain_findings.h"

#include <map>
#include <string>

#include "clash/clash_config.h"

namespace vindle::profiles {
namespace {

// The most hops a chain passes through (the engine refuses more).
constexpr size_t kMaxHops = 8;
constexpr std::string_view kDialerOption = "dialer-proxy";

std::string quoted(const std::string& s) { return "\"" + s + "\""; }

std::string reason(LaterHopProblem p) {
  switch (p) {
    case LaterHopProblem::usesTLS: return "it uses TLS, and only the first hop of a chain may";
    case LaterHopProblem::ownConnection:
      return "its protocol needs a connection of its own (QUIC, UDP or a session it keeps), not one inside another hop";
    case LaterHopProblem::transport:
      return "its transport or plugin cannot run inside another hop (plain TCP, WebSocket and HTTPUpgrade can)";
    case LaterHopProblem::protocol: return "its protocol cannot be a hop of a chain";
  }
  return "";
}

ConfigDiagnostic error(std::string message, std::string path) {
  return {ConfigDiagnostic::Severity::error, std::move(message), std::move(path), std::nullopt};
}

bool plainTransport(const std::optional<std::string>& t) {
  return !t || t->empty() || *t == "tcp" || *t == "none" || *t == "ws" || *t == "httpupgrade";
}

}  // namespace

std::optional<LaterHopProblem> laterHopProblem(const ProxyServer& s) {
  switch (s.type) {
    case ProxyProtocol::socks5OverTLS:
    case ProxyProtocol::https:
    case ProxyProtocol::http2: return LaterHopProblem::usesTLS;
    case ProxyProtocol::hysteria:
    case ProxyProtocol::hysteria2:
    case ProxyProtocol::wireguard:
    case ProxyProtocol::tuic:
    case ProxyProtocol::juicity:
    case ProxyProtocol::anytls:
    case ProxyProtocol::ssh:
    case ProxyProtocol::openConnect: return LaterHopProblem::ownConnection;
    case ProxyProtocol::subscribe:
    case ProxyProtocol::openWeb:
    case ProxyProtocol::lua:
    case ProxyProtocol::haGroup: return LaterHopProblem::protocol;
    default: break;
  }
  if ((s.tls && (*s.tls == "tls" || *s.tls == "reality")) || (s.shadowtlsPassword && !s.shadowtlsPassword->empty()))
    return LaterHopProblem::usesTLS;
  if (!plainTransport(s.transport) || (s.plugin != Plugin::none && s.plugin != Plugin::simpleObfs))
    return LaterHopProblem::transport;
  return std::nullopt;
}

std::vector<ConfigDiagnostic> chainFindings(const std::vector<ProxyServer>& servers,
                                            const std::vector<PolicyGroup>& groups) {
  std::map<std::string, const ProxyServer*> serverNamed;
  for (const auto& s : servers) serverNamed.emplace(s.name, &s);
  std::map<std::string, const PolicyGroup*> groupNamed;
  for (const auto& g : groups) groupNamed.emplace(g.tag, &g);
  std::vector<ConfigDiagnostic> out;

  for (const auto& g : groups) {
    if (g.type != PolicyGroup::GroupType::relay) continue;
    const std::string path = "proxy-groups." + g.tag;
    const std::string refused = " Connections through the group are refused.";
    if (g.members.size() > kMaxHops) {
      out.push_back(error("Relay group " + quoted(g.tag) + " has " + std::to_string(g.members.size()) +
                              " hops; a chain passes through at most " + std::to_string(kMaxHops) + "." + refused,
                          path));
      continue;
    }
    for (size_t i = 0; i < g.members.size(); ++i) {
      const std::string& m = g.members[i];
      if (m == g.tag) {
        out.push_back(error("Relay group " + quoted(g.tag) + " names itself as a hop." + refused, path));
        continue;
      }
      if (i == 0) continue;  // the first hop connects like any server
      const std::string after = " cannot follow " + quoted(g.members[i - 1]) + ": ";
      if (auto s = serverNamed.find(m); s != serverNamed.end()) {
        if (auto p = laterHopProblem(*s->second))
          out.push_back(error("Relay group " + quoted(g.tag) + ": hop " + quoted(m) + after + reason(*p) + "." + refused,
                              path));
      } else if (!groupNamed.count(m)) {
        out.push_back(error("Relay group " + quoted(g.tag) + ": hop " + quoted(m) + after +
                                (ClashBuiltInOutbound::isBuiltIn(m) ? "a built-in policy is not a proxy"
                                                                    : "it names no proxy or group") +
                                "." + refused,
                            path));
      }
    }
  }

  for (const auto& s : servers) {
    if (!s.pluginOptions) continue;
    auto it = s.pluginOptions->find(std::string(kDialerOption));
    if (it == s.pluginOptions->end() || it->second.empty()) continue;
    const std::string& dialer = it->second;
    const std::string path = "proxies." + s.name + ".dialer-proxy";
    const std::string refused = " Its connections are refused rather than made directly.";
    if (dialer == s.name) {
      out.push_back(error(quoted(s.name) + " names itself as its dialer-proxy." + refused, path));
    } else if (!serverNamed.count(dialer) && !groupNamed.count(dialer)) {
      out.push_back(error(quoted(s.name) + " dials through " + quoted(dialer) +
                              ", which is no proxy or group of this profile." + refused,
                          path));
    } else if (auto p = laterHopProblem(s)) {
      out.push_back(error(quoted(s.name) + " cannot be reached through its dialer-proxy " + quoted(dialer) + ": " +
                              reason(*p) + "." + refused,
                          path));
    }
  }
  return out;
}

}  // namespace vindle::profiles
