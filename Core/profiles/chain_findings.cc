#include "profiles/chain_findings.h"

#include <map>
#include <string>

#include "clash/clash_config.h"

namespace vindle::profiles {
namespace {

// The most hops a chain passes through (the engine refuses more).
constexpr size_t kMaxHops = 8;
constexpr std::string_view kDialerOption = "dialer-proxy";

using Finding = ConfigDiagnostic::Kind;

// The finding for a later hop (or a dialer's proxy) with problem `p`.
Finding relayHopFinding(LaterHopProblem p) {
  switch (p) {
    case LaterHopProblem::usesTLS: return Finding::relayHopUsesTLS;
    case LaterHopProblem::ownConnection: return Finding::relayHopNeedsOwnConnection;
    case LaterHopProblem::transport: return Finding::relayHopTransport;
    case LaterHopProblem::protocol: return Finding::relayHopProtocol;
  }
  return Finding::relayHopProtocol;
}

Finding dialerFinding(LaterHopProblem p) {
  switch (p) {
    case LaterHopProblem::usesTLS: return Finding::dialerUsesTLS;
    case LaterHopProblem::ownConnection: return Finding::dialerNeedsOwnConnection;
    case LaterHopProblem::transport: return Finding::dialerTransport;
    case LaterHopProblem::protocol: return Finding::dialerProtocol;
  }
  return Finding::dialerProtocol;
}

ConfigDiagnostic error(Finding kind, std::string path, std::string name, std::string value = {},
                       std::string other = {}) {
  return {.severity = ConfigDiagnostic::Severity::error, .kind = kind, .name = std::move(name),
          .value = std::move(value), .other = std::move(other), .path = std::move(path)};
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
    if (g.members.size() > kMaxHops) {
      out.push_back(error(Finding::relayTooManyHops, path, g.tag, std::to_string(g.members.size()),
                          std::to_string(kMaxHops)));
      continue;
    }
    for (size_t i = 0; i < g.members.size(); ++i) {
      const std::string& m = g.members[i];
      if (m == g.tag) {
        out.push_back(error(Finding::relayNamesItself, path, g.tag));
        continue;
      }
      if (i == 0) continue;  // the first hop connects like any server
      const std::string& before = g.members[i - 1];
      if (auto s = serverNamed.find(m); s != serverNamed.end()) {
        if (auto p = laterHopProblem(*s->second)) out.push_back(error(relayHopFinding(*p), path, g.tag, m, before));
      } else if (!groupNamed.count(m)) {
        out.push_back(error(ClashBuiltInOutbound::isBuiltIn(m) ? Finding::relayHopBuiltIn : Finding::relayHopUnknown,
                            path, g.tag, m, before));
      }
    }
  }

  for (const auto& s : servers) {
    if (!s.pluginOptions) continue;
    auto it = s.pluginOptions->find(std::string(kDialerOption));
    if (it == s.pluginOptions->end() || it->second.empty()) continue;
    const std::string& dialer = it->second;
    const std::string path = "proxies." + s.name + ".dialer-proxy";
    if (dialer == s.name) {
      out.push_back(error(Finding::dialerNamesItself, path, s.name));
    } else if (!serverNamed.count(dialer) && !groupNamed.count(dialer)) {
      out.push_back(error(Finding::dialerUnknown, path, s.name, dialer));
    } else if (auto p = laterHopProblem(s)) {
      out.push_back(error(dialerFinding(*p), path, s.name, dialer));
    }
  }
  return out;
}

}  // namespace vindle::profiles
