#pragma once

// The steps of EngineConfigBuilder::build, each in the file of its concern,
// and the few helpers those files share. Private to the builder.

#include <unicode/regex.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config_builder.h"

namespace vindle::enginehost::EngineConfigBuilder {

// ---- Shared helpers (builder_rules.cc) ----
bool contains(std::string_view s, std::string_view part);
// Null when the pattern does not compile.
std::unique_ptr<icu::RegexPattern> compileRegex(std::string_view pattern);

// ---- Outbounds (builder_outbounds.cc) ----
// The profile's outbounds and groups; returns the tags they take.
std::set<std::string> addProfileInput(EngineConfig& c, const std::optional<EngineInput>& profile);
// The selected server (a group's or relay's members too); returns the tag of
// the group the proxy rules go to, when the server is a group.
std::optional<std::string> addSelectedServer(EngineConfig& c, const std::optional<ProxyServer>& server,
                                             const std::map<std::string, std::string>& selections,
                                             std::set<std::string>& taken);
// Lua outbounds read their scripts from the data directory's "Scripts".
void setLuaScriptsFolder(EngineConfig& c, const EngineBuildEnvironment& env);

// ---- Rules (builder_rules.cc) ----
void addBaseRules(EngineConfig& c, const AppConfiguration& configuration, std::string_view routingMode,
                  bool hasServer, const std::optional<EngineInput>& profile, const EngineBuildEnvironment& env);
// Just before the first FINAL rule.
void insertRegionalRules(EngineConfig& c, const StoredSwitches& switches, const EngineBuildEnvironment& env);
// At the front.
void insertSkipProxyRules(EngineConfig& c, const std::vector<std::string>& skipProxy,
                          const EngineBuildEnvironment& env);
// Proxy rules that name no outbound go to `tag`.
void routeProxyRulesTo(std::vector<RouteRule>& rules, const std::string& tag);

// ---- Scripts and interception (builder_interception.cc) ----
void addScripts(EngineConfig& c, const std::vector<Filter>& filters, const EngineBuildEnvironment& env);
// The hosts to decrypt and, when the root is trusted, interception on with
// QUIC blocked to those hosts.
void applyInterception(EngineConfig& c, const HTTPSDecryption& decryption, const EngineBuildEnvironment& env);
// Map-local entries name a file in the map-local folder; names that could
// leave it are dropped.
std::vector<MapLocal> safeMapLocal(const std::vector<MapLocal>& entries, const EngineBuildEnvironment& env);

// ---- Settings (builder_options.cc) ----
void addDNSServers(EngineConfig& c, const GeneralSettings& general, const EngineBuildEnvironment& env);
// The ad-block state for the summary line: "on/mmap", "on/inline" or "off".
std::string addAdBlock(EngineConfig& c, const EngineBuildEnvironment& env);
void setTunnelOptions(TunnelOptions& t, const GeneralSettings& general, const StoredSwitches& switches,
                      const EngineBuildEnvironment& env);
void setLocalProxy(LocalProxyOptions& proxy, const StoredSwitches& switches, const EngineBuildEnvironment& env);
// The default DNS servers when none is named, IPv6, real-address domains.
void finishDNSAndAddresses(EngineConfig& c, const GeneralSettings& general, const StoredSwitches& switches);
// Rewrites, map-local, hosts, nameserver policy and the flags carried as they are.
void carryOver(EngineConfig& c, const AppConfiguration& configuration, const EngineBuildEnvironment& env);

}  // namespace vindle::enginehost::EngineConfigBuilder
