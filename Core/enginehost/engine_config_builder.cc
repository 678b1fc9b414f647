#include "enginehost/engine_config_builder.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <system_error>

#include "model/text.h"
#include "support/text.h"

namespace vindle::enginehost {

EngineConfigBuilderError EngineConfigBuilderError::unsupportedProtocol(ProxyProtocol protocol) {
  return {Kind::unsupportedProtocol, protocol,
          "Unsupported proxy protocol: " + std::string(rawValue(protocol)) + ". No native backend available yet."};
}

EngineConfigBuilderError EngineConfigBuilderError::missingServer() {
  return {Kind::missingServer, std::nullopt, "A selected proxy server is required to build the engine configuration."};
}

namespace EngineConfigBuilder {
namespace {

bool contains(std::string_view s, std::string_view part) { return s.find(part) != std::string_view::npos; }

std::unique_ptr<icu::RegexPattern> compile(std::string_view pattern) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parseError;
  std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
      icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size()))), 0,
      parseError, status));
  if (U_FAILURE(status)) return nullptr;
  return compiled;
}

bool regexFinds(std::string_view pattern, std::string_view text) {
  auto compiled = compile(pattern);
  if (!compiled) return false;
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))), status));
  if (U_FAILURE(status)) return false;
  bool found = m->find(status);
  return U_SUCCESS(status) && found;
}

std::pair<RouteRule::Action, std::optional<std::string>> actionFor(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::proxy: return {RouteRule::Action::proxy, std::nullopt};
    case RulePolicy::Kind::direct: return {RouteRule::Action::direct, std::nullopt};
    case RulePolicy::Kind::reject: return {RouteRule::Action::reject, std::nullopt};
    case RulePolicy::Kind::rejectNoDrop: return {RouteRule::Action::rejectNoDrop, std::nullopt};
    case RulePolicy::Kind::rejectDrop: return {RouteRule::Action::rejectDrop, std::nullopt};
    case RulePolicy::Kind::rejectTinyGif: return {RouteRule::Action::rejectTinyGif, std::nullopt};
    case RulePolicy::Kind::custom:
      if (policy.customName().empty()) return {RouteRule::Action::proxy, std::nullopt};
      return {RouteRule::Action::proxy, policy.customName()};
  }
  return {RouteRule::Action::proxy, std::nullopt};
}

// The tag of the profile group that carries the proxy keyword's name: the
// exact upper-case spelling first, else any spelling.
std::optional<std::string> groupNamedLikeProxy(const std::optional<EngineInput>& profile) {
  if (!profile) return std::nullopt;
  const PolicyGroup* found = nullptr;
  for (const auto& g : profile->policyGroups) {
    if (g.tag == "PROXY") return g.tag;
    if (!found && ascii::toLower(g.tag) == "proxy") found = &g;
  }
  if (found) return found->tag;
  return std::nullopt;
}

std::optional<RouteRule::MatchType> matchTypeFor(RuleType type) {
  using M = RouteRule::MatchType;
  switch (type) {
    case RuleType::domain: return M::domain;
    case RuleType::domainSuffix: return M::domainSuffix;
    case RuleType::domainKeyword: return M::domainKeyword;
    case RuleType::domainWildcard: return M::domainWildcard;
    case RuleType::domainSet: return M::domainSet;
    case RuleType::ipCIDR: return M::ipCIDR;
    case RuleType::ipCIDR6: return M::ipCIDR6;
    case RuleType::ipASN: return M::ipASN;
    case RuleType::geoip: return M::geoip;
    case RuleType::userAgent: return M::userAgent;
    case RuleType::urlRegex: return M::urlRegex;
    case RuleType::destPort: return M::destPort;
    case RuleType::srcPort: return M::srcPort;
    case RuleType::srcIP: return M::srcIPCIDR;
    case RuleType::protocol: return M::protocol;
    case RuleType::processName: return M::processName;
    case RuleType::domainRegex: return M::domainRegex;
    case RuleType::ipSuffix: return M::ipSuffix;
    case RuleType::network: return M::network;
    case RuleType::inPort: return M::inPort;
    case RuleType::logical: return M::logical;
    case RuleType::final: return M::final;
    default: return std::nullopt;
  }
}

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

