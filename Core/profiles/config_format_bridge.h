#pragma once

// Turns a parsed Clash profile (or the Clash-style proxy list a sing-box or
// Surge reader built) into this system's records: one server per supported
// proxy, the resolved policy groups, the rules whose target is known, and the
// findings for the import report. Pure; never fails.

#include <map>
#include <string>
#include <vector>

#include "clash/clash_config.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/routing_rule.h"

namespace vindle::profiles {

struct ConversionResult {
  std::vector<ProxyServer> servers;
  std::vector<PolicyGroup> groups;
  std::vector<RoutingRule> rules;
  std::vector<ConfigDiagnostic> diagnostics;  // reader's, proxies', groups', rules'
  // Where the groups' findings sit in `diagnostics`: [begin, end).
  std::size_t groupFindingsBegin = 0;
  std::size_t groupFindingsEnd = 0;
};

struct ConfigFormatBridge {
  using Options = std::map<std::string, std::string>;

  static ConversionResult convert(const ClashConfig& config);

  // One proxy mapping; nothing for a type without a protocol. May append the
  // routing-mark finding to `diagnostics`.
  static std::optional<ProxyServer> proxyServer(const ClashProxy& proxy, const std::string& path,
                                                const ClashConfig& config,
                                                std::vector<ConfigDiagnostic>& diagnostics);

  static void applyTLS(ProxyServer& server, Options& extra, const ClashProxy& proxy, const ClashConfig& config);
  static void applyTransport(ProxyServer& server, Options& extra, const ClashProxy& proxy);
  static void applyHTTPOptions(ProxyServer& server, Options& extra, const ClashDict& httpOptions);
  static void applyProtocolOptions(ProxyServer& server, Options& extra, const ClashProxy& proxy);
  static void applyPlugin(ProxyServer& server, Options& extra, const ClashProxy& proxy);
};

}  // namespace vindle::profiles
