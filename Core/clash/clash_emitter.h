#pragma once

// Writes a Clash profile back as YAML. It starts from the document the profile
// was read from and overwrites only what the model holds, so keys the model
// does not know, the dns section and sub-rules survive; proxies, groups and
// providers come from the nodes they were read from, rules, hosts and the
// general settings from the model. It also builds a profile from the
// application's own servers, groups and rules.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clash/clash_config.h"
#include "clash/yaml_writer.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/routing_rule.h"

namespace vindle {

struct ClashConfigEmitter {
  // The profile as YAML text, or the YAML writer's error.
  static yaml::WriteResult yaml(const ClashConfig& config);
  static yaml::NodePtr emit(const ClashConfig& config);

  static ClashConfig makeConfig(const std::vector<ProxyServer>& servers, const std::vector<PolicyGroup>& groups,
                                const std::vector<RoutingRule>& rules);
  // The document of a list of servers alone, as makeConfig(servers, {}, {})
  // would write it; the entries are not normalised, as nothing reads them.
  static yaml::WriteResult serversYAML(const std::vector<ProxyServer>& servers);
  // The same for `count` servers of a Clash type made one at a time by
  // `next`, each let go once written.
  static yaml::WriteResult serversYAML(std::size_t count, const std::function<ProxyServer()>& next);
  // Absent when the protocol has no Clash type.
  static yaml::NodePtr proxyNode(const ProxyServer& server);
  static ClashProxyGroup groupEntry(const PolicyGroup& group);
  static std::optional<std::string_view> clashTypeName(ProxyProtocol protocol);
  static std::string clashPolicy(const RulePolicy& policy);
};

}  // namespace vindle
