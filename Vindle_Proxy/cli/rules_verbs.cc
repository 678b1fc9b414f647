// vindleproxy rules parse | update

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <string>

#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/verbs.h"
#include "enginehost/stored_state.h"
#include "model/routing_rule.h"
#include "net/subscription_networking.h"
#include "rules/routing_profile.h"
#include "rules/rule_bundles.h"
#include "rules/rule_catalogue.h"
#include "rules/suggestions.h"
#include "rules/routing_profile_store.h"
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
void activeListAddresses(storage::ConfigRepository& configs, std::vector<std::string>& ruleSets,
                         std::vector<std::string>& domainSets) {
  auto entry = enginehost::activeEntry(configs.activeConfigID(), configs.entries());
  if (!entry) return;
  for (const auto& rule : entry->configuration.rules) {
    if (!rule.value || rule.value->empty()) continue;
    if (rule.type == RuleType::ruleSet) ruleSets.push_back(*rule.value);
    if (rule.type == RuleType::domainSet && rules::RuleSetResolver::isRemoteListURL(*rule.value))
      domainSets.push_back(*rule.value);
  }
}

std::vector<std::string> distinctAddresses(const std::vector<std::string>& urls) {
  std::vector<std::string> out;
  for (const auto& url : urls) {
    if (std::find(out.begin(), out.end(), url) == out.end()) out.push_back(url);
  }
  return out;
}

int rulesUpdate(Invocation& inv) {
  auto& store = inv.services.settings();
  net::HttpNetworkingOptions options = rules::listNetworkingOptions(store);
  // Tests trust their own certificate authority.
  if (const char* ca = std::getenv("VINDLE_RULES_TEST_CA_FILE"); ca != nullptr && *ca != '\0') options.caFile = ca;
  net::HttpSubscriptionNetworking session(options);
  rules::RuleSetResolver resolver(session, store);

  std::vector<std::string> ruleSetURLs, domainSetURLs;
  activeListAddresses(inv.services.configs(), ruleSetURLs, domainSetURLs);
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
  // Each distinct address once, in first-seen order, as the resolver's own
  // list updates take them; on a terminal a count of the lists done so far
  // (the regional services are the last step) above each result line.
  ruleSetURLs = distinctAddresses(ruleSetURLs);
  domainSetURLs = distinctAddresses(domainSetURLs);
  Progress shown(inv);
  const std::size_t steps = ruleSetURLs.size() + domainSetURLs.size() + 1;
  std::size_t done = 0;
  auto update = [&](std::string_view kind, const std::string& url, rules::ListUpdate (rules::RuleSetResolver::*one)(
                                                                       const std::string&)) {
    shown.count("Updating rule lists", done++, steps);
    auto u = (resolver.*one)(url);
    shown.finish();
    add(kind, net::redactedURLWithPath(u.url), u.outcome, u.ruleCount, u.error ? message(*u.error) : "");
  };
  for (const auto& url : ruleSetURLs) update("RULE-SET", url, &rules::RuleSetResolver::updateRuleSet);
  for (const auto& url : domainSetURLs) update("DOMAIN-SET", url, &rules::RuleSetResolver::updateDomainSet);
  shown.count("Updating rule lists", done, steps);
  auto regional = resolver.updateAll();
  shown.finish();
  for (const auto& s : regional.services) add("regional", s.name, s.outcome, s.ruleCount, s.error ? regionalMessage(s.name, *s.error) : "");
  if (inv.json()) {
    inv.out << writeJSON(report, JSONStyle{.pretty = true}) << "\n";
  } else if (!regional.ran) {
    inv.out << "regional rules are off\n";
  } else {
    inv.out << "regional: " << regional.rules.size() << " rules cached\n";
  }
  if (!regional.stored) {
    inv.err << "vindleproxy rules update: the regional rules could not be written to the shared directory; the "
               "earlier ones stay in use\n";
    return kExitFailure;
  }
  return anyFailed ? kExitFailure : kExitOk;
}

