#include "rules/rule_set_resolver.h"

#include <array>
#include <set>

#include "enginehost/engine_environment.h"
#include "enginehost/rule_cache.h"
#include "net/subscription_networking.h"
#include "rules/rule_list_format.h"
#include "storage/settings_store.h"
#include "support/named_value.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::rules {

namespace {

constexpr std::string_view kUserAgent = "VindleProxy/1.0";

std::vector<enginehost::CachedRuleRecord> recordsOf(const std::vector<RouteRule>& rules) {
  std::vector<enginehost::CachedRuleRecord> records;
  records.reserve(rules.size());
  for (const auto& rule : rules)
    records.push_back({std::string(enginehost::rawValue(rule.matchType)), rule.value, std::nullopt});
  return records;
}

std::vector<std::string> distinct(const std::vector<std::string>& urls) {
  std::set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& url : urls)
    if (seen.insert(url).second) out.push_back(url);
  return out;
}

}  // namespace

std::string_view outcomeName(ListUpdateOutcome outcome) {
  static constexpr std::array<std::string_view, 3> kNames = {"updated", "unchanged", "failed"};
  return nameAt(kNames, outcome, "failed");
}

RuleSetResolver::RuleSetResolver(net::SubscriptionNetworking& session, storage::AppGroupStore& store,
                                 const Clock& clock, Log log)
    : session_(session), store_(store), clock_(clock), log_(std::move(log)) {}

bool RuleSetResolver::isRemoteListURL(std::string_view text) {
  return ascii::startsWithIgnoringCase(text, "https://") || ascii::startsWithIgnoringCase(text, "http://");
}

void RuleSetResolver::log(SystemLogLevel level, const std::string& message) const {
  if (log_) {
    log_(level, message);
    return;
  }
  systemLog("com.tassowe.vindleproxy.core", "RuleSetResolver", level, message);
}

RuleSetResolver::Fetched RuleSetResolver::fetchListText(const std::string& url,
                                                        std::optional<std::string_view> label) {
  Fetched out;
  net::FetchRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kUserAgent)}};
  request.timeout = std::chrono::seconds(60);
  request.maxBodyBytes = net::kDefaultDocumentCap;
  request.revalidate = true;
  net::FetchResult result = session_.data(request);
  if (result.error) {
    out.error = ListUpdateError{ListUpdateError::Kind::transport, result.error->stored()};
    if (label && result.error->code != net::FetchErrorCode::invalidURL)
      log(SystemLogLevel::error,
          std::string(*label) + " fetch failed " + net::redactedURL(url) + ": " + result.error->logLine());
    return out;
  }
  const net::FetchResponse& response = *result.response;
  if (response.status == 304) {
    out.notModified = true;
    if (response.cachedBody && !response.cachedBody->empty()) out.text = *response.cachedBody;
    return out;
  }
  if (response.status < 200 || response.status > 299) {
    out.error = ListUpdateError{ListUpdateError::Kind::httpStatus, {}, response.status};
    return out;
  }
  if (response.body.empty() || !isValidUTF8(response.body)) {
    out.error = ListUpdateError{
        response.body.empty() ? ListUpdateError::Kind::emptyResponse : ListUpdateError::Kind::notUTF8, {}};
    return out;
  }
  out.text = response.body;
  return out;
}

ListUpdate RuleSetResolver::updateList(const std::string& url, bool domainSet) {
  ListUpdate update{url, ListUpdateOutcome::failed, 0, {}};
  const std::string_view label = domainSet ? "DOMAIN-SET" : "RULE-SET";
  const std::string key = domainSet ? enginehost::domainSetCacheKey(url) : enginehost::ruleSetCacheKey(url);
  Fetched fetched = fetchListText(url, label);
  if (fetched.notModified) {
    if (auto cached = enginehost::loadRuleRecords(store_, key)) {
      update.outcome = ListUpdateOutcome::unchanged;
      update.ruleCount = static_cast<std::int64_t>(cached->size());
      return update;
    }
    if (!fetched.text) {  // a 304 with nothing kept on either side
      update.error = ListUpdateError{ListUpdateError::Kind::notModifiedNoCopy, {}};
      return update;
    }
  }
  if (!fetched.text) {
    update.error = fetched.error;
    return update;
  }
  std::vector<RouteRule> rules = domainSet ? parseDomainSet(*fetched.text, RouteRule::Action::proxy)
                                           : parseRuleList(*fetched.text, RouteRule::Action::proxy).rules;
  if (!enginehost::saveRuleRecords(store_, key, recordsOf(rules))) {
    update.error = ListUpdateError{ListUpdateError::Kind::cacheNotWritten, {}};
    return update;
  }
  update.outcome = ListUpdateOutcome::updated;
  update.ruleCount = static_cast<std::int64_t>(rules.size());
  log(SystemLogLevel::info, std::string(label) + " " + net::redactedURL(url) + " \u2192 " +
                                std::to_string(rules.size()) + " rules cached");
  return update;
}

ListUpdate RuleSetResolver::updateRuleSet(const std::string& url) { return updateList(url, false); }
ListUpdate RuleSetResolver::updateDomainSet(const std::string& url) { return updateList(url, true); }

std::vector<ListUpdate> RuleSetResolver::updateRuleSets(const std::vector<std::string>& urls) {
  std::vector<ListUpdate> out;
  for (const auto& url : distinct(urls)) out.push_back(updateRuleSet(url));
  return out;
}

std::vector<ListUpdate> RuleSetResolver::updateDomainSets(const std::vector<std::string>& urls) {
  std::vector<ListUpdate> out;
  for (const auto& url : distinct(urls)) out.push_back(updateDomainSet(url));
  return out;
}

std::optional<std::vector<RouteRule>> RuleSetResolver::cachedRuleSet(const std::string& url, RouteRule::Action action,
                                                                     const std::optional<std::string>& tag) const {
  auto records = enginehost::loadRuleRecords(store_, enginehost::ruleSetCacheKey(url));
  if (!records) return std::nullopt;
  return enginehost::expandCachedRuleList(*records, action, tag);
}

std::optional<std::vector<RouteRule>> RuleSetResolver::cachedDomainSet(const std::string& url,
                                                                       RouteRule::Action action,
                                                                       const std::optional<std::string>& tag) const {
  auto records = enginehost::loadRuleRecords(store_, enginehost::domainSetCacheKey(url));
  if (!records) return std::nullopt;
  return enginehost::expandCachedRuleList(*records, action, tag);
}

net::HttpNetworkingOptions listNetworkingOptions(const storage::AppGroupStore& store) {
  net::HttpNetworkingOptions options;
  if (auto directory = store.storeDirectory()) options.cacheDirectory = *directory / "http-cache";
  return options;
}

}  // namespace vindle::rules
