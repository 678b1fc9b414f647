#pragma once

// The configuration editor's entries over the configuration repository (the
// same store the command line's "config" verbs use): an edit replaces the
// entry's name and configuration and keeps its other fields.

#include <filesystem>
#include <functional>
#include <optional>

#include "app_models/profiles/config_editor_model.h"
#include "app_models/profiles/config_section_models.h"

namespace vindle::storage {
class AppGroupStore;
class ConfigRepository;
}

namespace vindle::app {

class RepositoryConfigEntries final : public ConfigEntryStore {
 public:
  // `activeSaved` runs after the active entry was stored (a running tunnel
  // takes it up there).
  RepositoryConfigEntries(storage::ConfigRepository& configs, std::function<void()> activeSaved)
      : configs_(configs), activeSaved_(std::move(activeSaved)) {}
  std::optional<EditedEntry> load(const QString& id) override;
  bool save(const EditedEntry& entry) override;

 private:
  storage::ConfigRepository& configs_;
  std::function<void()> activeSaved_;
};

// The script library's plain ".js" files ("Scripts" of the store directory);
// a link placed there is left out, so no script is read from elsewhere.
QStringList libraryScriptNames(storage::AppGroupStore& store);
// "MapLocal" of the store directory, when there is one.
std::optional<std::filesystem::path> mapLocalFolder(storage::AppGroupStore& store);

}  // namespace vindle::app
