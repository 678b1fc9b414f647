#pragma once

// A configuration entry store in memory for the configuration editor's tests
// and gallery pages: every save is recorded; with `refuses` set none is kept,
// as a store that cannot write.

#include <map>
#include <vector>

#include "app_models/profiles/config_editor_model.h"

namespace vindle::app::testing {

class FakeConfigEntries final : public ConfigEntryStore {
 public:
  std::map<QString, EditedEntry> stored;
  std::vector<EditedEntry> saves;

  std::optional<EditedEntry> load(const QString& id) override {
    auto found = stored.find(id);
    if (found == stored.end()) return std::nullopt;
    return found->second;
  }
  bool save(const EditedEntry& entry) override {
    if (refuses) return false;
    saves.push_back(entry);
    stored[entry.id] = entry;
    return true;
  }
  bool refuses = false;
};

}  // namespace vindle::app::testing
