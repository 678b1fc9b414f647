// The outbounds of an engine run: the profile's servers and groups (relay
// groups made relay outbounds) and the selected server, with its members
// when it is a group or a relay, under tags unique in the run.

#include <algorithm>
#include <charconv>
#include <system_error>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_config_builder_steps.h"

namespace vindle::enginehost {
namespace EngineConfigBuilder {
namespace {

// A selection entry as a member position: a member's name first, else a
// decimal number within range; anything else selects the first member.
std::int64_t selectedPosition(const ProxyServer& server, const std::map<std::string, std::string>& selections) {
  auto it = selections.find(server.name);
  if (it == selections.end()) return 0;
  const auto& members = *server.members;
  for (size_t i = 0; i < members.size(); ++i)
    if (members[i].name == it->second) return static_cast<std::int64_t>(i);
  std::string_view v = it->second;
  std::string_view digits = v;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return 0;
  std::string_view parse = v.front() == '+' ? v.substr(1) : v;
  std::int64_t n = 0;
  auto [ptr, ec] = std::from_chars(parse.data(), parse.data() + parse.size(), n);
  if (ec != std::errc() || ptr != parse.data() + parse.size()) return 0;
  if (n < 0 || n >= static_cast<std::int64_t>(members.size())) return 0;
  return n;
}

std::vector<TaggedOutbound> memberOutbounds(const std::vector<ProxyServer>& members, std::set<std::string>& taken) {
  std::vector<TaggedOutbound> out;
  for (size_t i = 0; i < members.size(); ++i)
    out.push_back({uniqueTag("m" + std::to_string(i), taken), ServerConfig(members[i])});
  return out;
}

}  // namespace

std::string uniqueTag(std::string_view base, std::set<std::string>& taken) {
  std::string tag(base);
  for (int n = 1; taken.count(tag) != 0; ++n) tag = std::string(base) + "-" + std::to_string(n);
  taken.insert(tag);
  return tag;
}

ComposedGroup composeGroup(const ProxyServer& server, const std::map<std::string, std::string>& selections,
                           std::set<std::string>& taken) {
  if (!server.members || server.members->empty()) throw EngineConfigBuilderError::missingServer();
  ComposedGroup result;
  result.outbounds = memberOutbounds(*server.members, taken);
  PolicyGroup& g = result.group;
  g.tag = uniqueTag(kGroupTag, taken);
  g.type = PolicyGroup::GroupType::urlTest;
  if (server.groupType)
    if (auto t = groupTypeFromRawValue(*server.groupType)) g.type = *t;
  for (const auto& o : result.outbounds) g.members.push_back(o.tag);
  g.selected = selectedPosition(server, selections);
  if (g.type == PolicyGroup::GroupType::urlTest)
    g.testURL = server.groupTestURL && !server.groupTestURL->empty() ? *server.groupTestURL
                                                                     : std::string(kDefaultProxyTestURL);
  result.primary = result.outbounds.front().server;
  return result;
}

ComposedRelay composeRelay(const ProxyServer& server, std::set<std::string>& taken) {
  if (!server.members || server.members->empty()) throw EngineConfigBuilderError::missingServer();
  ComposedRelay result;
  result.outbounds = memberOutbounds(*server.members, taken);
  result.relay = result.outbounds.front().server;
  result.relay.type = ProxyProtocol::relay;
  result.relay.host.clear();
  result.relay.port = 0;
  result.relay.relayHops.emplace();
  for (const auto& o : result.outbounds) result.relay.relayHops->push_back(o.tag);
  return result;
}

void relayGroupsToOutbounds(std::vector<TaggedOutbound>& outbounds, std::vector<PolicyGroup>& groups) {
  std::vector<PolicyGroup> kept;
  for (auto& g : groups) {
    if (g.type != PolicyGroup::GroupType::relay) {
      kept.push_back(std::move(g));
      continue;
    }
    ServerConfig relay;
    if (!g.members.empty()) {
      auto first = std::find_if(outbounds.begin(), outbounds.end(),
                                [&](const TaggedOutbound& o) { return o.tag == g.members.front(); });
      if (first != outbounds.end()) relay = first->server;
    }
    relay.type = ProxyProtocol::relay;
    relay.host.clear();
    relay.port = 0;
    relay.relayHops = g.members;
    outbounds.push_back({g.tag, std::move(relay)});
  }
  groups = std::move(kept);
}

std::optional<std::string> dialerOf(const ServerConfig& server) {
  if (!server.pluginParams) return std::nullopt;
  auto it = server.pluginParams->find(std::string(kDialerProxyOption));
  if (it == server.pluginParams->end() || it->second.empty()) return std::nullopt;
  return it->second;
}

std::optional<TaggedOutbound> reachThroughDialer(ServerConfig& server, std::string_view tag,
                                                 std::set<std::string>& taken) {
  auto dialer = dialerOf(server);
  if (!dialer) return std::nullopt;
  ServerConfig exit = server;
  exit.pluginParams->erase(std::string(kDialerProxyOption));
  if (exit.pluginParams->empty()) exit.pluginParams.reset();
  TaggedOutbound exitHop{uniqueTag(std::string(tag) + " (exit)", taken), std::move(exit)};
  ServerConfig relay;
  relay.type = ProxyProtocol::relay;
  relay.relayHops = std::vector<std::string>{*dialer, exitHop.tag};
  server = std::move(relay);
  return exitHop;
}

void dialerProxiesToRelays(std::vector<TaggedOutbound>& outbounds, std::set<std::string>& taken) {
  std::vector<TaggedOutbound> exits;
  for (auto& o : outbounds) {
    // A relay made from a group carries its first member's options; that
    // member is reached through its own dialer already.
    if (o.server.type == ProxyProtocol::relay) continue;
    if (auto exit = reachThroughDialer(o.server, o.tag, taken)) exits.push_back(std::move(*exit));
  }
  outbounds.insert(outbounds.end(), std::make_move_iterator(exits.begin()), std::make_move_iterator(exits.end()));
}

std::set<std::string> addProfileInput(EngineConfig& c, const std::optional<EngineInput>& profile) {
  if (profile) {
    c.outbounds = profile->outbounds;
    c.policyGroups = profile->policyGroups;
    relayGroupsToOutbounds(c.outbounds, c.policyGroups);
  }
  std::set<std::string> taken;
  for (const auto& o : c.outbounds) taken.insert(o.tag);
  for (const auto& g : c.policyGroups) taken.insert(g.tag);
  dialerProxiesToRelays(c.outbounds, taken);
  return taken;
}

std::optional<std::string> addSelectedServer(EngineConfig& c, const std::optional<ProxyServer>& server,
                                             const std::map<std::string, std::string>& selections,
                                             std::set<std::string>& taken) {
  std::optional<std::string> groupTag;
  if (!server) return groupTag;
  switch (server->type) {
    case ProxyProtocol::haGroup: {
      auto composed = composeGroup(*server, selections, taken);
      c.outbounds.insert(c.outbounds.end(), composed.outbounds.begin(), composed.outbounds.end());
      groupTag = composed.group.tag;
      c.policyGroups.push_back(std::move(composed.group));
      c.server = std::move(composed.primary);
      break;
    }
    case ProxyProtocol::relay: {
      auto composed = composeRelay(*server, taken);
      c.outbounds.insert(c.outbounds.end(), composed.outbounds.begin(), composed.outbounds.end());
      c.server = std::move(composed.relay);
      break;
    }
    case ProxyProtocol::subscribe: throw EngineConfigBuilderError::unsupportedProtocol(server->type);
    default:
      c.server = ServerConfig(*server);
      // A server selected on its own is reached through its dialer too.
      if (auto exit = reachThroughDialer(*c.server, server->name, taken)) c.outbounds.push_back(std::move(*exit));
  }
  return groupTag;
}

void setLuaScriptsFolder(EngineConfig& c, const EngineBuildEnvironment& env) {
  auto isLua = [](const ServerConfig& s) { return s.type == ProxyProtocol::lua; };
  if ((c.server && isLua(*c.server)) ||
      std::any_of(c.outbounds.begin(), c.outbounds.end(), [&](const TaggedOutbound& o) { return isLua(o.server); }))
    if (auto store = env.storeDirectory()) c.scriptsFolder = (*store / "Scripts").string();
}

}  // namespace EngineConfigBuilder

}  // namespace vindle::enginehost
