#include "rules/routing_profile.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "rules/routing_rules.h"
#include "rules/text.h"
#include "support/base64.h"
#include "support/json.h"
#include "support/url.h"

namespace vindle::rules {

namespace {

// Object keys lower-cased; of two keys differing only in case the later wins.
std::map<std::string, const Json*> foldedKeys(const Json& object) {
  std::map<std::string, const Json*> out;
  for (auto it = object.begin(); it != object.end(); ++it) out[text::asciiLower(it.key())] = &it.value();
  return out;
}

class Reader {
 public:
  explicit Reader(const Json& object) : keys_(foldedKeys(object)) {}

  const Json* find(const char* key) const {
    auto it = keys_.find(key);
    return it == keys_.end() ? nullptr : it->second;
  }

  std::optional<std::string> string(const char* key) const {
    const Json* v = find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    auto trimmed = text::trimSpace(v->get_ref<const std::string&>());
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
  }

  bool flag(const char* key, bool fallback) const {
    const Json* v = find(key);
    if (v == nullptr) return fallback;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number()) return v->get<double>() != 0;
    if (v->is_string()) {
      std::string t = text::asciiLower(text::trimSpace(v->get_ref<const std::string&>()));
      if (t == "true" || t == "1" || t == "yes") return true;
      if (t == "false" || t == "0" || t == "no") return false;
    }
    return fallback;
  }

  std::vector<std::string> list(const char* key) {
    std::vector<std::string> out;
    const Json* v = find(key);
    if (budget_ == 0 || v == nullptr || !v->is_array()) return out;
    for (const auto& element : *v) {
      if (budget_ == 0) break;
      if (!element.is_string()) continue;
      auto trimmed = text::trimSpace(element.get_ref<const std::string&>());
      if (trimmed.empty()) continue;
      out.emplace_back(trimmed);
      --budget_;
    }
    return out;
  }

  // Host entries in sorted host order, so the survivors of an oversized map
  // do not depend on how the sender ordered it.
  std::map<std::string, std::string> hosts(const char* key) {
    std::map<std::string, std::string> out;
    const Json* v = find(key);
    if (v == nullptr || !v->is_object()) return out;
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto it = v->begin(); it != v->end(); ++it)
      if (it.value().is_string() && !it.value().get_ref<const std::string&>().empty())
        entries.emplace_back(it.key(), it.value().get<std::string>());
    std::sort(entries.begin(), entries.end());
    for (auto& [host, address] : entries) {
      if (budget_ == 0) break;
      if (out.count(host)) continue;
      out.emplace(std::move(host), std::move(address));
      --budget_;
    }
    return out;
  }

 private:
  std::map<std::string, const Json*> keys_;
  std::size_t budget_ = RoutingProfile::kTotalEntries;
};

constexpr std::string_view kPrefixes[] = {"geosite", "geoip", "domain", "full", "regexp", "regex", "keyword", "ext"};

std::pair<std::optional<std::string>, std::string> splitPrefix(const std::string& entry) {
  auto colon = entry.find(':');
  if (colon != std::string::npos) {
    std::string prefix = text::asciiLower(std::string_view(entry).substr(0, colon));
    for (auto known : kPrefixes)
      if (prefix == known) return {prefix, entry.substr(colon + 1)};
  }
  return {std::nullopt, entry};
}

const std::vector<std::string_view>& linkSchemes() {
  static const std::vector<std::string_view> schemes = {"happ", "vindle", "vindleproxy", "vazededazevo"};
  return schemes;
}

}  // namespace

std::optional<RoutingRule> routingSiteRule(const std::string& entry, const RulePolicy& policy) {
  auto [prefix, value] = splitPrefix(entry);
  if (value.empty()) return std::nullopt;
  if (!prefix) return makeRoutingRule(RuleType::domainKeyword, entry, policy, false);
  if (*prefix == "geosite") return makeRoutingRule(RuleType::geosite, value, policy, false);
  if (*prefix == "domain") return makeRoutingRule(RuleType::domainSuffix, value, policy, false);
  if (*prefix == "full") return makeRoutingRule(RuleType::domain, value, policy, false);
  if (*prefix == "regexp" || *prefix == "regex") return makeRoutingRule(RuleType::domainRegex, value, policy, false);
  if (*prefix == "keyword") return makeRoutingRule(RuleType::domainKeyword, value, policy, false);
  if (*prefix == "ext") return std::nullopt;
  return makeRoutingRule(RuleType::domainKeyword, entry, policy, false);  // "geoip:" names no site
}

std::optional<RoutingRule> routingAddressRule(const std::string& entry, const RulePolicy& policy) {
  auto [prefix, value] = splitPrefix(entry);
  if (prefix == "geoip") {
    if (value.empty()) return std::nullopt;
    return makeRoutingRule(RuleType::geoip, value, policy, true);
  }
  if (prefix == "ext") return std::nullopt;
  if (value.empty()) return std::nullopt;
  bool v6 = value.find(':') != std::string::npos;
  if (value.find('/') == std::string::npos) value += v6 ? "/128" : "/32";
  return makeRoutingRule(v6 ? RuleType::ipCIDR6 : RuleType::ipCIDR, value, policy, true);
}

