// The regional services of RuleSetResolver: a built-in catalogue of services
// whose public rule lists are downloaded for the enabled ones and cached as
// one union that the engine configuration places before FINAL.

#include <set>

#include "enginehost/engine_environment.h"
#include "enginehost/rule_cache.h"
#include "net/subscription_networking.h"
#include "rules/rule_list_format.h"
#include "rules/rule_set_resolver.h"
#include "rules/text.h"
#include "storage/settings_store.h"
#include "support/date.h"

namespace vindle::rules {

namespace {

// One folder of classical lists, one file per service.
constexpr std::string_view kRegionalListBase = "https://raw.githubusercontent.com/Repcz/Tool/X/Surge/Rules/";

RegionalService catalogued(std::string id, std::string name, std::string icon, std::string_view file, bool enabled) {
  return {std::move(id), std::move(name), std::move(icon), std::string(kRegionalListBase) + std::string(file), enabled,
          "Proxy"};
}

// The log's reason for a service's list not read (the log keeps its own words).
std::string regionalLogReason(const std::string& name, const ListUpdateError& error) {
  switch (error.kind) {
    case ListUpdateError::Kind::transport:
      if (auto failed = net::FetchError::fromStored(error.detail)) return failed->logLine();
      return error.detail;
    case ListUpdateError::Kind::httpStatus: return "Failed to fetch rules for " + name + ".";
    default: return "Empty response for " + name + ".";
  }
}

}  // namespace

const std::vector<RegionalService>& RuleSetResolver::defaultServices() {
  static const std::vector<RegionalService> services = {
      catalogued("openai", "OpenAI", "brain", "OpenAI.list", true),
      catalogued("telegram", "Telegram", "paperplane", "Telegram.list", true),
      catalogued("twitter", "Twitter / X", "at", "Twitter.list", true),
      catalogued("youtube", "YouTube", "play.rectangle", "Youtube.list", true),
      catalogued("instagram", "Instagram", "camera", "Instagram.list", true),
      catalogued("whatsapp", "WhatsApp", "message", "Whatsapp.list", true),
      catalogued("discord", "Discord", "bubble.left.and.bubble.right", "Discord.list", true),
      catalogued("gemini", "Gemini", "sparkle", "Gemini.list", false),
      catalogued("grok", "Grok", "bolt", "Grok.list", false),
      catalogued("copilot", "Copilot", "chevron.left.forwardslash.chevron.right", "Copilot.list", false),
  };
  return services;
}

std::vector<RegionalService> RuleSetResolver::activeServices() const {
  auto enabledIDs = store_.regionalServices();
  std::set<std::string> enabled(enabledIDs.begin(), enabledIDs.end());
  auto policies = store_.regionalPolicies();
  std::vector<RegionalService> out = defaultServices();
  for (auto& service : out) {
    service.enabled = enabled.count(service.id) != 0;
    if (auto policy = policies.find(service.id); policy != policies.end()) service.policy = policy->second;
  }
  return out;
}

std::optional<std::string> RuleSetResolver::urlForService(const RegionalService& service) const {
  auto urls = store_.regionalURLs();
  auto replacement = urls.find(service.id);
  const std::string& url = replacement != urls.end() ? replacement->second : service.defaultURL;
  if (!net::originOf(url)) return std::nullopt;
  return url;
}

RouteRule::Action RuleSetResolver::actionForPolicy(std::string_view policy) {
  std::string lower = text::asciiLower(policy);
  if (lower == "direct") return RouteRule::Action::direct;
  if (lower == "reject") return RouteRule::Action::reject;
  return RouteRule::Action::proxy;
}

RegionalUpdate RuleSetResolver::updateAll() {
  RegionalUpdate update;
  if (!store_.regionalRulesEnabled()) return update;
  update.ran = true;
  std::vector<enginehost::CachedRuleRecord> union_;
  for (const auto& service : activeServices()) {
    if (!service.enabled) continue;
    auto url = urlForService(service);
    if (!url) continue;
    const RouteRule::Action action = actionForPolicy(service.policy);
    const std::string serviceKey = enginehost::regionalServiceCacheKey(service.id);
    RegionalServiceUpdate outcome{service.id, service.name, ListUpdateOutcome::failed, 0, {}};

    // The service's own last good list (matches without actions): the policy
    // may have changed since, so actions are applied when the union is built.
    std::optional<std::vector<enginehost::CachedRuleRecord>> own;
    Fetched fetched = fetchListText(*url, std::nullopt);
    if (fetched.notModified) own = enginehost::loadRuleRecords(store_, serviceKey);
    if (own) {
      outcome.outcome = ListUpdateOutcome::unchanged;
    } else if (fetched.text) {
      std::vector<enginehost::CachedRuleRecord> records;
      for (const auto& rule : parseRuleList(*fetched.text, action).rules)
        records.push_back({std::string(enginehost::rawValue(rule.matchType)), rule.value, std::nullopt});
      if (enginehost::saveRuleRecords(store_, serviceKey, records)) {
        own = std::move(records);
        outcome.outcome = ListUpdateOutcome::updated;
      } else {
        // Not kept: the union takes what the last good download stored.
        outcome.error = ListUpdateError{ListUpdateError::Kind::cacheNotWritten, {}, 0};
        log(SystemLogLevel::error,
            "Regional: the rules of " + service.name + " could not be stored; its last good list stays");
        own = enginehost::loadRuleRecords(store_, serviceKey);
      }
    } else {
      outcome.error = fetched.error;
      log(SystemLogLevel::error, "Regional: failed to fetch " + service.name + ": " + regionalLogReason(service.name, *fetched.error));
      own = enginehost::loadRuleRecords(store_, serviceKey);  // keep what the last good download gave
    }
    if (own) {
      for (const auto& record : *own) {
        enginehost::CachedRuleRecord withAction = record;
        withAction.action = std::string(enginehost::rawValue(action));
        union_.push_back(std::move(withAction));
      }
      outcome.ruleCount = static_cast<std::int64_t>(own->size());
    }
    if (outcome.outcome != ListUpdateOutcome::failed)
      log(SystemLogLevel::info, "Regional: " + service.name + " \u2192 " + std::to_string(outcome.ruleCount) +
                                    " rules (" + service.policy + ")");
    update.services.push_back(std::move(outcome));
  }
  // The stamps follow the union: a union not stored leaves them as they were.
  update.stored = enginehost::saveRuleRecords(store_, enginehost::kRegionalCacheKey, union_) &&
                  store_.setRegionalRuleCount(static_cast<std::int64_t>(union_.size())) &&
                  store_.setRegionalLastUpdated(Date::now(clock_));
  if (!update.stored)
    log(SystemLogLevel::error, "Regional: the updated rules could not be stored; the next tunnel start uses the "
                               "earlier ones");
  update.rules = enginehost::regionalRulesFromRecords(union_);
  return update;
}

std::optional<std::vector<RouteRule>> RuleSetResolver::loadCachedRules() const {
  if (!store_.regionalRulesEnabled()) return std::nullopt;
  auto records = enginehost::loadRuleRecords(store_, enginehost::kRegionalCacheKey);
  if (!records) return std::nullopt;
  return enginehost::regionalRulesFromRecords(*records);
}

}  // namespace vindle::rules
