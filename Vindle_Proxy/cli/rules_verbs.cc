// vindleproxy rules parse | update

#include <cstdlib>
#include <ostream>

#include "cli/verbs.h"
#include "enginehost/stored_state.h"
#include "model/routing_rule.h"
#include "net/subscription_networking.h"
#include "rules/rule_list_format.h"
#include "rules/rule_set_resolver.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "support/json.h"

namespace vindle::cli {
namespace {

using enginehost::RouteRule;

int rulesParse(Invocation& inv) {
  auto text = readDocument(inv, inv.positional[0], "rules parse");
  if (!text) return kExitFailure;
  RouteRule::Action action = RouteRule::Action::proxy;
  if (auto name = inv.option("action")) {
    auto parsed = enginehost::actionFromRawValue(*name);
    if (!parsed) {
      inv.err << "vindleproxy rules parse: --action is one of proxy, direct, reject, rejectDrop, rejectNoDrop, "
                 "rejectTinyGif\n";
      return kExitUsage;
    }
    action = *parsed;
  }
  Json out = Json::object();
  Json rules = Json::array();
  if (inv.flag("domain-set")) {
    for (const auto& rule : rules::parseDomainSet(*text, action)) rules.push_back(rule.toJSON());
    out["rules"] = std::move(rules);
  } else {
    auto result = rules::parseRuleList(*text, action);
    for (const auto& rule : result.rules) rules.push_back(rule.toJSON());
    out["rules"] = std::move(rules);
    out["skippedProcessName"] = result.skippedProcessName;
    out["skippedUnsupported"] = result.skippedUnsupported;
    auto summary = result.warningSummary();
    out["warningSummary"] = summary ? Json(*summary) : Json(nullptr);
  }
  inv.out << writeJSON(out, JSONStyle{.pretty = true}) << "\n";
  return kExitOk;
}

// The remote lists the active configuration entry names.
void activeListAddresses(std::vector<std::string>& ruleSets, std::vector<std::string>& domainSets) {
  auto& configs = storage::ConfigRepository::shared();
  auto entry = enginehost::activeEntry(configs.activeConfigID(), configs.entries());
  if (!entry) return;
  for (const auto& rule : entry->configuration.rules) {
    if (!rule.value || rule.value->empty()) continue;
    if (rule.type == RuleType::ruleSet) ruleSets.push_back(*rule.value);
    if (rule.type == RuleType::domainSet && rules::RuleSetResolver::isRemoteListURL(*rule.value))
      domainSets.push_back(*rule.value);
  }
}

int rulesUpdate(Invocation& inv) {
  auto& store = storage::AppGroupStore::shared();
  net::HttpNetworkingOptions options = rules::listNetworkingOptions(store);
  // Tests trust their own certificate authority.
  if (const char* ca = std::getenv("VINDLE_RULES_TEST_CA_FILE"); ca != nullptr && *ca != '\0') options.caFile = ca;
  net::HttpSubscriptionNetworking session(options);
  rules::RuleSetResolver resolver(session, store);

  std::vector<std::string> ruleSetURLs, domainSetURLs;
  activeListAddresses(ruleSetURLs, domainSetURLs);
  Json report = Json::array();
  bool anyFailed = false;
  auto add = [&](std::string_view kind, const std::string& name, rules::ListUpdateOutcome outcome,
                 std::int64_t count, const std::string& error) {
    anyFailed = anyFailed || outcome == rules::ListUpdateOutcome::failed;
    Json item = {{"kind", kind}, {"name", name}, {"outcome", rules::outcomeName(outcome)}, {"rules", count}};
    if (!error.empty()) item["error"] = error;
    report.push_back(item);
    if (inv.json()) return;
    inv.out << rules::outcomeName(outcome) << "  " << kind << " " << name;
    if (outcome == rules::ListUpdateOutcome::failed)
      inv.out << ": " << error;
    else
      inv.out << ": " << count << (count == 1 ? " rule" : " rules");
    inv.out << "\n";
  };
  for (const auto& u : resolver.updateRuleSets(ruleSetURLs))
    add("RULE-SET", net::redactedURL(u.url), u.outcome, u.ruleCount, u.error);
  for (const auto& u : resolver.updateDomainSets(domainSetURLs))
    add("DOMAIN-SET", net::redactedURL(u.url), u.outcome, u.ruleCount, u.error);
  auto regional = resolver.updateAll();
  for (const auto& s : regional.services) add("regional", s.name, s.outcome, s.ruleCount, s.error);
  if (inv.json()) {
    inv.out << writeJSON(report, JSONStyle{.pretty = true}) << "\n";
  } else if (!regional.ran) {
    inv.out << "regional rules are off\n";
  } else {
    inv.out << "regional: " << regional.rules.size() << " rules cached\n";
  }
  return anyFailed ? kExitFailure : kExitOk;
}

}  // namespace

void addRulesVerbs(CommandLine& commandLine) {
  commandLine.add({"rules parse", "FILE|-",
                   "read a rule list and print its engine rules, the skipped counts and the warning",
                   {{"domain-set", false, "read it as a domain set (one domain per line)"},
                    {"action", true, "action of every rule (default proxy)"}},
                   1, 1, rulesParse});
  commandLine.add({"rules update", "",
                   "download the RULE-SET and DOMAIN-SET lists of the active configuration and the enabled "
                   "regional services into the cache the tunnel reads (exit 1 when one failed)",
                   {{"json", false, "print JSON"}}, 0, 0, rulesUpdate});
}

}  // namespace vindle::cli
