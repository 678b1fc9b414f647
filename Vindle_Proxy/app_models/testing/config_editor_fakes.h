#pragma once

// A configuration entry store in memory for the configuration editor's tests
// and gallery pages: every save is recorded.

#include <map>
#include <vector>

#include "app_models/config_editor_model.h"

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
  void save(const EditedEntry& entry) override {
    saves.push_back(entry);
    stored[entry.id] = entry;
  }
};

}  // namespace vindle::app::testing
