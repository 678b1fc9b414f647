#include "clash/clash_parser.h"

#include <unordered_set>

#include "support/text.h"

namespace vindle {

using yaml::NodePtr;

namespace {

using Severity = ConfigDiagnostic::Severity;
using Finding = ConfigDiagnostic::Kind;

// A finding about the entry `name` (none for the document's own settings),
// with what was met there.
void report(std::vector<ConfigDiagnostic>& diagnostics, Severity severity, Finding kind, std::string path,
            std::optional<std::int64_t> line, std::string name = {}, std::string value = {}) {
  diagnostics.push_back({.severity = severity, .kind = kind, .name = std::move(name), .value = std::move(value),
                         .path = std::move(path), .line = line});
}

std::optional<std::int64_t> lineOf(const NodePtr& node) {
  if (!node || node->line <= 0) return std::nullopt;
  return node->line;
}

std::vector<std::string> listOrEmpty(const NodePtr& node) { return ClashCompat::stringList(node).value_or(std::vector<std::string>{}); }

// Calls visit(name, value) for each pair of a mapping whose key has text, in
// order; nothing for a node that is no mapping.
template <typename Visit>
void eachNamedEntry(const NodePtr& node, Visit visit) {
  if (!node || !node->isMapping()) return;
  for (const yaml::Pair& pair : yaml::resolvedPairs(*node)) {
    if (auto key = ClashCompat::text(pair.first)) visit(std::string(*key), pair.second);
  }
}

// A mapping walked pair by pair: each key with text to the list of its value.
std::map<std::string, std::vector<std::string>> listsByKey(const NodePtr& node) {
  std::map<std::string, std::vector<std::string>> out;
  eachNamedEntry(node, [&](const std::string& name, const NodePtr& value) { out[name] = listOrEmpty(value); });
  return out;
}

std::optional<std::string> lowerString(const NodePtr& node) {
  auto text = ClashCompat::string(node);
  if (!text) return std::nullopt;
  return ascii::toLower(*text);
}

ClashHealthCheck readHealthCheck(const NodePtr& node) {
  ClashDict d = ClashCompat::normalizedMapping(node);
  ClashHealthCheck check;
  check.enable = ClashCompat::boolean(d.get("enable")).value_or(true);
  if (auto url = ClashCompat::string(d.get("url"))) check.url = *url;
  check.interval = ClashCompat::duration(d.get("interval")).value_or(300);
  check.timeout = ClashCompat::integer(d.get("timeout")).value_or(5000);
  check.lazy = ClashCompat::boolean(d.get("lazy")).value_or(true);
  check.expectedStatus = ClashCompat::string(d.get("expected-status"));
  return check;
}

ClashProxyProvider::Override readOverride(const NodePtr& node) {
  ClashDict d = ClashCompat::normalizedMapping(node);
  ClashProxyProvider::Override o;
  o.additionalPrefix = ClashCompat::string(d.get("additional-prefix"));
  o.additionalSuffix = ClashCompat::string(d.get("additional-suffix"));
  o.skipCertVerify = ClashCompat::boolean(d.get("skip-cert-verify"));
  o.udp = ClashCompat::boolean(d.get("udp"));
  o.tfo = ClashCompat::boolean(d.get("tfo"));
  o.dialerProxy = ClashCompat::string(d.get("dialer-proxy"));
  o.interfaceName = ClashCompat::string(d.get("interface-name"));
  o.ipVersion = ClashCompat::string(d.get("ip-version"));
  return o;
}

}  // namespace

ClashParseResult ClashConfigParser::parse(std::string_view text, const yaml::ReadLimits& limits) {
  ClashParseResult result;
  yaml::ReadResult read = yaml::read(text, limits);
  switch (read.status) {
    case yaml::ReadResult::Status::failed:
      result.error = ClashParseError{ClashParseError::Kind::notYAML, std::move(read.error)};
      return result;
    case yaml::ReadResult::Status::empty:
      result.error = ClashParseError{ClashParseError::Kind::empty, {}};
      return result;
    case yaml::ReadResult::Status::document:
      break;
  }
  if (!read.root->isMapping()) {
    result.error = ClashParseError{ClashParseError::Kind::notAMapping, {}};
    return result;
  }
  result.config = parseMapping(read.root);
  return result;
}

ClashConfig ClashConfigParser::parseMapping(const NodePtr& root) {
  ClashConfig c;
  c.rawTree = root;
  ClashDict d = ClashCompat::normalizedMapping(root);
  auto get = [&](std::string_view key) { return d.get(key); };

  c.port = ClashCompat::integer(get("port"));
  c.socksPort = ClashCompat::integer(get("socks-port"));
  c.mixedPort = ClashCompat::integer(get("mixed-port"));
  c.redirPort = ClashCompat::integer(get("redir-port"));
  c.tproxyPort = ClashCompat::integer(get("tproxy-port"));
  c.allowLan = ClashCompat::boolean(get("allow-lan"));
  c.bindAddress = ClashCompat::string(get("bind-address"));
  c.authentication = ClashCompat::stringList(get("authentication"));
  c.skipAuthPrefixes = ClashCompat::stringList(get("skip-auth-prefixes"));
  if (auto mode = lowerString(get("mode"))) c.mode = ClashConfig::modeFromRawValue(*mode);
  if (auto level = lowerString(get("log-level"))) c.logLevel = ClashConfig::logLevelFromRawValue(*level);
  c.ipv6 = ClashCompat::boolean(get("ipv6"));
  c.externalController = ClashCompat::string(get("external-controller"));
  c.externalControllerTLS = ClashCompat::string(get("external-controller-tls"));
  c.externalUI = ClashCompat::string(get("external-ui"));
  c.secret = ClashCompat::string(get("secret"));
  c.interfaceName = ClashCompat::string(get("interface-name"));
  c.routingMark = ClashCompat::integer(get("routing-mark"));
  c.unifiedDelay = ClashCompat::boolean(get("unified-delay"));
  c.tcpConcurrent = ClashCompat::boolean(get("tcp-concurrent"));
  c.globalClientFingerprint = ClashCompat::string(get("global-client-fingerprint"));
  c.globalUA = ClashCompat::string(get("global-ua"));
  c.keepAliveInterval = ClashCompat::integer(get("keep-alive-interval"));
  c.findProcessMode = ClashCompat::string(get("find-process-mode"));
  c.geoAutoUpdate = ClashCompat::boolean(get("geo-auto-update"));
  c.geoUpdateInterval = ClashCompat::integer(get("geo-update-interval"));

  auto& diags = c.diagnostics;
  if (c.routingMark) {
    report(diags, Severity::info, Finding::routingMarkIgnored, "routing-mark", std::nullopt);
  }
  if (c.interfaceName) {
    report(diags, Severity::info, Finding::interfaceNameNotApplied, "interface-name", std::nullopt);
  }
  if (c.unifiedDelay) {
    report(diags, Severity::info, Finding::unifiedDelayNotApplied, "unified-delay", std::nullopt);
  }
  if (c.tcpConcurrent) {
    report(diags, Severity::info, Finding::tcpConcurrentNotApplied, "tcp-concurrent", std::nullopt);
  }

  if (NodePtr hosts = get("hosts"); hosts && hosts->isMapping()) {
    std::map<std::string, ClashConfig::HostValue> out;
    for (const yaml::Pair& pair : yaml::resolvedPairs(*hosts)) {
      auto key = ClashCompat::text(pair.first);
      if (!key) continue;
      if (pair.second->isSequence()) {
        std::vector<std::string> addresses;
        for (const NodePtr& item : pair.second->items()) {
          if (auto t = ClashCompat::text(item)) addresses.emplace_back(*t);
        }
        out[std::string(*key)] = std::move(addresses);
      } else if (auto t = ClashCompat::text(pair.second)) {
        out[std::string(*key)] = std::string(*t);
      }
    }
    if (!out.empty()) c.hosts = std::move(out);
  }

  c.proxies = parseProxies(get("proxies"), diags);
  c.proxyGroups = parseProxyGroups(get("proxy-groups"), diags);
  c.proxyProviders = parseProxyProviders(get("proxy-providers"), diags);
  c.ruleProviders = parseRuleProviders(get("rule-providers"), diags);
  c.rules = parseRules(get("rules"), diags);
  if (NodePtr sub = get("sub-rules"); sub && sub->isMapping()) {
    for (const yaml::Pair& pair : yaml::resolvedPairs(*sub)) {
      auto key = ClashCompat::text(pair.first);
      if (!key) continue;
      c.subRules[std::string(*key)] = parseRules(pair.second, diags);
    }
  }
  c.dns = parseDNS(get("dns"));
  return c;
}

std::vector<ClashProxy> ClashConfigParser::parseProxies(const NodePtr& list, std::vector<ConfigDiagnostic>& diags,
                                                        std::string_view pathPrefix) {
  std::vector<ClashProxy> out;
  if (!list || !list->isSequence()) return out;
  out.reserve(list->items().size());
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < list->items().size(); ++i) {
    const NodePtr& element = list->items()[i];
    std::string path = std::string(pathPrefix) + "[" + std::to_string(i) + "]";
    auto line = lineOf(element);
    auto warn = [&](Finding kind, std::string where, std::string name = {}, std::string value = {}) {
      report(diags, Severity::warning, kind, std::move(where), line, std::move(name), std::move(value));
    };
    if (!element->isMapping()) {
      warn(Finding::proxyNotAMapping, path);
      continue;
    }
    ClashDict fields = ClashCompat::normalizedMapping(element);
    auto nameText = ClashCompat::text(fields.get("name"));
    if (!nameText || nameText->empty()) {
      warn(Finding::proxyWithoutName, path);
      continue;
    }
    std::string name(*nameText);
    auto typeText = ClashCompat::text(fields.get("type"));
    if (!typeText || typeText->empty()) {
      warn(Finding::proxyWithoutType, path, name);
      continue;
    }
    std::string type = ascii::toLower(*typeText);
    if (auto builtIn = ClashBuiltInOutbound::forProxyType(type)) {
      // A policy, not a server: it needs no address.
      if (!seen.insert(name).second) {
        warn(Finding::proxyDuplicateName, path + ".name", name);
        continue;
      }
      ClashProxy policy{std::move(name), std::move(type), {}, 0, element, std::move(fields), false};
      policy.builtIn = std::move(builtIn);
      out.push_back(std::move(policy));
      continue;
    }
    auto server = ClashCompat::singleString(fields.get("server"));
    if (!server) {
      warn(Finding::proxyWithoutServer, path, name);
      continue;
    }
    std::optional<std::int64_t> rangeStart;
    if (type == "mieru") {
      if (auto range = ClashCompat::singleString(fields.get("port-range"))) {
        if (fields.contains("port")) {
          warn(Finding::mieruPortAndRange, path, name);
          continue;
        }
        rangeStart = portRangeStart(*range);
        if (!rangeStart) {
          warn(Finding::mieruInvalidPortRange, path, name, *range);
          continue;
        }
      }
    }
    std::optional<std::int64_t> port = ClashCompat::singleInt(fields.get("port"));
    if (!port) port = rangeStart;
    if (!port || *port < 1 || *port > 65535) {
      warn(Finding::proxyInvalidPort, path, name);
      continue;
    }
    auto protocol = ClashProxyType::proxyProtocol(type, fields);
    if (!protocol) warn(Finding::proxyTypeUnsupported, path + ".type", name, type);
    if (!seen.insert(name).second) {
      warn(Finding::proxyDuplicateName, path + ".name", name);
      continue;
    }
    out.push_back({std::move(name), std::move(type), std::move(*server), *port, element, std::move(fields),
                   protocol.has_value()});
  }
  return out;
}