std::string joinedSorted(std::vector<std::string> items) {
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
  return out;
}

bool insideFolder(const std::filesystem::path& candidate, const std::filesystem::path& folder) {
  auto rel = candidate.lexically_relative(folder);
  if (rel.empty()) return false;
  auto first = *rel.begin();
  return first != ".." && first != ".";
}

// Map-local entries name a file in the map-local folder; names that could
// leave it are dropped.
std::vector<MapLocal> safeMapLocal(const std::vector<MapLocal>& entries, const EngineBuildEnvironment& env) {
  std::vector<MapLocal> out;
  for (const auto& m : entries) {
    if (contains(m.file, "/") || contains(m.file, "..")) {
      env.log("Engine config: map-local file name \"" + m.file + "\" dropped (must be a plain file name)",
              "WARNING");
      continue;
    }
    out.push_back(m);
  }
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

std::optional<RouteRule> mapRule(const RoutingRule& rule) {
  auto [action, tag] = actionFor(rule.policy);
  auto type = matchTypeFor(rule.type);
  if (!type) return std::nullopt;
  if (*type == RouteRule::MatchType::final) return RouteRule{*type, std::nullopt, action, tag};
  if (!rule.value) return std::nullopt;
  std::string value = *rule.value;
  if (*type == RouteRule::MatchType::geoip || *type == RouteRule::MatchType::network)
    value = unicodeLowercased(value);
  return RouteRule{*type, std::move(value), action, tag};
}

std::vector<RouteRule> convertRule(const RoutingRule& rule, const EngineBuildEnvironment& env) {
  auto [action, tag] = actionFor(rule.policy);
  if (rule.type == RuleType::ruleSet) {
    if (!rule.value || rule.value->empty()) return {};
    return env.cachedRouteRules(*rule.value, action, tag).value_or(std::vector<RouteRule>{});
  }
  if (rule.type == RuleType::domainSet && rule.value) {
    auto lower = ascii::toLower(*rule.value);
    if (lower.starts_with("https://") || lower.starts_with("http://"))
      return env.cachedDomainSetRules(*rule.value, action, tag).value_or(std::vector<RouteRule>{});
  }
  if (auto mapped = mapRule(rule)) return {std::move(*mapped)};
  return {};
}

RouteRule skipProxyRule(std::string_view e) {
  using M = RouteRule::MatchType;
  RouteRule r{M::domainSuffix, std::string(e), RouteRule::Action::direct, std::nullopt};
  if (contains(e, "/")) {
    r.matchType = contains(e, ":") ? M::ipCIDR6 : M::ipCIDR;
  } else if (contains(e, ":") && regexFinds("^[0-9a-fA-F:]+$", e)) {
    r.matchType = M::ipCIDR6;
    r.value = std::string(e) + "/128";
  } else if (regexFinds("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$", e)) {
    r.matchType = M::ipCIDR;
    r.value = std::string(e) + "/32";
  }
  return r;
}

std::optional<std::string> resolveScriptPath(const std::string& path, const EngineBuildEnvironment& env) {
  namespace fs = std::filesystem;
  auto store = env.storeDirectory();
  if (!store) {
    env.log("Engine config: script \"" + path + "\" dropped: no script folder", "WARNING");
    return std::nullopt;
  }
  fs::path candidate;
  auto lower = ascii::toLower(path);
  if (lower.starts_with("http://") || lower.starts_with("https://")) {
    auto local = env.remoteScriptLocalURL(path);
    if (!local) {
      env.log("Engine config: script \"" + path + "\" dropped: no remote-script cache", "WARNING");
      return std::nullopt;
    }
    candidate = *local;
  } else if (path.starts_with("/")) {
    candidate = path;
  } else {
    candidate = *store / "Scripts" / path;
  }
  // Symbolic links and ".." are resolved before the check.
  std::error_code ec;
  std::error_code folderError;
  fs::path resolved = fs::weakly_canonical(candidate, ec);
  fs::path folder = fs::weakly_canonical(*store / "Scripts", folderError);
  if (ec || folderError || !insideFolder(resolved, folder)) {
    env.log("Engine config: script \"" + path + "\" dropped: it lies outside the script folder", "WARNING");
    return std::nullopt;
  }
  return resolved.string();
}

ScriptSelection selectScripts(const std::vector<Filter>& filters, const EngineBuildEnvironment& env) {
  ScriptSelection out;
  for (const auto& f : filters) {
    auto type = unicodeLowercased(f.type);
    if ((type != "http-request" && type != "http-response") || !f.enabled || f.pattern.empty() ||
        f.scriptPath.empty())
      continue;
    auto path = resolveScriptPath(f.scriptPath, env);
    if (!path) continue;
    out.scripts.push_back(ScriptConfig{type, f.pattern, *path, f.argument, f.timeout,
                                       f.requiresBody || type == "http-response", f.binaryBodyMode, f.maxSize});
  }
  for (const auto& f : filters) {
    if (unicodeLowercased(f.type) != "cron" || !f.enabled || f.pattern.empty() || f.scriptPath.empty()) continue;
    auto path = resolveScriptPath(f.scriptPath, env);
    if (!path) continue;
    std::string name = f.name.empty() ? std::filesystem::path(f.scriptPath).filename().string() : f.name;
    out.cronScripts.push_back(CronScriptConfig{name, f.pattern, *path, f.argument, f.timeout});
  }
  return out;
}

std::vector<std::string> hostnamesInPattern(std::string_view pattern) {
  std::string text;
  for (char c : pattern)
    if (c != '\\') text += c;
  static const std::string kExpr = "[A-Za-z0-9_-]+(?:\\.[A-Za-z0-9_-]+)+\\.[A-Za-z]{2,}";
  auto compiled = compile(kExpr);
  if (!compiled) return {};
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString input = icu::UnicodeString::fromUTF8(text);
  std::unique_ptr<icu::RegexMatcher> m(compiled->matcher(input, status));
  if (U_FAILURE(status)) return {};
  std::vector<std::string> out;
  while (m->find(status) && U_SUCCESS(status)) {
    std::string match;
    m->group(status).toUTF8String(match);
    auto lower = unicodeLowercased(match);
    if (contains(lower, ".") && !lower.starts_with(".")) out.push_back(lower);
  }
  return out;
}

bool isCoveredByDomainSet(std::string_view host, const std::set<std::string, std::less<>>& domains) {
  for (const auto& d : domains) {
    if (host == d) return true;
    if (host.size() > d.size() + 1 && host.substr(host.size() - d.size()) == d &&
        host[host.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

const std::set<std::string, std::less<>>& bulkMediaHosts() {
  static const std::set<std::string, std::less<>> kHosts = {"googlevideo.com"};
  return kHosts;
}

const std::set<std::string, std::less<>>& bareSuffixes() {
  static const std::set<std::string, std::less<>> kSuffixes = {
      "com", "net",  "org",  "info", "name", "site", "online", "store", "cloud", "tech",  "live",
      "blog", "shop", "xyz", "app",  "dev",  "top",  "club",   "co.uk", "com.cn", "co.jp", "com.br"};
  return kSuffixes;
}

InterceptionHosts interceptionHosts(const HTTPSDecryption& decryption, const std::vector<ScriptConfig>& scripts,
                                    const EngineBuildEnvironment& env) {
  InterceptionHosts out;
  // With decryption off, scripts intercept only the hosts they name.
  if (decryption.enabled) out.hostnames = decryption.hostnames;
  if (!scripts.empty()) {
    std::vector<std::string> collected;
    for (const auto& s : scripts)
      for (auto& h : hostnamesInPattern(s.pattern)) collected.push_back(std::move(h));
    if (!collected.empty()) {
      std::vector<std::string> merged;
      std::set<std::string> seen;
      for (const auto* list : {&out.hostnames, &collected})
        for (const auto& h : *list)
          if (seen.insert(h).second) merged.push_back(h);
      out.hostnames = std::move(merged);
    }
    std::set<std::string> distinct(out.hostnames.begin(), out.hostnames.end());
    env.log("Engine config: " + std::to_string(scripts.size()) + " script(s); MitM hosts += " +
                std::to_string(distinct.size()),
            "INFO");
    out.requested = true;
  } else {
    out.requested = decryption.enabled;
  }

  std::vector<std::string> removed;
  std::vector<std::string> kept;
  for (const auto& e : out.hostnames) {
    auto t = unicodeLowercased(ascii::trim(e));
    bool bulk = false;
    if (!t.starts_with("-")) {
      auto core = ascii::trim(t, "*. ");
      bulk = !core.empty() && isCoveredByDomainSet(core, bulkMediaHosts());
    }
    (bulk ? removed : kept).push_back(e);
  }
  if (!removed.empty()) {
    out.hostnames = std::move(kept);
    env.log("Engine config: not decrypting bulk-media CDN host(s) " + joinedSorted(removed) +
                " \u2014 interception stalls large media streams",
            "INFO");
  }
  if (out.requested && out.hostnames.empty())
    env.log("Engine config: HTTPS decryption is on but no host name is listed — nothing will be decrypted",
            "WARNING");
  return out;
}

bool isIPAddress(std::string_view t) {
  if (contains(t, ":")) return regexFinds("^[0-9a-fA-F:]+$", t);
  int parts = 0;
  std::string_view rest = t;
  while (true) {
    auto dot = rest.find('.');
    std::string_view part = rest.substr(0, dot);
    ++parts;
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    int v = 0;
    std::from_chars(part.data(), part.data() + part.size(), v);
    if (v > 255) return false;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  return parts == 4;
}

std::vector<RouteRule> quicBlockRules(const std::vector<std::string>& hostnames) {
  std::vector<RouteRule> out;
  std::set<std::pair<std::string, std::string>> produced;
  for (const auto& entry : hostnames) {
    std::string t(ascii::trim(entry));
    if (t.starts_with("-")) continue;
    std::string keyword;
    std::string value;
    if (auto star = t.find('*'); star != std::string::npos) {
      std::string s(ascii::trim(std::string_view(t).substr(star + 1), ". "));
      if (contains(s, ".")) {
        keyword = "DOMAIN-SUFFIX";
        value = s;
      } else if (!t.empty() && t.back() == '*') {
        std::string stripped;
        for (char c : t)
          if (c != '*') stripped += c;
        auto k = ascii::toLower(ascii::trim(stripped, ". "));
        if (k.size() < 4 || bareSuffixes().count(k) != 0) continue;
        keyword = "DOMAIN-WILDCARD";
        value = t;
      } else {
        continue;
      }
    } else if (isIPAddress(t)) {
      bool v6 = contains(t, ":");
      keyword = v6 ? "IP-CIDR6" : "IP-CIDR";
      value = t + (v6 ? "/128" : "/32");
    } else {
      std::string v(ascii::trim(t, ". "));
      if (!contains(v, ".")) continue;
      keyword = "DOMAIN";
      value = v;
    }
    if (!produced.insert({keyword, value}).second) continue;
    out.push_back(RouteRule{RouteRule::MatchType::logical,
                            "AND,((NETWORK,udp),(DEST-PORT,443),(" + keyword + "," + value + "))",
                            RouteRule::Action::reject, std::nullopt});
  }
  return out;
}

EngineConfig build(const AppConfiguration& configuration, const std::optional<ProxyServer>& server,
                   std::string_view routingMode, const std::optional<EngineInput>& profile,
                   const EngineBuildEnvironment& env) {
  const GeneralSettings& general = configuration.general;
  EngineConfig c;

  // 1. Profile input.
  if (profile) {
    c.outbounds = profile->outbounds;
    c.policyGroups = profile->policyGroups;
    relayGroupsToOutbounds(c.outbounds, c.policyGroups);
  }
  std::set<std::string> taken;
  for (const auto& o : c.outbounds) taken.insert(o.tag);
  for (const auto& g : c.policyGroups) taken.insert(g.tag);

  // 2. Selected server.
  const StoredSwitches switches = env.switches();
  std::optional<std::string> groupTag;
  if (server) {
    switch (server->type) {
      case ProxyProtocol::haGroup: {
        auto composed = composeGroup(*server, switches.apiPolicyGroupSelections, taken);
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
      default: c.server = ServerConfig(*server);
    }
  }
  // Lua outbounds read their scripts from the data directory's "Scripts".
  auto isLua = [](const ServerConfig& s) { return s.type == ProxyProtocol::lua; };
  if ((c.server && isLua(*c.server)) ||
      std::any_of(c.outbounds.begin(), c.outbounds.end(), [&](const TaggedOutbound& o) { return isLua(o.server); }))
    if (auto store = env.storeDirectory()) c.scriptsFolder = (*store / "Scripts").string();

  // 3. DNS servers.
  c.dnsServers = env.activeDNSServers();
  if (c.dnsServers.empty()) {
    c.dnsServers = general.dnsServer;
    c.dnsServers.insert(c.dnsServers.end(), general.fallbackDnsServer.begin(), general.fallbackDnsServer.end());
  }

  // 4. Base rules by routing mode.
  const std::string mode = unicodeLowercased(routingMode);
  if (mode == "proxy" && server) {
    c.rules = {RouteRule{RouteRule::MatchType::final, std::nullopt, RouteRule::Action::proxy, std::nullopt}};
  } else if (mode == "direct") {
    c.rules = {RouteRule{RouteRule::MatchType::final, std::nullopt, RouteRule::Action::direct, std::nullopt}};
  } else {
    for (const auto& rule : configuration.rules)
      for (auto& r : convertRule(rule, env)) c.rules.push_back(std::move(r));
    // A profile group named like the proxy keyword ("PROXY", "Proxy") is what
    // the rules naming the keyword mean: rule sets end with MATCH,PROXY and
    // ask for exactly that group.
    if (auto keywordGroup = groupNamedLikeProxy(profile)) {
      for (auto& r : c.rules)
        if (r.action == RouteRule::Action::proxy && !r.outboundTag) r.outboundTag = *keywordGroup;
    }
  }

  // 5. Regional rules, just before the first FINAL rule.
  if (switches.regionalRulesEnabled) {
    auto regional = env.regionalRouteRules().value_or(std::vector<RouteRule>{});
    if (!regional.empty()) {
      auto at = std::find_if(c.rules.begin(), c.rules.end(),
                             [](const RouteRule& r) { return r.matchType == RouteRule::MatchType::final; });
      c.rules.insert(at, regional.begin(), regional.end());
      env.log("Engine config: +" + std::to_string(regional.size()) + " regional RULE-SET rule(s)", "INFO");
    }
  }

  // 6. Skip-proxy rules at the front.
  std::vector<RouteRule> skip;
  for (const auto& entry : general.skipProxy) {
    auto t = trimmedUnicode(entry, true);
    if (!t.empty()) skip.push_back(skipProxyRule(t));
  }
  if (!skip.empty()) {
    c.rules.insert(c.rules.begin(), skip.begin(), skip.end());
    env.log("Engine config: +" + std::to_string(skip.size()) + " skip-proxy DIRECT rule(s)", "INFO");
  }

  // 7. Group routing.
  if (groupTag)
    for (auto& r : c.rules)
      if (r.action == RouteRule::Action::proxy && !r.outboundTag) r.outboundTag = *groupTag;

  // 8. Ad-block.
  std::string adblockState;
  if (auto path = env.writeAdBlockDomainSetFile()) {
    c.blockDomainsPath = *path;
    adblockState = "on/mmap";
  } else {
    c.blockDomains = env.blockedDomains();
    adblockState = c.blockDomains.empty() ? "off" : "on/inline";
  }

  // 9. Summary.
  env.log("Engine config: routing mode = " + std::string(routingMode) + " (" + std::to_string(c.rules.size()) +
              " rule(s), ad-block " + adblockState + ")",
          "INFO");

  // 10. Tunnel options.
  auto yesNo = [](bool b) { return std::string(b ? "true" : "false"); };
  TunnelOptions& t = c.tunnelOptions;
  t.tcpFastOpen = switches.tcpFastOpen;
  t.tlsFragment = switches.tlsFragment;
  t.dnsDirectFallback = general.dnsDirectFallbackProxy.value_or(switches.dnsDirectFallback);
  t.dnsDirectSystem = general.dnsDirectSystem.value_or(switches.dnsDirectSystem);
  t.blockQuic = general.blockQuic;
  t.udpPolicyNotSupportedBehaviour = general.udpPolicyNotSupportedBehaviour;
  t.privateIpAnswer = general.privateIpAnswer;
  t.stunResponseIp = general.stunResponseIp;
  t.stunResponseIpv6 = general.stunResponseIpv6;
  t.allowDnsSvcb = general.allowDnsSvcb;
  t.skipHttpHostPort = general.skipHttpHostPort.value_or(true);
  if (t.hasNonDefaultValues())
    env.log("Engine config: tunnel flags TFO=" + yesNo(t.tcpFastOpen) + " TLSfrag=" + yesNo(t.tlsFragment) +
                " DNSfallback=" + yesNo(t.dnsDirectFallback) + " DNSdirectSystem=" + yesNo(t.dnsDirectSystem) +
                " blockQuic=" + t.blockQuic + " udpUnsupported=" + t.udpPolicyNotSupportedBehaviour +
                " privateIpAnswer=" + yesNo(t.privateIpAnswer) + " stun=" + t.stunResponseIp + "/" +
                t.stunResponseIpv6 + " svcb=" + yesNo(t.allowDnsSvcb) + " skipHostPort=" + yesNo(t.skipHttpHostPort),
            "INFO");

  // 11. Local proxy.
  if (switches.localProxyEnabled) {
    c.localProxy.port = switches.localProxyPort > 0 ? switches.localProxyPort : 7890;
    c.localProxy.allowLAN = switches.localProxyAllowLAN;
    if (c.localProxy.allowLAN && !switches.localProxyUsername.empty()) {
      // SOCKS5 carries each in one length byte.
      constexpr size_t kMaxCredential = 255;
      if (!switches.localProxyPassword) {
        // A username without its password would let LAN clients in on any
        // password; keep them out until the password is stored.
        c.localProxy.allowLAN = false;
        env.log("Engine config: local proxy LAN access off — local_proxy_username is set but its password is not "
                "in the credential store",
                "WARNING");
      } else if (switches.localProxyUsername.size() > kMaxCredential ||
                 switches.localProxyPassword->size() > kMaxCredential) {
        c.localProxy.allowLAN = false;
        env.log("Engine config: local proxy LAN access off — the local proxy username or password is longer than "
                "255 bytes",
                "WARNING");
      } else {
        c.localProxy.username = switches.localProxyUsername;
        c.localProxy.password = *switches.localProxyPassword;
      }
    }
  }
  if (c.localProxy.isEnabled())
    env.log("Engine config: local proxy port=" + std::to_string(c.localProxy.port) +
                " allowLAN=" + yesNo(c.localProxy.allowLAN) +
                " LANauth=" + yesNo(!c.localProxy.username.empty()),
            "INFO");

  // 12. Scripts.
  auto selection = selectScripts(configuration.filters, env);
  c.scripts = std::move(selection.scripts);
  c.cronScripts = std::move(selection.cronScripts);

  // 13, 14. Interception hosts and the trust gate.
  auto interception = interceptionHosts(configuration.httpsDecryption, c.scripts, env);
  c.mitmHostnames = std::move(interception.hostnames);
  if (interception.requested) {
    if (env.isRootCATrusted()) {
      c.mitmEnabled = true;
      auto quic = quicBlockRules(c.mitmHostnames);
      if (!quic.empty()) {
        c.rules.insert(c.rules.begin(), quic.begin(), quic.end());
        env.log("Engine config: +" + std::to_string(quic.size()) +
                    " QUIC(UDP/443) block rule(s) so MitM hosts fall back to TCP",
                "INFO");
      }
    } else {
      env.log("Engine config: HTTPS decryption requested but the Vindle Proxy root CA is not trusted by this device "
              "\u2014 MitM disabled so traffic keeps flowing. Trust it system-wide with `pkexec vindleproxy ca trust` "
              "(or the HTTPS Decryption screen's Trust System-Wide), then reconnect.",
              "WARN");
    }
  }

  // 15. DNS default.
  if (c.dnsServers.empty()) c.dnsServers = {"1.1.1.1", "8.8.8.8"};

  // 16. IPv6.
  c.ipv6 = general.ipv6 || switches.tunnelIPv6Enabled;
  c.preferIPv6 = general.preferIPv6 || switches.preferIPv6;

  // 17. Real-address domains.
  c.alwaysRealIP = general.alwaysRealIP;
  if (general.alwaysIpAddress &&
      std::find(c.alwaysRealIP.begin(), c.alwaysRealIP.end(), "*") == c.alwaysRealIP.end())
    c.alwaysRealIP.insert(c.alwaysRealIP.begin(), "*");

  // 18. Assembly.
  c.icmpAutoReply = general.icmpAutoReply;
  c.udpRelay = general.udpRelay;
  c.urlRewrites = configuration.urlRewrites;
  c.headerRewrites = configuration.headerRewrites;
  c.bodyRewrites = configuration.bodyRewrites;
  c.mapLocal = safeMapLocal(configuration.mapLocal, env);
  c.hosts = configuration.hosts;
  for (const auto& [key, servers] : general.nameserverPolicy) {
    std::string_view rest = key;
    while (true) {
      auto comma = rest.find(',');
      auto pattern = unicodeLowercased(trimmedUnicode(rest.substr(0, comma), true));
      if (!pattern.empty()) c.nameserverPolicy[pattern] = servers;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return c;
}

}  // namespace EngineConfigBuilder

bool interceptionHostMatches(const std::vector<std::string>& patterns, std::string_view host) {
  auto h = unicodeLowercased(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  for (const auto& raw : patterns) {
    auto p = unicodeLowercased(trimmedUnicode(raw, true));
    bool exclude = !p.empty() && p.front() == '-';
    if (exclude) p.erase(0, 1);
    if (p.empty()) continue;
    bool match = false;
    if (p == "*") {
      match = true;
    } else if (p.size() > 2 && p.compare(0, 2, "*.") == 0) {
      std::string_view suffix = std::string_view(p).substr(1);  // ".example.com"
      match = h.size() > suffix.size() && h.compare(h.size() - suffix.size(), suffix.size(), suffix) == 0;
    } else {
      match = h == p;
    }
    if (match) return !exclude;
  }
  return false;
}

}  // namespace vindle::enginehost