std::optional<RoutingProfile> RoutingProfile::decode(std::string_view json) {
  auto parsed = parseJSON(std::string(json));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  Reader r(*parsed);
  RoutingProfile p;
  if (auto name = r.string("name")) p.name = std::string(text::prefixOfCodePoints(*name, kNameLength));
  p.dnsHosts = r.hosts("dnshosts");  // first to take from the entry budget
  p.globalProxy = r.flag("globalproxy", true);
  p.fakeDNS = r.flag("fakedns", false);
  using Text = std::optional<std::string> RoutingProfile::*;
  for (auto [key, field] : std::initializer_list<std::pair<const char*, Text>>{
           {"remotednsip", &RoutingProfile::remoteDNSIP}, {"remotednsdomain", &RoutingProfile::remoteDNSDomain},
           {"domesticdnsip", &RoutingProfile::domesticDNSIP}, {"domesticdnsdomain", &RoutingProfile::domesticDNSDomain},
           {"geoipurl", &RoutingProfile::geoipURL}, {"geositeurl", &RoutingProfile::geositeURL},
           {"domainstrategy", &RoutingProfile::domainStrategy}})
    p.*field = r.string(key);
  // The lists take what the hosts left of the budget, in this order.
  using List = std::vector<std::string> RoutingProfile::*;
  for (auto [key, field] : std::initializer_list<std::pair<const char*, List>>{
           {"directsites", &RoutingProfile::directSites}, {"directip", &RoutingProfile::directIP},
           {"proxysites", &RoutingProfile::proxySites}, {"proxyip", &RoutingProfile::proxyIP},
           {"blocksites", &RoutingProfile::blockSites}, {"blockip", &RoutingProfile::blockIP}})
    p.*field = r.list(key);
  return p;
}

std::vector<RoutingRule> RoutingProfile::routingRules() const {
  std::vector<RoutingRule> out;
  auto sites = [&](const std::vector<std::string>& list, RulePolicy policy) {
    for (const auto& entry : list)
      if (auto rule = routingSiteRule(entry, policy)) out.push_back(std::move(*rule));
  };
  auto addresses = [&](const std::vector<std::string>& list, RulePolicy policy) {
    for (const auto& entry : list)
      if (auto rule = routingAddressRule(entry, policy)) out.push_back(std::move(*rule));
  };
  sites(blockSites, RulePolicy::Kind::reject);
  addresses(blockIP, RulePolicy::Kind::reject);
  sites(directSites, RulePolicy::Kind::direct);
  addresses(directIP, RulePolicy::Kind::direct);
  sites(proxySites, RulePolicy::Kind::proxy);
  addresses(proxyIP, RulePolicy::Kind::proxy);
  return out;
}

std::string RoutingProfile::identity() const {
  if (name) {
    auto trimmed = text::trimSpace(*name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return "Imported Routing";
}

std::optional<RoutingProfileLink> RoutingProfileLink::parse(std::string_view raw) {
  std::string_view link = text::trimSpace(raw);
  auto separator = link.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  std::string scheme = text::asciiLower(link.substr(0, separator));
  const auto& schemes = linkSchemes();
  if (std::find(schemes.begin(), schemes.end(), scheme) == schemes.end()) return std::nullopt;
  return parsePath(link.substr(separator + 3));
}

std::optional<RoutingProfileLink> RoutingProfileLink::scan(std::string_view body) {
  std::optional<RoutingProfileLink> last;
  for (auto line : text::splitLines(body)) {
    if (line.empty()) continue;
    if (auto link = parse(line)) last = std::move(link);
  }
  return last;
}

std::optional<RoutingProfileLink> RoutingProfileLink::parsePath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (parts.size() < 2) {
    auto slash = path.find('/', start);
    if (slash == std::string_view::npos) break;
    parts.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  parts.push_back(path.substr(start));
  if (text::asciiLower(parts[0]) != "routing" || parts.size() < 2) return std::nullopt;
  std::string action = text::asciiLower(parts[1].substr(0, parts[1].find('?')));
  if (action == "off") return RoutingProfileLink{Kind::disable, std::nullopt};
  if ((action != "add" && action != "onadd") || parts.size() != 3) return std::nullopt;
  auto profile = decodePayload(parts[2]);
  if (!profile) return std::nullopt;
  return RoutingProfileLink{action == "add" ? Kind::add : Kind::addAndActivate, std::move(profile)};
}

std::optional<RoutingProfile> RoutingProfileLink::decodePayload(std::string_view payload) {
  std::string_view head = payload.substr(0, payload.find_first_of("?#"));
  std::string decoded = percentDecode(head).value_or(std::string(head));
  std::replace(decoded.begin(), decoded.end(), '-', '+');
  std::replace(decoded.begin(), decoded.end(), '_', '/');
  std::string trimmed(text::trimSpace(decoded));
  if (std::size_t rest = text::codePointCount(trimmed) % 4; rest != 0) trimmed.append(4 - rest, '=');
  auto bytes = base64Decode(trimmed, {.requirePadding = false, .ignoreWhitespace = true, .ignoreUnknown = true});
  if (!bytes) return std::nullopt;
  return RoutingProfile::decode(*bytes);
}

}  // namespace vindle::rules
