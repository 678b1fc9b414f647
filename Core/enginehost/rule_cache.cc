#include "enginehost/rule_cache.h"

#include <cinttypes>
#include <cstdio>

#include "storage/settings_store.h"
#include "support/fnv1a.h"
#include "support/json.h"

namespace vindle::enginehost {

namespace {

std::string hashHex(std::string_view url) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%" PRIx64, fnv1a64(url));
  return hex;
}

Json recordJSON(const CachedRuleRecord& record) {
  Json object = {{"matchType", record.matchType}};
  if (record.value) object["value"] = *record.value;
  if (record.action) object["action"] = *record.action;
  return object;
}

std::optional<CachedRuleRecord> recordFromJSON(const Json& object) {
  if (!object.is_object()) return std::nullopt;
  auto type = object.find("matchType");
  if (type == object.end() || !type->is_string()) return std::nullopt;
  CachedRuleRecord record{type->get<std::string>(), std::nullopt, std::nullopt};
  if (auto value = object.find("value"); value != object.end() && !value->is_null()) {
    if (!value->is_string()) return std::nullopt;
    record.value = value->get<std::string>();
  }
  if (auto action = object.find("action"); action != object.end()) {
    if (!action->is_string()) return std::nullopt;
    record.action = action->get<std::string>();
  }
  return record;
}

}  // namespace

std::string ruleSetCacheKey(std::string_view url) { return "ruleset_" + hashHex(url); }
std::string domainSetCacheKey(std::string_view url) { return "domainset_" + hashHex(url); }
std::string regionalServiceCacheKey(std::string_view serviceID) {
  // Service ids are short words; anything else is hashed so the key stays a plain file name.
  bool plain = !serviceID.empty() && serviceID.size() <= 64;
  for (char c : serviceID)
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_');
  return "regional_rules_" + (plain ? std::string(serviceID) : hashHex(serviceID));
}

std::optional<std::vector<CachedRuleRecord>> loadRuleRecords(const storage::AppGroupStore& store,
                                                             std::string_view key) {
  auto blob = store.load(key);
  if (!blob || !blob->is_array()) return std::nullopt;
  std::vector<CachedRuleRecord> records;
  records.reserve(blob->size());
  for (const auto& item : *blob) {
    auto record = recordFromJSON(item);
    if (!record) return std::nullopt;  // one bad record: the blob does not decode
    records.push_back(std::move(*record));
  }
  return records;
}

bool saveRuleRecords(const storage::AppGroupStore& store, std::string_view key,
                     const std::vector<CachedRuleRecord>& records) {
  Json array = Json::array();
  for (const auto& record : records) array.push_back(recordJSON(record));
  return store.save(array, key);
}

}  // namespace vindle::enginehost