std::optional<std::int64_t> ClashConfigParser::portRangeStart(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    size_t dash = text.find('-');
    pieces.push_back(ClashCompat::trim(text.substr(0, dash)));
    if (dash == std::string_view::npos) break;
    text.remove_prefix(dash + 1);
  }
  if (pieces.size() != 2) return std::nullopt;
  auto first = ClashCompat::decimalInteger(pieces[0]);
  auto last = ClashCompat::decimalInteger(pieces[1]);
  if (!first || !last || *first < 1 || *first > 65535 || *last < 1 || *last > 65535 || *last < *first) return std::nullopt;
  return first;
}

std::vector<ClashProxyGroup> ClashConfigParser::parseProxyGroups(const NodePtr& list,
                                                                 std::vector<ConfigDiagnostic>& diags) {
  std::vector<ClashProxyGroup> out;
  if (!list || !list->isSequence()) return out;
  out.reserve(list->items().size());
  std::unordered_set<std::string> seen;
  for (size_t i = 0; i < list->items().size(); ++i) {
    const NodePtr& element = list->items()[i];
    std::string path = "proxy-groups[" + std::to_string(i) + "]";
    ClashDict d = ClashCompat::normalizedMapping(element);
    auto name = ClashCompat::string(d.get("name"));
    if (!name) {
      report(diags, Severity::warning, Finding::groupWithoutName, path, lineOf(element));
      continue;
    }
    if (!seen.insert(*name).second) {
      report(diags, Severity::warning, Finding::groupDuplicateName, path + ".name", lineOf(element), *name);
      continue;
    }
    std::string typeText = ClashCompat::string(d.get("type")).value_or("select");
    auto kind = ClashProxyGroup::kindFromClashName(typeText);
    if (!kind) {
      report(diags, Severity::warning, Finding::groupTypeUnsupported, path + ".type", lineOf(element), *name, typeText);
      continue;
    }
    ClashProxyGroup g;
    g.name = std::move(*name);
    g.type = *kind;
    g.proxies = listOrEmpty(d.get("proxies"));
    g.use = listOrEmpty(d.get("use"));
    g.includeAll = ClashCompat::boolean(d.get("include-all")).value_or(false);
    g.includeAllProxies = ClashCompat::boolean(d.get("include-all-proxies")).value_or(false);
    g.includeAllProviders = ClashCompat::boolean(d.get("include-all-providers")).value_or(false);
    g.filter = ClashCompat::string(d.get("filter"));
    g.excludeFilter = ClashCompat::string(d.get("exclude-filter"));
    g.excludeType = ClashCompat::string(d.get("exclude-type"));
    g.url = ClashCompat::string(d.get("url"));
    g.interval = ClashCompat::duration(d.get("interval"));
    g.timeout = ClashCompat::integer(d.get("timeout"));
    g.tolerance = ClashCompat::integer(d.get("tolerance"));
    g.lazy = ClashCompat::boolean(d.get("lazy"));
    g.maxFailedTimes = ClashCompat::integer(d.get("max-failed-times"));
    g.strategy = ClashCompat::string(d.get("strategy"));
    g.disableUDP = ClashCompat::boolean(d.get("disable-udp"));
    g.expectedStatus = ClashCompat::string(d.get("expected-status"));
    g.hidden = ClashCompat::boolean(d.get("hidden"));
    g.icon = ClashCompat::string(d.get("icon"));
    g.raw = element;
    out.push_back(std::move(g));
  }
  return out;
}

