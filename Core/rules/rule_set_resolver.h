#pragma once

// Remote rule lists named by RULE-SET and DOMAIN-SET rules, and the lists of
// the regional services: downloaded ahead of a tunnel start by the program
// (never by the helper), converted with the rule-list reader and cached in
// the shared store (rule_cache.h). The helper only expands the caches.
//
// Downloads go through the one SubscriptionNetworking session with its
// response cache: an unchanged list costs a conditional request and a 304,
// and keeps its cached rules. Any failure (bad address, transport error,
// refused redirect, status outside 2xx, a body over 32 MiB, an empty or
// non-UTF-8 body) keeps the previous cache of that list. Logged addresses
// keep scheme, host and path only.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "rules/list_update_error.h"
#include "support/clock.h"
#include "support/system_log.h"

#include "net/subscription_networking.h"
namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::rules {

using enginehost::RouteRule;

enum class ListUpdateOutcome { updated, unchanged, failed };
std::string_view outcomeName(ListUpdateOutcome outcome);  // "updated", "unchanged", "failed"

struct ListUpdate {
  std::string url;
  ListUpdateOutcome outcome = ListUpdateOutcome::failed;
  std::int64_t ruleCount = 0;             // rules now cached (updated and unchanged)
  std::optional<ListUpdateError> error;  // why it failed
};

struct RegionalService {
  std::string id;
  std::string name;
  std::string icon;
  std::string defaultURL;
  bool enabled = false;
  std::string policy = "Proxy";

  friend bool operator==(const RegionalService&, const RegionalService&) = default;
};

struct RegionalServiceUpdate {
  std::string id;
  std::string name;
  ListUpdateOutcome outcome = ListUpdateOutcome::failed;
  std::int64_t ruleCount = 0;  // its rules in the new union (kept ones too)
  std::optional<ListUpdateError> error;
};

struct RegionalUpdate {
  bool ran = false;  // false: regional rules are switched off and nothing was written
  std::vector<RouteRule> rules;
  std::vector<RegionalServiceUpdate> services;
  // false: the new union or its stamps could not be stored (an error is
  // logged). The stamps never run ahead of the union: the rule count is
  // written after the union, the time of the update last.
  bool stored = true;
};

class RuleSetResolver {
 public:
  using Log = std::function<void(SystemLogLevel, const std::string&)>;

  // `log` defaults to the system log (category "RuleSetResolver").
  RuleSetResolver(net::SubscriptionNetworking& session, storage::AppGroupStore& store,
                  const Clock& clock = systemClock(), Log log = {});

  static bool isRemoteListURL(std::string_view text);

  // -- lists named by rules ------------------------------------------------
  ListUpdate updateRuleSet(const std::string& url);
  ListUpdate updateDomainSet(const std::string& url);
  // Each distinct address once, one after another, in first-seen order.
  std::vector<ListUpdate> updateRuleSets(const std::vector<std::string>& urls);
  std::vector<ListUpdate> updateDomainSets(const std::vector<std::string>& urls);

  // nullopt when nothing is cached for the address.
  std::optional<std::vector<RouteRule>> cachedRuleSet(const std::string& url, RouteRule::Action action,
                                                      const std::optional<std::string>& tag) const;
  std::optional<std::vector<RouteRule>> cachedDomainSet(const std::string& url, RouteRule::Action action,
                                                        const std::optional<std::string>& tag) const;

  // -- regional services (regional_services.cc) ------------------------------
  static const std::vector<RegionalService>& defaultServices();
  // The catalogue with the stored choices applied.
  std::vector<RegionalService> activeServices() const;
  // The stored replacement address or the catalogue's; nullopt when the
  // replacement is no usable address.
  std::optional<std::string> urlForService(const RegionalService& service) const;
  static RouteRule::Action actionForPolicy(std::string_view policy);
  // Downloads every enabled service's list and rewrites the union. A service
  // whose download fails keeps the rules of its last good download.
  RegionalUpdate updateAll();
  // nullopt while switched off or when nothing is cached.
  std::optional<std::vector<RouteRule>> loadCachedRules() const;

 private:
  struct Fetched {
    std::optional<std::string> text;  // nullopt with a 304 and no cached body
    bool notModified = false;
    std::optional<ListUpdateError> error;  // set when the fetch failed
  };
  // `label` names the list in the log line of a transport failure; without
  // one the caller logs the failure itself.
  Fetched fetchListText(const std::string& url, std::optional<std::string_view> label);
  ListUpdate updateList(const std::string& url, bool domainSet);
  void log(SystemLogLevel level, const std::string& message) const;

  net::SubscriptionNetworking& session_;
  storage::AppGroupStore& store_;
  const Clock& clock_;
  Log log_;
};

// The program's session options for list downloads: the response cache in
// the store directory ("http-cache"), so unchanged lists cost a 304.
net::HttpNetworkingOptions listNetworkingOptions(const storage::AppGroupStore& store);

}  // namespace vindle::rules
