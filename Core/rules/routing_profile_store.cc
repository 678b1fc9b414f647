#include "rules/routing_profile_store.h"

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>

#include "model/json_coding.h"
#include "rules/rule_bundles.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"

namespace vindle::rules {

namespace {

using storage::ConfigEntry;

Json recordJSON(const StoredRoutingProfile& r) {
  KeyedWriter w(DateStrategy::iso8601);
  w.put("name", r.name);
  w.put("isActive", r.isActive);
  w.putJSON("rules", jsonArrayOf(r.rules));
  w.put("finalPolicy", r.finalPolicy);
  w.put("dnsHosts", r.dnsHosts);
  w.put("remoteDNS", r.remoteDNS);
  w.put("domesticDNS", r.domesticDNS);
  w.put("importedAt", r.importedAt);
  w.putIfPresent("replacedFinalPolicy", r.replacedFinalPolicy);
  return w.take();
}

StoredRoutingProfile recordFromJSON(const Json& object) {
  KeyedReader r(object, "", DateStrategy::iso8601);
  StoredRoutingProfile p;
  p.name = r.required<std::string>("name");
  p.isActive = r.required<bool>("isActive");
  const Json& rules = r.requiredValue("rules");
  if (!rules.is_array()) throw std::runtime_error("rules is not a list");
  for (const auto& rule : rules) p.rules.push_back(RoutingRule::fromJSON(rule));
  p.finalPolicy = r.required<RulePolicy>("finalPolicy");
  p.dnsHosts = r.required<std::map<std::string, std::string>>("dnsHosts");
  p.remoteDNS = r.required<std::vector<std::string>>("remoteDNS");
  p.domesticDNS = r.required<std::vector<std::string>>("domesticDNS");
  p.importedAt = r.required<Date>("importedAt");
  p.replacedFinalPolicy = r.optional<RulePolicy>("replacedFinalPolicy");
  return p;
}

// Equal exactly when the rules are equal in type, value, policy and noResolve.
using RuleKey = std::tuple<RuleType, std::optional<std::string>, int, std::string, bool>;
RuleKey keyOf(const RoutingRule& rule) {
  return {rule.type, rule.value, static_cast<int>(rule.policy.kind()), rule.policy.customName(), rule.noResolve};
}

std::vector<RoutingRule>::iterator firstFinal(std::vector<RoutingRule>& rules) {
  return std::find_if(rules.begin(), rules.end(), [](const RoutingRule& r) { return r.type == RuleType::final; });
}

StoredRoutingProfile recordOf(const RoutingProfile& profile, bool active, Date now) {
  StoredRoutingProfile r;
  r.name = profile.identity();
  r.isActive = active;
  r.rules = profile.routingRules();
  r.finalPolicy = profile.globalProxy ? RulePolicy::Kind::proxy : RulePolicy::Kind::direct;
  r.dnsHosts = profile.dnsHosts;
  for (const auto* v : {&profile.remoteDNSDomain, &profile.remoteDNSIP})
    if (*v) r.remoteDNS.push_back(**v);
  for (const auto* v : {&profile.domesticDNSDomain, &profile.domesticDNSIP})
    if (*v) r.domesticDNS.push_back(**v);
  r.importedAt = now;
  return r;
}

// Puts `record` into `entry`: its rules before the first FINAL (or a FINAL
// of its own at the end), its final policy on that FINAL (the replaced one
// remembered in `record`), its hosts and its DNS servers. True when the
// entry changed.
bool applyTo(ConfigEntry& entry, StoredRoutingProfile& record) {
  auto& rules = entry.configuration.rules;
  std::vector<RoutingRule> fresh;
  for (const auto& rule : record.rules)
    if (std::none_of(rules.begin(), rules.end(), [&](const RoutingRule& r) { return sameRoutingRule(r, rule); }))
      fresh.push_back(rule);
  bool changed = !fresh.empty();
  auto final = firstFinal(rules);
  if (final != rules.end()) {
    auto at = rules.insert(final, fresh.begin(), fresh.end());
    final = at + static_cast<std::ptrdiff_t>(fresh.size());
    if (!(final->policy == record.finalPolicy)) {
      record.replacedFinalPolicy = final->policy;
      final->policy = record.finalPolicy;
      changed = true;
    }
  } else {
    rules.insert(rules.end(), fresh.begin(), fresh.end());
    RoutingRule last;
    last.type = RuleType::final;
    last.policy = record.finalPolicy;
    rules.push_back(std::move(last));
    changed = true;
  }
  for (const auto& [host, address] : record.dnsHosts) {
    auto [it, inserted] = entry.configuration.hosts.try_emplace(host, address);
    if (!inserted && it->second == address) continue;
    it->second = address;
    changed = true;
  }
  auto replace = [&](std::vector<std::string>& servers, const std::vector<std::string>& with) {
    if (with.empty() || servers == with) return;
    servers = with;
    changed = true;
  };
  replace(entry.configuration.general.dnsServer, record.remoteDNS);
  replace(entry.configuration.general.fallbackDnsServer, record.domesticDNS);
  return changed;
}

// Takes `record` out of `entry`: the rules equal to its rules (FINAL
// excepted), FINAL's policy given back when the user left it, the hosts that
// still point where it put them. `record` forgets the replaced policy. True
// when the entry changed.
bool revertFrom(ConfigEntry& entry, StoredRoutingProfile& record) {
  auto& rules = entry.configuration.rules;
  std::set<RuleKey> keys;
  for (const auto& rule : record.rules) keys.insert(keyOf(rule));
  const std::size_t before = rules.size();
  std::erase_if(rules, [&](const RoutingRule& r) { return r.type != RuleType::final && keys.count(keyOf(r)) != 0; });
  bool changed = rules.size() != before;
  if (record.replacedFinalPolicy) {
    auto final = firstFinal(rules);
    if (final != rules.end() && final->policy == record.finalPolicy) {
      final->policy = *record.replacedFinalPolicy;
      changed = true;
    }
    record.replacedFinalPolicy.reset();
  }
  auto& hosts = entry.configuration.hosts;
  for (const auto& [host, address] : record.dnsHosts) {
    auto it = hosts.find(host);
    if (it != hosts.end() && it->second == address) {
      hosts.erase(it);
      changed = true;
    }
  }
  return changed;
}

}  // namespace

std::vector<StoredRoutingProfile> RoutingProfileStore::all() const {
  auto blob = store_.load(kListKey);
  if (!blob || !blob->is_array()) return {};
  std::vector<StoredRoutingProfile> out;
  try {
    for (const auto& item : *blob) out.push_back(recordFromJSON(item));
  } catch (const std::exception&) {
    return {};
  }
  return out;
}

// The entry one operation changes: read at its first use, changed in memory
// by each apply and revert, written at most once (by `commit`).
class RoutingProfileStore::EntryEdit {
 public:
  explicit EntryEdit(storage::ConfigRepository& configs) : configs_(configs) {}