std::map<std::string, ClashProxyProvider> ClashConfigParser::parseProxyProviders(const NodePtr& node,
                                                                                 std::vector<ConfigDiagnostic>& diags) {
  std::map<std::string, ClashProxyProvider> out;
  eachNamedEntry(node, [&](const std::string& name, const NodePtr& value) {
    ClashDict d = ClashCompat::normalizedMapping(value);
    std::string typeText = ClashCompat::string(d.get("type")).value_or("http");
    auto kind = providerKindFromRawValue(ascii::toLower(typeText));
    if (!kind) {
      report(diags, Severity::warning, Finding::providerTypeUnsupported, "proxy-providers." + name + ".type",
             lineOf(value), name, typeText);
      return;
    }
    ClashProxyProvider p;
    p.name = name;
    p.type = *kind;
    p.url = ClashCompat::string(d.get("url"));
    p.path = ClashCompat::string(d.get("path"));
    p.interval = ClashCompat::duration(d.get("interval"));
    p.fetchVia = ClashCompat::string(d.get("proxy"));
    p.sizeLimit = ClashCompat::byteSize(d.get("size-limit"));
    p.headers = listsByKey(d.get("header"));
    if (NodePtr check = d.get("health-check")) p.healthCheck = readHealthCheck(check);
    if (NodePtr o = d.get("override")) p.override_ = readOverride(o);
    p.filter = ClashCompat::string(d.get("filter"));
    p.excludeFilter = ClashCompat::string(d.get("exclude-filter"));
    p.excludeType = ClashCompat::string(d.get("exclude-type"));
    if (p.type == ClashProviderKind::inline_) {
      p.payload = parseProxies(d.get("payload"), diags, "proxy-providers." + name + ".payload");
    }
    p.raw = value;
    out[name] = std::move(p);
  });
  return out;
}