rules::RoutingProfileStore profileStore(const Invocation& inv) {
  return rules::RoutingProfileStore(inv.services.settings(), inv.services.configs());
}

int printOutcome(Invocation& inv, std::string_view verb, const rules::RoutingProfileOutcome& outcome) {
  using Kind = rules::RoutingProfileOutcome::Kind;
  switch (outcome.kind) {
    case Kind::added:
    case Kind::updated:
      inv.out << (outcome.kind == Kind::added ? "added" : "updated") << " \"" << outcome.name << "\" ("
              << outcome.ruleCount << (outcome.ruleCount == 1 ? " rule" : " rules")
              << (outcome.active ? ", active)" : ", not active)") << "\n";
      break;
    case Kind::disabled:
      inv.out << "routing profile switched off\n";
      break;
    case Kind::noChange:
      inv.out << "nothing changed\n";
      return kExitOk;
    case Kind::notWritten:
      return routingProfileNotWritten(inv, verb, outcome);
  }
  inv.out << reloadRunningTunnel(inv.services) << "\n";
  return kExitOk;
}

// What a link would do, shown before anything changes.
void describeLink(Invocation& inv, const rules::RoutingProfileLink& link) {
  if (link.kind == rules::RoutingProfileLink::Kind::disable) {
    inv.out << "switch routing profiles off\n";
    return;
  }
  const auto& p = *link.profile;
  auto rules = p.routingRules();
  auto count = [&](RulePolicy::Kind kind) {
    return std::count_if(rules.begin(), rules.end(), [&](const RoutingRule& r) { return r.policy.kind() == kind; });
  };
  inv.out << "name: " << p.identity()
          << (link.kind == rules::RoutingProfileLink::Kind::addAndActivate ? " (made active)" : "") << "\n"
          << "rules: " << rules.size() << " (" << count(RulePolicy::Kind::direct) << " direct, "
          << count(RulePolicy::Kind::proxy) << " proxy, " << count(RulePolicy::Kind::reject) << " reject)\n"
          << "unmatched traffic: " << (p.globalProxy ? "proxy" : "direct") << "\n";
  for (const auto* v : {&p.remoteDNSDomain, &p.remoteDNSIP})
    if (*v) inv.out << "remote DNS server: " << **v << "\n";
  for (const auto* v : {&p.domesticDNSDomain, &p.domesticDNSIP})
    if (*v) inv.out << "domestic DNS server: " << **v << "\n";
  for (const auto& [host, address] : p.dnsHosts) inv.out << "host: " << host << " -> " << address << "\n";
}

int profileAdd(Invocation& inv) {
  auto link = rules::RoutingProfileLink::parse(inv.positional[0]);
  if (!link) {
    inv.err << "vindleproxy rules profile add: not a routing profile link\n";
    return kExitUsage;
  }
  describeLink(inv, *link);
  if (!inv.flag("yes")) {
    bool asked = ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
    std::string answer;
    if (asked) {
      inv.out << "Apply it to the configuration in use? [y/N] " << std::flush;
      std::getline(inv.in, answer);
    }
    if (answer != "y" && answer != "Y" && answer != "yes") {
      inv.out << "not applied" << (asked ? "" : " (run again with --yes)") << "\n";
      return kExitOk;
    }
  }
  return printOutcome(inv, "rules profile add", profileStore(inv).apply(*link));
}

