#include "links/group_resolver.h"

#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "links/link_text.h"
#include "model/name_filter.h"
#include "support/text.h"

namespace vindle {

namespace {

using Candidate = GroupResolver::Candidate;
using Colour = GroupResolver::Colour;

// A step budget for one regular-expression search (about 50 ms), so that a
// pathological filter cannot stall an import.
constexpr int32_t kRegexTimeLimit = 50;

using Finding = ConfigDiagnostic::Kind;

// A finding about the group `name`, with what was met there.
ConfigDiagnostic groupWarning(Finding kind, std::string path, std::string name, std::string value = {}) {
  return {.severity = ConfigDiagnostic::Severity::warning, .kind = kind, .name = std::move(name),
          .value = std::move(value), .path = std::move(path)};
}

// Keeps (or, with `keepMatches` false, drops) the candidates whose name
// contains a match; leading "(?i)" markers make the filter case-insensitive.
// False, with the candidates unchanged, when the pattern does not compile or
// a search runs out of time.
bool applyFilter(std::vector<Candidate>& candidates, std::string_view pattern, bool keepMatches) {
  NameFilter filter(pattern, kRegexTimeLimit, NameFilter::CaseMarkers::leading);
  if (!filter.usable()) return false;
  std::vector<Candidate> kept;
  for (auto& candidate : candidates) {
    auto found = filter.search(candidate.name);
    if (!found) return false;
    if (*found == keepMatches) kept.push_back(candidate);
  }
  candidates = std::move(kept);
  return true;
}

void applyExcludeType(std::vector<Candidate>& candidates, std::string_view excludeType) {
  std::set<std::string> types;
  for (auto piece : ascii::splitOmittingEmpty(excludeType, '|')) {
    types.insert(ascii::toLower(links::trimWhitespace(piece)));
  }
  std::vector<Candidate> kept;
  for (auto& candidate : candidates) {
    if (!types.count(ascii::toLower(candidate.type))) kept.push_back(std::move(candidate));
  }
  candidates = std::move(kept);
}

PolicyGroup::GroupType groupType(ClashProxyGroup::Kind kind) {
  switch (kind) {
    case ClashProxyGroup::Kind::select: return PolicyGroup::GroupType::select;
    case ClashProxyGroup::Kind::urlTest: return PolicyGroup::GroupType::urlTest;
    case ClashProxyGroup::Kind::fallback: return PolicyGroup::GroupType::fallback;
    case ClashProxyGroup::Kind::loadBalance: return PolicyGroup::GroupType::loadBalance;
    case ClashProxyGroup::Kind::relay: return PolicyGroup::GroupType::relay;
  }
  return PolicyGroup::GroupType::select;
}

// Depth-first search over group references; every reference that closes a
// cycle is removed from the group it leaves. Iterative, so deep chains of
// groups cannot exhaust the stack.
void breakCycles(std::vector<PolicyGroup>& groups, std::vector<ConfigDiagnostic>& diagnostics) {
  std::unordered_map<std::string, const PolicyGroup*> byTag;
  for (const auto& group : groups) byTag[group.tag] = &group;
  std::unordered_map<std::string, Colour> colour;
  auto colourOf = [&](const std::string& tag) {
    auto it = colour.find(tag);
    return it == colour.end() ? Colour::white : it->second;
  };
  std::map<std::string, std::set<std::string>> removed;

  struct Frame {
    std::string tag;
    size_t next = 0;
  };
  for (const auto& start : groups) {
    if (colourOf(start.tag) != Colour::white) continue;
    std::vector<Frame> path{{start.tag, 0}};
    colour[start.tag] = Colour::grey;
    while (!path.empty()) {
      Frame& frame = path.back();
      const auto& members = byTag.at(frame.tag)->members;
      if (frame.next == members.size()) {
        colour[frame.tag] = Colour::black;
        path.pop_back();
        continue;
      }
      const std::string& member = members[frame.next++];
      if (!byTag.count(member)) continue;
      Colour c = colourOf(member);
      if (c == Colour::grey) {
        std::string chain;
        for (const auto& f : path) chain += f.tag + " \u2192 ";
        chain += member;
        diagnostics.push_back({.severity = ConfigDiagnostic::Severity::error,
                               .kind = Finding::groupCycle,
                               .name = frame.tag,
                               .value = std::move(chain),
                               .path = "proxy-groups." + frame.tag});
        removed[frame.tag].insert(member);
      } else if (c == Colour::white) {
        colour[member] = Colour::grey;
        std::string tag = member;  // `frame` dies with the push below
        path.push_back({std::move(tag), 0});
      }
    }
  }
  if (removed.empty()) return;
  for (auto& group : groups) {
    auto it = removed.find(group.tag);
    if (it == removed.end()) continue;
    std::vector<std::string> kept;
    for (auto& member : group.members) {
      if (!it->second.count(member)) kept.push_back(std::move(member));
    }
    if (kept.empty()) kept.push_back("DIRECT");
    group.members = std::move(kept);
  }
}

}  // namespace

GroupResolver::Resolution GroupResolver::resolve(const ClashConfig& config, const std::vector<ProxyServer>& servers) {
  Resolution result;
  std::unordered_set<std::string> known;
  for (const auto& server : servers) known.insert(server.name);

  std::vector<Candidate> profileCandidates;
  std::unordered_map<std::string, const ClashProxy*> firstProxyNamed;
  for (const auto& proxy : config.proxies) {
    firstProxyNamed.emplace(proxy.name, &proxy);
    if (known.count(proxy.name) || proxy.builtIn) profileCandidates.push_back({proxy.name, proxy.type});
  }
  // An entry that is a policy ("type: direct") joins a group as the
  // built-in outbound it stands for, after the filters saw its own name.
  const ClashPolicyNames policies(config);

  // std::map keeps the provider names in ascending order.
  std::map<std::string, std::vector<Candidate>> providerCandidates;
  std::vector<Candidate> allProviderCandidates;
  for (const auto& [providerName, provider] : config.proxyProviders) {
    auto& list = providerCandidates[providerName];
    for (const auto& proxy : provider.payload) list.push_back({proxy.name, proxy.type});
    allProviderCandidates.insert(allProviderCandidates.end(), list.begin(), list.end());
  }

  std::unordered_set<std::string> groupNames;
  for (const auto& group : config.proxyGroups) groupNames.insert(group.name);

  for (size_t i = 0; i < config.proxyGroups.size(); ++i) {
    const ClashProxyGroup& group = config.proxyGroups[i];
    const std::string path = "proxy-groups[" + std::to_string(i) + "]";
    auto& diagnostics = result.diagnostics;
    std::vector<Candidate> candidates;

    if (group.includeAll) {
      candidates = profileCandidates;
      candidates.insert(candidates.end(), allProviderCandidates.begin(), allProviderCandidates.end());
    } else {
      if (group.includeAllProxies) candidates = profileCandidates;
      if (group.includeAllProviders) {
        candidates.insert(candidates.end(), allProviderCandidates.begin(), allProviderCandidates.end());
      }
    }

    for (const auto& entry : group.proxies) {
      if (groupNames.count(entry) || ClashBuiltInOutbound::isBuiltIn(entry)) {
        candidates.push_back({entry, "group"});
        continue;
      }
      auto proxy = firstProxyNamed.find(entry);
      if (proxy == firstProxyNamed.end()) {
        diagnostics.push_back(groupWarning(Finding::groupMemberUnknown, path, group.name, entry));
      } else if (proxy->second->builtIn) {
        candidates.push_back({entry, proxy->second->type});
      } else if (!known.count(entry)) {
        diagnostics.push_back(groupWarning(Finding::groupMemberUnsupported, path, group.name, entry));
      } else {
        candidates.push_back({entry, proxy->second->type});
      }
    }

    for (const auto& providerName : group.use) {
      auto provider = providerCandidates.find(providerName);
      if (provider == providerCandidates.end()) {
        diagnostics.push_back(groupWarning(Finding::groupProviderUnknown, path + ".use", group.name, providerName));
        continue;
      }
      candidates.insert(candidates.end(), provider->second.begin(), provider->second.end());
    }

    if (group.filter && !applyFilter(candidates, *group.filter, true)) {
      diagnostics.push_back(groupWarning(Finding::groupFilterInvalid, path + ".filter", group.name));
    }
    if (group.excludeFilter && !applyFilter(candidates, *group.excludeFilter, false)) {
      diagnostics.push_back(groupWarning(Finding::groupExcludeFilterInvalid, path + ".exclude-filter", group.name));
    }
    if (group.excludeType) applyExcludeType(candidates, *group.excludeType);

    std::vector<std::string> members;
    std::unordered_set<std::string> seen;
    for (const auto& candidate : candidates) {
      const std::string* builtIn = policies.builtIn(candidate.name);
      const std::string& member = builtIn && !groupNames.count(candidate.name) ? *builtIn : candidate.name;
      if (seen.insert(member).second) members.push_back(member);
    }
    if (members.empty()) {
      if (group.use.empty() && !group.includeAllProviders && !group.includeAll) {
        diagnostics.push_back(groupWarning(Finding::groupWithoutMembers, path, group.name));
      }
      members.push_back("DIRECT");
    }

    PolicyGroup policy;
    policy.tag = group.name;
    policy.type = groupType(group.type);
    policy.members = std::move(members);
    policy.selected = 0;
    policy.testURL = group.url;
    policy.interval = group.interval;
    policy.tolerance = group.tolerance;
    policy.timeout = group.timeout;
    policy.lazy = group.lazy.value_or(false);
    policy.strategy = group.strategy;
    policy.expectedStatus = group.expectedStatus;
    policy.maxFailedTimes = group.maxFailedTimes;
    policy.disableUDP = group.disableUDP.value_or(false);
    policy.hidden = group.hidden.value_or(false);
    policy.icon = group.icon;
    result.groups.push_back(std::move(policy));
  }

  breakCycles(result.groups, result.diagnostics);
  return result;
}

}  // namespace vindle
