#include "profiles/profile_activation.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "model/name_filter.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::profiles {

namespace {

std::string unicodeUpper(std::string_view text) {
  icu::UnicodeString s = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  s.toUpper(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

std::string httpsForm(const ClashNameserver& ns) {
  std::string out = "https://" + bracketedHost(ns.host);
  if (ns.port && *ns.port != 443) out += ":" + std::to_string(*ns.port);
  out += ns.path && !ns.path->empty() ? *ns.path : "/dns-query";
  return out;
}

std::vector<std::string> serverList(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (auto form = ClashProfileActivator::serverListForm(e)) out.push_back(*form);
  return out;
}

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> strictInteger(const std::string& text) { return ClashCompat::decimalInteger(text); }

std::optional<std::string> param(const ConfProxyGroup& group, const char* key) {
  auto it = group.parameters.find(key);
  if (it == group.parameters.end()) return std::nullopt;
  return it->second;
}

}  // namespace

namespace {

// The entry read, unless it names no server of its own (DHCP or the
// system's resolvers).
std::optional<ClashNameserver> ownServer(std::string_view entry) {
  auto ns = ClashNameserver::parse(entry);
  using T = ClashNameserver::Transport;
  if (!ns || ns->transport == T::dhcp || ns->transport == T::system) return std::nullopt;
  return ns;
}

}  // namespace

std::optional<std::string> ClashProfileActivator::serverListForm(std::string_view entry) {
  auto ns = ownServer(entry);
  if (!ns) return std::nullopt;
  return ns->transport == ClashNameserver::Transport::https ? httpsForm(*ns) : ns->host;
}

std::optional<std::string> ClashProfileActivator::policyForm(std::string_view entry) {
  auto ns = ownServer(entry);
  if (!ns) return std::nullopt;
  using T = ClashNameserver::Transport;
  switch (ns->transport) {
    case T::tls:
    case T::quic: {
      std::string out = std::string(ns->transport == T::tls ? "tls://" : "quic://") + bracketedHost(ns->host);
      if (ns->port) out += ":" + std::to_string(*ns->port);
      return out;
    }
    case T::https:
      return httpsForm(*ns);
    default:  // UDP and TCP
      return ns->host;
  }
}

ProfileEngineInput ClashProfileActivator::engineInput(const storage::ResolvedProfile& resolved) {
  ProfileEngineInput input;
  std::unordered_set<std::string> used;
  for (const auto& server : resolved.servers)
    if (used.insert(server.name).second) input.outbounds.push_back({server.name, server});
  input.policyGroups = resolved.groups;
  for (auto& group : input.policyGroups) {
    auto selection = resolved.selections.find(group.tag);
    if (selection == resolved.selections.end()) continue;
    for (size_t i = 0; i < group.members.size(); ++i)
      if (group.members[i] == selection->second) {
        group.selected = static_cast<std::int64_t>(i);
        break;
      }
  }
  input.primaryServer = primaryServer(resolved.servers, input.policyGroups);
  return input;
}

std::optional<ProxyServer> ClashProfileActivator::primaryServer(const std::vector<ProxyServer>& servers,
                                                                const std::vector<PolicyGroup>& groups) {
  if (servers.empty()) return std::nullopt;
  if (groups.empty()) return servers.front();
  std::unordered_map<std::string, const ProxyServer*> byName;
  for (const auto& s : servers) byName.emplace(s.name, &s);
  std::unordered_map<std::string, const PolicyGroup*> byTag;
  for (const auto& g : groups) byTag.emplace(g.tag, &g);
  const PolicyGroup* current = &groups.front();
  for (const auto& g : groups)
    if (!g.hidden) {
      current = &g;
      break;
    }
  for (int hop = 0; hop < kMaxHops; ++hop) {
    std::int64_t i = current->selected;
    if (i < 0 || i >= static_cast<std::int64_t>(current->members.size())) break;
    const std::string& member = current->members[static_cast<size_t>(i)];
    if (auto s = byName.find(member); s != byName.end()) return *s->second;
    auto g = byTag.find(member);
    if (g == byTag.end() || g->second->tag == current->tag) break;
    current = g->second;
  }
  return servers.front();
}

AppConfiguration ClashProfileActivator::applyDNS(const AppConfiguration& configuration, const ClashConfig& profile,
                                                 const std::vector<RoutingRule>& rules) {
  AppConfiguration out = configuration;
  out.rules = rules;
  // A dns section switched off is the profile's word for the system DNS.
  if (profile.dns && profile.dns->enable != std::optional<bool>(false)) {
    const ClashDNS& dns = *profile.dns;
    auto servers = serverList(dns.nameserver);
    if (servers.empty()) servers = serverList(dns.defaultNameserver);
    if (!servers.empty()) out.general.dnsServer = std::move(servers);
    if (auto fallback = serverList(dns.fallback); !fallback.empty()) out.general.fallbackDnsServer = fallback;
    std::vector<std::string> realIP;
    if (!dns.enhancedMode || *dns.enhancedMode == ClashDNS::EnhancedMode::fakeIP) {
      for (const auto& entry : dns.fakeIPFilter) {
        auto t = ClashCompat::trim(entry);
        if (!t.empty()) realIP.emplace_back(t);
      }
    } else {
      realIP = {"*"};
    }
    if (!realIP.empty()) out.general.alwaysRealIP = std::move(realIP);
    std::map<std::string, std::vector<std::string>> policy;
    for (const auto& [pattern, entries] : dns.nameserverPolicy) {
      std::vector<std::string> forms;
      for (const auto& e : entries)
        if (auto form = policyForm(e)) forms.push_back(*form);
      if (!forms.empty() && !pattern.empty()) policy[pattern] = std::move(forms);
    }
    out.general.nameserverPolicy = std::move(policy);
  }
  if (profile.hosts) {
    for (const auto& [name, value] : *profile.hosts) {
      auto addresses = ClashConfig::addresses(value);
      if (addresses.empty()) continue;
      out.hosts[name] = addresses.front();
    }
  }
  if (profile.ipv6) out.general.ipv6 = *profile.ipv6;
  return out;
}

std::optional<std::string> ClashProfileActivator::routingModeName(std::optional<ClashConfig::Mode> mode) {
  if (!mode) return std::nullopt;
  switch (*mode) {
    case ClashConfig::Mode::rule:
      return "Config";
    case ClashConfig::Mode::global:
      return "Proxy";
    case ClashConfig::Mode::direct:
      return "Direct";
  }
  return std::nullopt;
}

std::optional<ConfResolution> ConfProxyGroupResolver::resolve(const AppConfiguration& configuration,
                                                              const std::vector<ProxyServer>& servers,
                                                              const std::vector<Subscription>& subscriptions,
                                                              const std::map<std::string, std::string>& selections) {
  if (configuration.proxyGroups.empty()) return std::nullopt;
  std::vector<const ProxyServer*> usable;
  for (const auto& s : servers)
    if (!s.name.empty() && s.type != ProxyProtocol::haGroup && s.type != ProxyProtocol::relay) usable.push_back(&s);
  std::unordered_map<std::string, const ProxyServer*> serverMap;
  for (const auto* s : usable) serverMap.emplace(unicodeUpper(s->name), s);
  std::unordered_map<std::string, std::string> groupNames;
  for (const auto& g : configuration.proxyGroups) groupNames.emplace(unicodeUpper(g.name), g.name);

  auto canonical = [&](const std::string& text) -> std::string {
    std::string u = unicodeUpper(text);
    if (u == "PROXY" || u == "DIRECT" || u == "REJECT" || u.starts_with("REJECT-")) return u;
    if (auto g = groupNames.find(u); g != groupNames.end()) return g->second;
    if (auto s = serverMap.find(u); s != serverMap.end()) return s->second->name;
    return text;
  };

  std::vector<std::string> referenced;
  std::unordered_set<std::string> referencedSet;
  auto record = [&](const ProxyServer& server) {
    std::string u = unicodeUpper(server.name);
    if (groupNames.count(u) || !referencedSet.insert(u).second) return;
    referenced.push_back(server.name);
  };

  ConfResolution result;
  result.configuration = configuration;
  for (const auto& group : configuration.proxyGroups) {
    std::vector<std::string> candidates;
    bool expanded = false;
    if (!group.parameters.empty()) {
      // A pattern that does not compile, or whose search runs out of time,
      // counts as no filter.
      std::optional<NameFilter> filter;
      if (auto pattern = param(group, "policy-regex-filter"); pattern && !pattern->empty()) {
        filter.emplace(*pattern, ConfProxyGroupResolver::kFilterTimeLimit, NameFilter::CaseMarkers::none);
        if (!filter->usable()) filter.reset();
      }
      auto use = param(group, "use");
      bool useSubscriptions = use && ascii::toLower(*use) == "true";
      std::set<std::string> urls;
      if (useSubscriptions)
        for (const auto& sub : subscriptions)
          for (const auto& item : group.items)
            if (unicodeUpper(sub.name) == unicodeUpper(item)) urls.insert(sub.url);
      // A filter whose search runs out of time counts as one that does not
      // compile: the candidates are taken again without it.
      for (int attempt = 0; attempt < 2 && !expanded; ++attempt) {
        if (!useSubscriptions && !filter) break;
        bool timedOut = false;
        candidates.clear();
        for (const auto* s : usable) {
          if (useSubscriptions && !(s->subscriptionURL && urls.count(*s->subscriptionURL))) continue;
          if (filter) {
            auto found = filter->search(s->name);
            if (!found) {
              timedOut = true;
              break;
            }
            if (!*found) continue;
          }
          candidates.push_back(s->name);
        }
        if (timedOut) {
          filter.reset();
          continue;
        }
        expanded = true;
      }
    }
    if (!expanded)
      for (const auto& item : group.items) candidates.push_back(canonical(item));
    std::vector<std::string> members;
    std::unordered_set<std::string> seen;
    for (auto& c : candidates)
      if (seen.insert(c).second) members.push_back(std::move(c));
    for (const auto& m : members)
      if (auto s = serverMap.find(unicodeUpper(m)); s != serverMap.end()) record(*s->second);

    PolicyGroup pg;
    pg.tag = group.name;
    if (group.type == "url-test") {
      pg.type = PolicyGroup::GroupType::urlTest;
    } else if (group.type == "fallback") {
      pg.type = PolicyGroup::GroupType::fallback;
    } else if (group.type == "load-balance" || group.type == "random") {
      pg.type = PolicyGroup::GroupType::loadBalance;
    } else if (group.type == "relay") {
      // A chain through every member in order; as a choice of one member it
      // would send the traffic straight to the first.
      pg.type = PolicyGroup::GroupType::relay;
    } else {
      pg.type = PolicyGroup::GroupType::select;
    }
    pg.members = members;
    auto url = param(group, "url");
    std::string lowerURL = url ? ascii::toLower(*url) : "";
    pg.testURL = url && (lowerURL.starts_with("http://") || lowerURL.starts_with("https://"))
                     ? *url
                     : std::string(kDefaultTestURL);
    auto interval = param(group, "interval") ? strictInteger(*param(group, "interval")) : std::nullopt;
    if (interval && *interval >= 1) {
      pg.interval = *interval;
    } else if (pg.type != PolicyGroup::GroupType::select) {
      pg.interval = kDefaultInterval;
    }
    auto tolerance = param(group, "tolerance") ? strictInteger(*param(group, "tolerance")) : std::nullopt;
    pg.tolerance = tolerance && *tolerance >= 0 ? *tolerance : kDefaultTolerance;
    pg.hidden = group.isHidden();

    auto indexOf = [&](const std::string& name) -> std::optional<std::int64_t> {
      std::string u = unicodeUpper(name);
      for (size_t i = 0; i < members.size(); ++i)
        if (unicodeUpper(members[i]) == u) return static_cast<std::int64_t>(i);
      return std::nullopt;
    };
    std::optional<std::int64_t> selected;
    if (auto remembered = selections.find(group.name); remembered != selections.end())
      selected = indexOf(remembered->second);
    if (!selected)
      if (auto name = param(group, "policy-select-name"); name && !name->empty()) selected = indexOf(*name);
    if (!selected)
      if (auto select = param(group, "select")) {
        auto i = strictInteger(*select);
        selected = i && *i >= 0 && *i < static_cast<std::int64_t>(members.size()) ? *i : 0;
      }
    pg.selected = selected.value_or(0);
    result.input.policyGroups.push_back(std::move(pg));
  }
  for (auto& rule : result.configuration.rules) {
    if (rule.policy.kind() != RulePolicy::Kind::custom) continue;
    std::string name = canonical(rule.policy.customName());
    if (auto s = serverMap.find(unicodeUpper(name)); s != serverMap.end()) record(*s->second);
    rule.policy = RulePolicy::custom(name);
  }
  for (const auto& name : referenced) {
    const ProxyServer& server = *serverMap.at(unicodeUpper(name));
    result.input.outbounds.push_back({server.name, server});
  }
  return result;
}

}  // namespace vindle::profiles
