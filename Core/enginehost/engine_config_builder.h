#pragma once

// Makes the engine configuration of one engine run from the active profile,
// the selected server, the routing mode, an optional Clash-style profile input
// and the stored switches.

#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/engine_environment.h"
#include "model/app_configuration.h"
#include "model/proxy_server.h"
#include "model/routing_rule.h"

namespace vindle::enginehost {

// The servers and groups of an active Clash-style profile, tagged by name.
struct EngineInput {
  std::vector<TaggedOutbound> outbounds;
  std::vector<PolicyGroup> policyGroups;
};

class EngineConfigBuilderError : public std::runtime_error {
 public:
  enum class Kind { unsupportedProtocol, missingServer };

  static EngineConfigBuilderError unsupportedProtocol(ProxyProtocol protocol);
  static EngineConfigBuilderError missingServer();

  Kind kind() const { return kind_; }
  std::optional<ProxyProtocol> protocol() const { return protocol_; }

 private:
  EngineConfigBuilderError(Kind kind, std::optional<ProxyProtocol> protocol, const std::string& text)
      : std::runtime_error(text), kind_(kind), protocol_(protocol) {}
  Kind kind_;
  std::optional<ProxyProtocol> protocol_;
};

namespace EngineConfigBuilder {

inline constexpr std::string_view kGroupTag = "group";

EngineConfig build(const AppConfiguration& configuration, const std::optional<ProxyServer>& server,
                   std::string_view routingMode, const std::optional<EngineInput>& profile,
                   const EngineBuildEnvironment& environment);

// `base`, or `base` with "-1", "-2", ... appended, whichever is not in `taken`;
// the result is added to `taken`.
std::string uniqueTag(std::string_view base, std::set<std::string>& taken);

struct ComposedGroup {
  std::vector<TaggedOutbound> outbounds;
  PolicyGroup group;
  ServerConfig primary;
};
// Member tags are "m0", "m1", ... and the group's tag "group", each made unique
// against `taken` (the tags of the profile's outbounds and groups).
ComposedGroup composeGroup(const ProxyServer& server, const std::map<std::string, std::string>& selections,
                           std::set<std::string>& taken);
struct ComposedRelay {
  std::vector<TaggedOutbound> outbounds;
  ServerConfig relay;
};
ComposedRelay composeRelay(const ProxyServer& server, std::set<std::string>& taken);

// Profile relay groups become relay outbounds whose hops are the group's
// members in order; the other groups stay groups.
void relayGroupsToOutbounds(std::vector<TaggedOutbound>& outbounds, std::vector<PolicyGroup>& groups);

// The server option naming the proxy or group a server is dialled through.
inline constexpr std::string_view kDialerProxyOption = "dialer-proxy";
// The dialer a server names, if any.
std::optional<std::string> dialerOf(const ServerConfig& server);
// A server that names a dialer is reached through it: `server` becomes a
// two-hop relay, the dialer first and the server itself second, which is
// returned under a tag of its own (made unique against `taken`). Nothing
// when it names none. The engine refuses a chain it cannot build, so such a
// server is never dialled directly.
std::optional<TaggedOutbound> reachThroughDialer(ServerConfig& server, std::string_view tag,
                                                 std::set<std::string>& taken);
// reachThroughDialer for every outbound, the exits appended.
void dialerProxiesToRelays(std::vector<TaggedOutbound>& outbounds, std::set<std::string>& taken);

// Profile rules.
std::vector<RouteRule> convertRule(const RoutingRule& rule, const EngineBuildEnvironment& environment);
std::optional<RouteRule> mapRule(const RoutingRule& rule);
RouteRule skipProxyRule(std::string_view entry);

// Scripts and interception.
struct ScriptSelection {
  std::vector<ScriptConfig> scripts;
  std::vector<CronScriptConfig> cronScripts;
};
ScriptSelection selectScripts(const std::vector<Filter>& filters, const EngineBuildEnvironment& environment);
// The path the engine opens, or nullopt when the script lies outside the script
// folder and the remote-script cache (the script is then dropped).
std::optional<std::string> resolveScriptPath(const std::string& path, const EngineBuildEnvironment& environment);
std::vector<std::string> hostnamesInPattern(std::string_view pattern);
struct InterceptionHosts {
  std::vector<std::string> hostnames;
  bool requested = false;
};
InterceptionHosts interceptionHosts(const HTTPSDecryption& decryption, const std::vector<ScriptConfig>& scripts,
                                    const EngineBuildEnvironment& environment);
bool isCoveredByDomainSet(std::string_view host, const std::set<std::string, std::less<>>& domains);
const std::set<std::string, std::less<>>& bulkMediaHosts();
const std::set<std::string, std::less<>>& bareSuffixes();
std::vector<RouteRule> quicBlockRules(const std::vector<std::string>& hostnames);
bool isIPAddress(std::string_view text);

}  // namespace EngineConfigBuilder

// Whether an HTTPS flow to `host` is intercepted under `patterns`: an empty list
// intercepts nothing, "*" every host, "*.d" d's subdomains, "-p" excludes what p
// names (first match decides), any other entry the equal host. Case-insensitive.
bool interceptionHostMatches(const std::vector<std::string>& patterns, std::string_view host);

}  // namespace vindle::enginehost