  void apply(StoredRoutingProfile& record) { changed_ = applyTo(edited(), record) || changed_; }
  void revert(StoredRoutingProfile& record) { changed_ = revertFrom(edited(), record) || changed_; }
  bool changed() const { return changed_; }
  // Only once changed: the entry as it is now and as it was read.
  const ConfigEntry& entry() const { return *entry_; }
  const ConfigEntry& before() const { return *before_; }

 private:
  ConfigEntry& edited() {
    if (!entry_) {
      before_ = targetConfigEntry(configs_);
      entry_ = before_;
    }
    return *entry_;
  }

  storage::ConfigRepository& configs_;
  std::optional<ConfigEntry> before_;
  std::optional<ConfigEntry> entry_;
  bool changed_ = false;
};

bool RoutingProfileStore::save(const std::vector<StoredRoutingProfile>& list) const {
  Json array = Json::array();
  for (const auto& r : list) array.push_back(recordJSON(r));
  return store_.save(array, kListKey);
}

ConfigEntry RoutingProfileStore::activeConfigEntry() { return targetConfigEntry(configs_); }

RoutingProfileOutcome RoutingProfileStore::commit(EntryEdit& edit, const std::vector<StoredRoutingProfile>& list,
                                                  bool listChanged, RoutingProfileOutcome done) {
  using Store = RoutingProfileOutcome::Store;
  RoutingProfileOutcome refused{RoutingProfileOutcome::Kind::notWritten, done.name};
  if (edit.changed() && !configs_.saveEntry(edit.entry())) {
    refused.refused = Store::entry;
    return refused;
  }
  if (listChanged && !save(list)) {
    refused.refused = Store::list;
    refused.entryLeftChanged = edit.changed() && !configs_.saveEntry(edit.before());
    return refused;
  }
  return done;
}

RoutingProfileOutcome RoutingProfileStore::apply(const RoutingProfileLink& link) {
  switch (link.kind) {
    case RoutingProfileLink::Kind::disable:
      return disableAll();
    case RoutingProfileLink::Kind::add:
    case RoutingProfileLink::Kind::addAndActivate:
      if (!link.profile) return {};
      return upsert(*link.profile, link.kind == RoutingProfileLink::Kind::addAndActivate);
  }
  return {};
}

RoutingProfileOutcome RoutingProfileStore::upsert(const RoutingProfile& profile, bool activate) {
  auto list = all();
  const std::string name = profile.identity();
  auto existing = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
  bool otherActive = std::any_of(list.begin(), list.end(), [&](const auto& r) { return r.isActive && r.name != name; });
  bool active = activate || (existing != list.end() && existing->isActive) || !otherActive;
  StoredRoutingProfile record = recordOf(profile, active, Date::now(clock_));
  const bool added = existing == list.end();
  EntryEdit edit(configs_);
  std::size_t index;
  if (added) {
    list.push_back(record);
    index = list.size() - 1;
  } else {
    if (existing->isActive) edit.revert(*existing);
    *existing = record;
    index = static_cast<std::size_t>(existing - list.begin());
  }
  if (active) {
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i == index || !list[i].isActive) continue;
      edit.revert(list[i]);
      list[i].isActive = false;
    }
    edit.apply(list[index]);
  }
  return commit(edit, list, true,
                {added ? RoutingProfileOutcome::Kind::added : RoutingProfileOutcome::Kind::updated, name,
                 static_cast<std::int64_t>(record.rules.size()), active});
}

