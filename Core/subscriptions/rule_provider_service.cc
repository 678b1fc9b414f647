#include "subscriptions/rule_provider_service.h"

#include "clash/clash_emitter.h"
#include "clash/clash_rule.h"
#include "clash/yaml_reader.h"
#include "support/files.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::subscriptions {

namespace {

}  // namespace

RoutingRule domainEntryRule(std::string_view entry, const RulePolicy& policy) {
  RoutingRule rule;
  rule.policy = policy;
  if (entry.starts_with("+.")) {
    rule.type = RuleType::domainSuffix;
    rule.value = std::string(entry.substr(2));
  } else if (entry.starts_with(".")) {
    rule.type = RuleType::domainSuffix;
    rule.value = std::string(entry.substr(1));
  } else {
    rule.type = RuleType::domain;
    rule.value = std::string(entry);
  }
  return rule;
}

std::optional<std::string> RuleProviderService::cleanLine(std::string_view line) {
  line = ascii::trim(line, ascii::kBlanks);
  if (line.empty() || line.starts_with("#") || line.starts_with("//")) return std::nullopt;
  if (line.starts_with("- ")) line.remove_prefix(2);
  if (auto comment = line.find(" #"); comment != std::string_view::npos) line = line.substr(0, comment);
  line = ascii::trim(line, "'\" ");
  if (line.empty()) return std::nullopt;
  return std::string(line);
}

std::vector<std::string> RuleProviderService::parseEntries(std::string_view text, ClashRuleProvider::Format format) {
  std::vector<std::string> out;
  if (format == ClashRuleProvider::Format::text) {
    std::size_t start = 0;
    while (start < text.size()) {
      auto lf = text.find('\n', start);
      std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!line.empty())
        if (auto cleaned = cleanLine(line)) out.push_back(std::move(*cleaned));
      if (lf == std::string_view::npos) break;
      start = lf + 1;
    }
    return out;
  }
  if (format != ClashRuleProvider::Format::yaml) return out;
  auto read = yaml::read(text);
  if (!read.root || !read.root->isMapping()) return out;
  for (const auto& [key, value] : read.root->pairs()) {
    if (!key || !key->isScalar() || key->text != "payload") continue;
    if (!value || !value->isSequence()) return out;
    for (const auto& item : value->items())
      if (item && item->isScalar()) out.push_back(item->text);
    return out;
  }
  return out;
}

std::string RuleProviderService::insertPolicy(std::string_view line, std::string_view policyName) {
  std::vector<std::string_view> parts = ascii::split(line, ',');
  std::vector<std::string_view> trailing;
  while (parts.size() > 2) {
    std::string option = ascii::toLower(ascii::trim(parts.back(), ascii::kBlanks));
    if (option != "no-resolve" && option != "src" && option != "no-track" && option != "extended-matching" &&
        option != "dscp")
      break;
    trailing.insert(trailing.begin(), parts.back());
    parts.pop_back();
  }
  std::string out;
  for (auto p : parts) out += std::string(p) + ",";
  out += policyName;
  for (auto t : trailing) out += "," + std::string(t);
  return out;
}

std::vector<RoutingRule> RuleProviderService::rules(const std::vector<std::string>& entries,
                                                    ClashRuleProvider::Behavior behavior, const RulePolicy& policy,
                                                    bool noResolve) {
  std::vector<RoutingRule> out;
  out.reserve(entries.size());
  switch (behavior) {
    case ClashRuleProvider::Behavior::domain:
      for (const auto& e : entries) out.push_back(domainEntryRule(e, policy));
      break;
    case ClashRuleProvider::Behavior::ipcidr:
      for (const auto& e : entries) {
        RoutingRule rule;
        rule.type = e.find(':') != std::string::npos ? RuleType::ipCIDR6 : RuleType::ipCIDR;
        rule.value = e;
        rule.policy = policy;
        rule.noResolve = noResolve;
        out.push_back(std::move(rule));
      }
      break;
    case ClashRuleProvider::Behavior::classical: {
      std::string name = ClashConfigEmitter::clashPolicy(policy);
      std::vector<ConfigDiagnostic> scratch;
      for (std::size_t i = 0; i < entries.size(); ++i) {
        auto parsed = ClashRule::parse(insertPolicy(entries[i], name), i, scratch);
        scratch.clear();
        if (!parsed) continue;
        RoutingRule rule = parsed->routingRule();
        // A group keeps the name the rule set gave: written out and read
        // back, a group named "Proxy" would turn into the keyword.
        if (policy.kind() == RulePolicy::Kind::custom) rule.policy = policy;
        rule.noResolve = parsed->noResolve() || noResolve;
        out.push_back(std::move(rule));
      }
      break;
    }
  }
  return out;
}