ClashRuleProvider::Format ClashConfigParser::inferRuleFormat(const std::optional<std::string>& url,
                                                             const std::optional<std::string>& path) {
  std::string where = ascii::toLower(url ? *url : path ? *path : std::string());
  if (where.ends_with(".mrs")) return ClashRuleProvider::Format::mrs;
  if (where.ends_with(".srs")) return ClashRuleProvider::Format::srs;
  if (where.ends_with(".txt") || where.ends_with(".list")) return ClashRuleProvider::Format::text;
  return ClashRuleProvider::Format::yaml;
}

std::map<std::string, ClashRuleProvider> ClashConfigParser::parseRuleProviders(const NodePtr& node,
                                                                               std::vector<ConfigDiagnostic>& diags) {
  std::map<std::string, ClashRuleProvider> out;
  eachNamedEntry(node, [&](const std::string& name, const NodePtr& value) {
    ClashDict d = ClashCompat::normalizedMapping(value);
    ClashRuleProvider r;
    r.name = name;
    r.type = providerKindFromRawValue(ascii::toLower(ClashCompat::string(d.get("type")).value_or("http")))
                 .value_or(ClashProviderKind::http);
    std::string behavior = ascii::toLower(ClashCompat::string(d.get("behavior")).value_or("domain"));
    if (auto b = ClashRuleProvider::behaviorFromRawValue(behavior)) {
      r.behavior = *b;
    } else {
      r.behavior = ClashRuleProvider::Behavior::domain;
      report(diags, Severity::warning, Finding::ruleProviderBehaviorUnknown, "rule-providers." + name + ".behavior",
             lineOf(value), name, behavior);
    }
    r.url = ClashCompat::string(d.get("url"));
    r.path = ClashCompat::string(d.get("path"));
    std::optional<ClashRuleProvider::Format> format;
    if (auto f = lowerString(d.get("format"))) format = ClashRuleProvider::formatFromRawValue(*f);
    r.format = format ? *format : inferRuleFormat(r.url, r.path);
    r.interval = ClashCompat::duration(d.get("interval"));
    r.fetchVia = ClashCompat::string(d.get("proxy"));
    r.sizeLimit = ClashCompat::byteSize(d.get("size-limit"));
    r.payload = listOrEmpty(d.get("payload"));
    r.raw = value;
    out[name] = std::move(r);
  });
  return out;
}