RoutingProfileOutcome RoutingProfileStore::disableAll() {
  auto list = all();
  EntryEdit edit(configs_);
  bool any = false;
  for (auto& r : list) {
    if (!r.isActive) continue;
    edit.revert(r);
    r.isActive = false;
    any = true;
  }
  if (!any) return {};
  return commit(edit, list, true, {RoutingProfileOutcome::Kind::disabled, {}, 0, false});
}

RoutingProfileOutcome RoutingProfileStore::setActive(const std::string& name, bool active) {
  auto list = all();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
  if (it == list.end() || it->isActive == active) return {};
  EntryEdit edit(configs_);
  const auto ruleCount = static_cast<std::int64_t>(it->rules.size());
  if (!active) {
    edit.revert(*it);
    it->isActive = false;
    return commit(edit, list, true, {RoutingProfileOutcome::Kind::disabled, name, ruleCount, false});
  }
  for (auto& r : list) {
    if (!r.isActive) continue;
    edit.revert(r);
    r.isActive = false;
  }
  edit.apply(*it);
  it->isActive = true;
  return commit(edit, list, true, {RoutingProfileOutcome::Kind::updated, name, ruleCount, true});
}

RoutingProfileOutcome RoutingProfileStore::remove(const std::string& name) {
  auto list = all();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.name == name; });
  if (it == list.end()) return {};
  EntryEdit edit(configs_);
  if (it->isActive) edit.revert(*it);
  list.erase(it);
  return commit(edit, list, true, {RoutingProfileOutcome::Kind::disabled, name, 0, false});
}

RoutingProfileOutcome RoutingProfileStore::reapplyActive() {
  auto list = all();
  auto it = std::find_if(list.begin(), list.end(), [](const auto& r) { return r.isActive; });
  if (it == list.end()) return {};
  EntryEdit edit(configs_);
  StoredRoutingProfile applied = *it;
  edit.apply(applied);
  // Only the remembered FINAL policy can have changed in the record.
  const bool recordChanged = !(applied == *it);
  if (!edit.changed() && !recordChanged) return {};
  *it = std::move(applied);
  return commit(edit, list, recordChanged,
                {RoutingProfileOutcome::Kind::updated, it->name, static_cast<std::int64_t>(it->rules.size()), true});
}

}  // namespace vindle::rules