int profileList(Invocation& inv) {
  auto list = profileStore(inv).all();
  if (inv.json()) {
    Json out = Json::array();
    for (const auto& p : list)
      out.push_back({{"name", p.name}, {"active", p.isActive}, {"rules", p.rules.size()},
                     {"hosts", p.dnsHosts.size()}, {"finalPolicy", p.finalPolicy.storedText()}});
    inv.out << writeJSON(out, JSONStyle{.pretty = true}) << "\n";
    return kExitOk;
  }
  if (list.empty()) inv.out << "no routing profiles\n";
  for (const auto& p : list)
    inv.out << (p.isActive ? "* " : "  ") << p.name << "  " << p.rules.size()
            << (p.rules.size() == 1 ? " rule" : " rules") << ", " << p.dnsHosts.size() << " hosts, unmatched "
            << p.finalPolicy.storedText() << "\n";
  return kExitOk;
}

int profileUse(Invocation& inv) {
  auto outcome = profileStore(inv).setActive(inv.positional[0], true);
  if (outcome.kind == rules::RoutingProfileOutcome::Kind::noChange) {
    bool known = false;
    for (const auto& p : profileStore(inv).all()) known = known || p.name == inv.positional[0];
    if (!known) {
      inv.err << "vindleproxy rules profile use: no routing profile is named " << inv.positional[0] << "\n";
      return kExitFailure;
    }
  }
  return printOutcome(inv, "rules profile use", outcome);
}

int profileOff(Invocation& inv) {
  return printOutcome(inv, "rules profile off",
                      profileStore(inv).apply({rules::RoutingProfileLink::Kind::disable, std::nullopt}));
}

bool encryptedDNSInUse(const storage::AppGroupStore& store) {
  if (!store.smartDNSEnabled()) return false;
  for (const auto& server : store.smartDNSServers())
    if (server.starts_with("https://") || server.starts_with("tls://") || server.starts_with("quic://")) return true;
  return false;
}

int rulesList(Invocation& inv) {
  auto& store = inv.services.settings();
  auto& configs = inv.services.configs();
  auto packs = rules::rulePackSwitch(store, configs).ids();
  auto lists = rules::ruleSubscriptionSwitch(store, configs).ids();
  auto presets = rules::streamingPresetSwitch(store, configs).ids();
  auto country = rules::RegionSignal::currentCountryCode();
  std::optional<std::string_view> code;
  if (country) code = *country;
  auto offer = rules::promptedOffer(
      code, packs, {},
      rules::SpotlightFeature::handledIDs(store.adblockEnabled(), store.hasAdblockEnabledValue(), encryptedDNSInUse(store)));

  Json out = {{"country", country ? Json(*country) : Json(nullptr)}};
  Json packItems = Json::array(), listItems = Json::array(), presetItems = Json::array();
  for (const auto* p : rules::RulePackCatalog::recommended(code))
    packItems.push_back({{"id", p->id}, {"name", p->name}, {"installed", packs.count(p->id) != 0},
                         {"rules", p->rules.size()}});
  for (const auto* l : rules::RuleSubscriptionCatalog::ordered(code))
    listItems.push_back({{"id", l->id}, {"name", l->name}, {"installed", lists.count(l->id) != 0},
                         {"purpose", rules::purposeText(l->purpose)}, {"url", l->url}});
  for (const auto& p : rules::StreamingCatalog::all())
    presetItems.push_back({{"id", p.id}, {"name", p.name}, {"installed", presets.count(p.id) != 0},
                           {"rules", p.domains.size()}, {"recommendedCountry", p.recommendedCountry}});
  out["packs"] = packItems;
  out["lists"] = listItems;
  out["streaming"] = presetItems;
  out["suggestion"] = offer ? Json{{"id", offer->id()}, {"title", offer->title()},
                                   {"rewritesRouting", offer->rewritesRouting()}}
                            : Json(nullptr);
  if (inv.json()) {
    inv.out << writeJSON(out, JSONStyle{.pretty = true}) << "\n";
    return kExitOk;
  }
  auto section = [&](const char* title, const Json& items) {
    inv.out << title << ":\n";
    for (const auto& item : items)
      inv.out << (item["installed"].get<bool>() ? "  [x] " : "  [ ] ") << item["id"].get<std::string>() << "  "
              << item["name"].get<std::string>() << "\n";
  };
  section("packs", packItems);
  section("lists", listItems);
  section("streaming", presetItems);
  if (offer)
    inv.out << "suggestion: " << offer->title() << " (" << offer->id() << ")\n";
  else
    inv.out << "suggestion: none\n";
  return kExitOk;
}

