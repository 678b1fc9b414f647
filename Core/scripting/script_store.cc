#include "scripting/script_store.h"

#include "storage/defaults_suite.h"

namespace vindle::scripting {

namespace {

// Whether `stored` may hold `value` beside the other prefixed entries that
// `each` visits (as key, text or null).
template <class Visit>
bool withinLimits(const std::string& stored, const std::string& value, Visit each) {
  if (stored.size() + value.size() > ScriptPersistentStore::kMaxEntryBytes) return false;
  std::size_t total = stored.size() + value.size(), entries = 1;
  each([&](const std::string& key, const std::string* text) {
    if (key == stored || key.rfind(ScriptPersistentStore::kPrefix, 0) != 0) return;
    ++entries;
    total += key.size() + (text ? text->size() : 0);
  });
  return total <= ScriptPersistentStore::kMaxTotalBytes && entries <= ScriptPersistentStore::kMaxEntries;
}

}  // namespace

bool ScriptPersistentStore::write(const std::optional<std::string>& value, const std::optional<std::string>& key) {
  if (!key || key->empty()) return false;
  const std::string stored = kPrefix + *key;
  std::lock_guard guard(lock_);
  if (!suite_) {
    if (!value) {
      memory_.erase(stored);
      return true;
    }
    bool fits = withinLimits(stored, *value, [&](auto visit) {
      for (const auto& [k, v] : memory_) visit(k, &v);
    });
    if (fits) memory_[stored] = *value;
    return fits;
  }
  if (!value) {
    suite_->remove(stored);
    return true;
  }
  // Checked and set in one locked change: two writers cannot both pass.
  bool fits = false;
  suite_->update([&](storage::PlistDict& entries) {
    fits = withinLimits(stored, *value, [&](auto visit) {
      for (const auto& [k, v] : entries) visit(k, v.template get<std::string>());
    });
    if (fits) entries[stored] = *value;
  });
  return fits;
}

std::optional<std::string> ScriptPersistentStore::read(const std::optional<std::string>& key) {
  if (!key || key->empty()) return std::nullopt;
  const std::string stored = kPrefix + *key;
  std::lock_guard guard(lock_);
  if (!suite_) {
    auto it = memory_.find(stored);
    if (it == memory_.end()) return std::nullopt;
    return it->second;
  }
  auto value = suite_->object(stored);
  if (!value) return std::nullopt;
  if (const auto* text = value->get<std::string>()) return *text;
  return std::nullopt;
}

std::map<std::string, std::string> ScriptPersistentStore::all() {
  std::map<std::string, std::string> out;
  std::lock_guard guard(lock_);
  auto take = [&](const std::string& key, const std::string* text) {
    if (key.rfind(kPrefix, 0) == 0 && text) out[key.substr(3)] = *text;
  };
  if (!suite_) {
    for (const auto& [key, value] : memory_) take(key, &value);
    return out;
  }
  for (const auto& [key, value] : suite_->dictionaryRepresentation()) take(key, value.get<std::string>());
  return out;
}

void ScriptPersistentStore::clear() {
  std::lock_guard guard(lock_);
  if (!suite_) {
    memory_.clear();
    return;
  }
  suite_->update([](storage::PlistDict& stored) {
    for (auto it = stored.begin(); it != stored.end();) {
      if (it->first.rfind(kPrefix, 0) == 0) it = stored.erase(it);
      else ++it;
    }
  });
}

}  // namespace vindle::scripting