std::vector<ClashRule> ClashConfigParser::parseRules(const NodePtr& list, std::vector<ConfigDiagnostic>& diags) {
  std::vector<ClashRule> out;
  if (!list || !list->isSequence()) return out;
  out.reserve(list->items().size());
  for (size_t i = 0; i < list->items().size(); ++i) {
    auto text = ClashCompat::text(list->items()[i]);
    if (!text) continue;
    if (auto rule = ClashRule::parse(*text, i, diags)) out.push_back(std::move(*rule));
  }
  return out;
}

std::optional<ClashDNS> ClashConfigParser::parseDNS(const NodePtr& node) {
  if (!node || !node->isMapping()) return std::nullopt;
  ClashDict d = ClashCompat::normalizedMapping(node);
  ClashDNS dns;
  dns.enable = ClashCompat::boolean(d.get("enable"));
  dns.listen = ClashCompat::string(d.get("listen"));
  dns.ipv6 = ClashCompat::boolean(d.get("ipv6"));
  dns.preferH3 = ClashCompat::boolean(d.get("prefer-h3"));
  if (auto mode = ClashCompat::string(d.get("enhanced-mode"))) dns.enhancedMode = ClashDNS::parseEnhancedMode(*mode);
  dns.fakeIPRange = ClashCompat::string(d.get("fake-ip-range"));
  dns.fakeIPFilter = listOrEmpty(d.get("fake-ip-filter"));
  dns.fakeIPFilterMode = ClashCompat::string(d.get("fake-ip-filter-mode"));
  dns.defaultNameserver = listOrEmpty(d.get("default-nameserver"));
  dns.nameserver = listOrEmpty(d.get("nameserver"));
  dns.fallback = listOrEmpty(d.get("fallback"));
  if (NodePtr filter = d.get("fallback-filter")) {
    ClashDict f = ClashCompat::normalizedMapping(filter);
    ClashDNS::FallbackFilter ff;
    ff.geoip = ClashCompat::boolean(f.get("geoip"));
    ff.geoipCode = ClashCompat::string(f.get("geoip-code"));
    ff.geosite = listOrEmpty(f.get("geosite"));
    ff.ipcidr = listOrEmpty(f.get("ipcidr"));
    ff.domain = listOrEmpty(f.get("domain"));
    dns.fallbackFilter = std::move(ff);
  }
  dns.nameserverPolicy = listsByKey(d.get("nameserver-policy"));
  dns.proxyServerNameserver = listOrEmpty(d.get("proxy-server-nameserver"));
  dns.directNameserver = listOrEmpty(d.get("direct-nameserver"));
  dns.directNameserverFollowPolicy = ClashCompat::boolean(d.get("direct-nameserver-follow-policy"));
  dns.useHosts = ClashCompat::boolean(d.get("use-hosts"));
  dns.useSystemHosts = ClashCompat::boolean(d.get("use-system-hosts"));
  dns.respectRules = ClashCompat::boolean(d.get("respect-rules"));
  dns.cacheAlgorithm = ClashCompat::string(d.get("cache-algorithm"));
  return dns;
}

}  // namespace vindle
