#include "scripting/script_store.h"

#include "storage/defaults_suite.h"

namespace vindle::scripting {

namespace {

using WriteResult = ScriptPersistentStore::WriteResult;

bool prefixed(const std::string& key) { return key.rfind(ScriptPersistentStore::kPrefix, 0) == 0; }

// Whether `stored` may hold `value` for `owner` (empty: no script's share)
// beside the other prefixed entries that `each` visits (as key, text or
// null), `ownerOf` naming who wrote each of them.
template <class Visit, class OwnerOf>
WriteResult admit(const std::string& stored, const std::string& value, const std::string& owner, Visit each,
                  OwnerOf ownerOf) {
  using Store = ScriptPersistentStore;
  if (stored.size() + value.size() > Store::kMaxEntryBytes) return WriteResult::entryTooLarge;
  std::size_t total = stored.size() + value.size(), entries = 1, mine = total, mineEntries = 1;
  each([&](const std::string& key, const std::string* text) {
    if (key == stored || !prefixed(key)) return;
    const std::size_t size = key.size() + (text ? text->size() : 0);
    ++entries;
    total += size;
    if (!owner.empty() && ownerOf(key) == owner) {
      ++mineEntries;
      mine += size;
    }
  });
  if (!owner.empty() && (mine > Store::kMaxScriptBytes || mineEntries > Store::kMaxScriptEntries))
    return WriteResult::scriptFull;
  if (total > Store::kMaxTotalBytes || entries > Store::kMaxEntries) return WriteResult::storeFull;
  return WriteResult::written;
}

// The writer of each entry as the suite keeps it (a dictionary of texts).
const storage::PlistDict* ownersIn(const storage::PlistDict& entries) {
  auto it = entries.find(ScriptPersistentStore::kOwnersKey);
  return it == entries.end() ? nullptr : it->second.get<storage::PlistDict>();
}

}  // namespace

bool ScriptPersistentStore::write(const std::optional<std::string>& value, const std::optional<std::string>& key) {
  return write(std::string(), value, key) == WriteResult::written;
}

ScriptPersistentStore::WriteResult ScriptPersistentStore::write(const std::string& owner,
                                                                const std::optional<std::string>& value,
                                                                const std::optional<std::string>& key) {
  if (!key || key->empty()) return WriteResult::badKey;
  const std::string stored = kPrefix + *key;
  std::lock_guard guard(lock_);
  if (!suite_) {
    if (!value) {
      memory_.erase(stored);
      memoryOwners_.erase(stored);
      return WriteResult::written;
    }
    auto result = admit(
        stored, *value, owner,
        [&](auto visit) {
          for (const auto& [k, v] : memory_) visit(k, &v);
        },
        [&](const std::string& k) {
          auto it = memoryOwners_.find(k);
          return it == memoryOwners_.end() ? std::string() : it->second;
        });
    if (result != WriteResult::written) return result;
    memory_[stored] = *value;
    if (owner.empty()) memoryOwners_.erase(stored);
    else memoryOwners_[stored] = owner;
    return result;
  }
  // Checked and set in one locked change: two writers cannot both pass.
  WriteResult result = WriteResult::written;
  const bool written = suite_->update([&](storage::PlistDict& entries) {
    storage::PlistDict owners;
    if (const auto* kept = ownersIn(entries)) owners = *kept;
    if (value) {
      result = admit(
          stored, *value, owner,
          [&](auto visit) {
            for (const auto& [k, v] : entries) visit(k, v.template get<std::string>());
          },
          [&](const std::string& k) {
            auto it = owners.find(k);
            const std::string* text = it == owners.end() ? nullptr : it->second.get<std::string>();
            return text ? *text : std::string();
          });
      if (result != WriteResult::written) return;
      entries[stored] = *value;
    } else {
      entries.erase(stored);
    }
    if (value && !owner.empty()) owners[stored] = owner;
    else owners.erase(stored);
    if (owners.empty()) entries.erase(kOwnersKey);
    else entries[kOwnersKey] = std::move(owners);
  });
  return written ? result : WriteResult::notWritten;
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
    if (prefixed(key) && text) out[key.substr(3)] = *text;
  };
  if (!suite_) {
    for (const auto& [key, value] : memory_) take(key, &value);
    return out;
  }
  for (const auto& [key, value] : suite_->dictionaryRepresentation()) take(key, value.get<std::string>());
  return out;
}

bool ScriptPersistentStore::clear() {
  std::lock_guard guard(lock_);
  if (!suite_) {
    memory_.clear();
    memoryOwners_.clear();
    return true;
  }
  return suite_->update([](storage::PlistDict& stored) {
    for (auto it = stored.begin(); it != stored.end();) {
      if (prefixed(it->first)) it = stored.erase(it);
      else ++it;
    }
    stored.erase(kOwnersKey);
  });
}

}  // namespace vindle::scripting