int rulesSwitch(Invocation& inv, bool on) {
  const std::string& kind = inv.positional[0];
  const std::string& id = inv.positional[1];
  const char* verb = on ? "rules add" : "rules remove";
  auto& store = inv.services.settings();
  auto& configs = inv.services.configs();
  std::optional<rules::RuleBundleSwitch> bundles;
  bool known = false;
  if (kind == "pack") {
    bundles.emplace(rules::rulePackSwitch(store, configs));
    known = rules::RulePackCatalog::pack(id) != nullptr;
  } else if (kind == "list") {
    bundles.emplace(rules::ruleSubscriptionSwitch(store, configs));
    known = rules::RuleSubscriptionCatalog::subscription(id) != nullptr;
  } else if (kind == "streaming") {
    bundles.emplace(rules::streamingPresetSwitch(store, configs));
    known = rules::StreamingCatalog::preset(id) != nullptr;
  } else {
    inv.err << "vindleproxy " << verb << ": the kind is pack, list or streaming\n";
    return kExitUsage;
  }
  if (!known) {
    inv.err << "vindleproxy " << verb << ": no " << kind << " has the id " << id << " (see rules list)\n";
    return kExitUsage;
  }
  if (on) {
    auto added = bundles->switchOn(id);
    if (added.entryLeftChanged) {
      inv.err << "vindleproxy " << verb << ": the list of added " << kind << "s could not be written, and the "
              << "configuration entry could not be put back: it holds the rules\n";
      return kExitFailure;
    }
    if (!added.written) return storeWriteFailed(inv, verb, "the configuration entry or the list of added " + kind + "s");
    inv.out << "added " << kind << " " << id << " to \"" << added.entry.name << "\" (" << added.rulesAdded
            << (added.rulesAdded == 1 ? " rule" : " rules") << " added)\n";
  } else {
    auto entry = bundles->switchOff(id);
    if (!entry) return storeWriteFailed(inv, verb, "the configuration entry or the list of added " + kind + "s");
    inv.out << "removed " << kind << " " << id << " from \"" << entry->name << "\"\n";
  }
  inv.out << reloadRunningTunnel(inv.services) << "\n";
  return kExitOk;
}

}  // namespace

void addRulesVerbs(CommandLine& commandLine) {
  commandLine.add({"rules list", "",
                   "list rule packs, rule lists and streaming presets in the order for your country, with installed "
                   "marks and the suggestion",
                   {{"json", false, "print JSON"}}, 0, 0, rulesList});
  commandLine.add({"rules add", "pack|list|streaming ID", "add a rule pack, rule list or streaming preset to the "
                   "configuration in use", {}, 2, 2, [](Invocation& inv) { return rulesSwitch(inv, true); }});
  commandLine.add({"rules remove", "pack|list|streaming ID", "take a rule pack, rule list or streaming preset out "
                   "of the configuration in use", {}, 2, 2, [](Invocation& inv) { return rulesSwitch(inv, false); }});
  commandLine.add({"rules profile add", "LINK",
                   "show what a routing profile link holds and, with --yes or a yes, apply it",
                   {{"yes", false, "apply without asking"}}, 1, 1, profileAdd});
  commandLine.add({"rules profile list", "", "list the routing profiles (* marks the active one)",
                   {{"json", false, "print JSON"}}, 0, 0, profileList});
  commandLine.add({"rules profile use", "NAME", "make a routing profile the active one", {}, 1, 1, profileUse});
  commandLine.add({"rules profile off", "", "switch routing profiles off", {}, 0, 0, profileOff});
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