RuleProviderService::Result RuleProviderService::load(const ClashRuleProvider& provider, bool forceRefresh) const {
  Result result;
  ProviderStatus& status = result.status;
  status.name = provider.name;
  status.kind = ProviderStatus::Kind::rule;
  status.url = provider.url;
  status.subtitle = std::string(ClashRuleProvider::rawValue(provider.behavior)) + " \u00b7 " +
                    std::string(ClashRuleProvider::rawValue(provider.format));
  status.intervalSeconds = provider.interval;
  const std::string url = provider.url.value_or("");
  status.updatedAt = isFetchableURL(url) ? env_.cache.lastUpdated(status.kind, provider.name, url)
                                         : env_.cache.anyLastUpdated(status.kind, provider.name);
  if (provider.format == ClashRuleProvider::Format::mrs || provider.format == ClashRuleProvider::Format::srs) {
    std::string format(ClashRuleProvider::rawValue(provider.format));
    status.lastError = ProviderFetchError::binaryFormat(format);
    result.diagnostics.push_back({.severity = ConfigDiagnostic::Severity::warning,
                                  .kind = ConfigDiagnostic::Kind::ruleProviderBinaryFormat,
                                  .name = provider.name,
                                  .value = format,
                                  .path = "rule-providers." + provider.name});
    return result;
  }
  if (!provider.payload.empty()) {
    result.entries = provider.payload;
    status.count = static_cast<std::int64_t>(result.entries.size());
    return result;
  }
  std::optional<std::string> bytes;
  if (!provider.url && provider.path) {
    std::error_code error;
    if (auto file = localProviderPath(env_.storeDirectory, *provider.path)) bytes = readFileNoFollow(*file, error);
    if (!bytes) {
      status.lastError = ProviderFetchError::noURL(provider.name);
      return result;
    }
  } else if (!provider.url || !isFetchableURL(url)) {
    status.lastError = ProviderFetchError::noURL(provider.name);
    return result;
  } else if (!forceRefresh && status.updatedAt && !status.isStale(*env_.clock)) {
    bytes = env_.cache.load(status.kind, provider.name, url);
    if (!bytes) {
      status.lastError = ProviderFetchError::noURL(provider.name);
      return result;
    }
  } else {
    ProviderDownload download;
    if (env_.session)
      download = downloadProvider(*env_.session, url, {{"User-Agent", "clash.meta/1.19.0"}}, provider.sizeLimit,
                                  env_.timeout);
    if (download.body) {
      auto fresh = isValidUTF8(*download.body) ? parseEntries(*download.body, provider.format)
                                                : std::vector<std::string>{};
      auto cached = fresh.empty() ? env_.cache.load(status.kind, provider.name, url) : std::nullopt;
      if (cached) {
        // A download that gives nothing is a failed refresh: the last good
        // copy stays and serves.
        status.lastError = ProviderFetchError::empty(provider.name);
        bytes = std::move(cached);
      } else {
        env_.cache.save(*download.body, status.kind, provider.name, url);
        status.updatedAt = Date::now(*env_.clock);
        bytes = std::move(download.body);
      }
    } else {
      status.lastError = download.error;
      bytes = env_.cache.load(status.kind, provider.name, url);
      if (!bytes) return result;
    }
  }
  if (!isValidUTF8(*bytes)) {
    if (!status.lastError) status.lastError = ProviderFetchError::notDecodable(provider.name);
    return result;
  }
  result.entries = parseEntries(*bytes, provider.format);
  status.count = static_cast<std::int64_t>(result.entries.size());
  if (result.entries.empty() && !status.lastError) status.lastError = ProviderFetchError::empty(provider.name);
  return result;
}

}  // namespace vindle::subscriptions
