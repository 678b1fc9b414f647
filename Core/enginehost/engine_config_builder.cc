#include "enginehost/engine_config_builder.h"

// The order of the steps matters: rules come after the outbounds they name,
// the summary counts the rules made so far, and the QUIC block rules for
// intercepted hosts go in front of everything else.

#include "enginehost/engine_config_builder_steps.h"

namespace vindle::enginehost {

EngineConfigBuilderError EngineConfigBuilderError::unsupportedProtocol(ProxyProtocol protocol) {
  return {Kind::unsupportedProtocol, protocol,
          "Unsupported proxy protocol: " + std::string(rawValue(protocol)) + ". No native backend available yet."};
}

EngineConfigBuilderError EngineConfigBuilderError::missingServer() {
  return {Kind::missingServer, std::nullopt, "A selected proxy server is required to build the engine configuration."};
}

namespace EngineConfigBuilder {

EngineConfig build(const AppConfiguration& configuration, const std::optional<ProxyServer>& server,
                   std::string_view routingMode, const std::optional<EngineInput>& profile,
                   const EngineBuildEnvironment& env) {
  const GeneralSettings& general = configuration.general;
  EngineConfig c;
  std::set<std::string> taken = addProfileInput(c, profile);
  const StoredSwitches switches = env.switches();
  std::optional<std::string> groupTag = addSelectedServer(c, server, switches.apiPolicyGroupSelections, taken);
  setLuaScriptsFolder(c, env);
  addDNSServers(c, general, env);

  addBaseRules(c, configuration, routingMode, server.has_value(), profile, env);
  insertRegionalRules(c, switches, env);
  insertSkipProxyRules(c, general.skipProxy, env);
  if (groupTag) routeProxyRulesTo(c.rules, *groupTag);
  std::string adblockState = addAdBlock(c, env);
  env.log("Engine config: routing mode = " + std::string(routingMode) + " (" + std::to_string(c.rules.size()) +
              " rule(s), ad-block " + adblockState + ")",
          "INFO");

  setTunnelOptions(c.tunnelOptions, general, switches, env);
  setLocalProxy(c.localProxy, switches, env);
  addScripts(c, configuration.filters, env);
  applyInterception(c, configuration.httpsDecryption, env);
  finishDNSAndAddresses(c, general, switches);
  carryOver(c, configuration, env);
  return c;
}

}  // namespace EngineConfigBuilder

}  // namespace vindle::enginehost
