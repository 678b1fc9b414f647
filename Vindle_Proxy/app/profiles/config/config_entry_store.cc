#include "app/profiles/config/config_entry_store.h"

#include "scripting/script_library.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"

namespace vindle::app {

std::optional<EditedEntry> RepositoryConfigEntries::load(const QString& id) {
  const auto uuid = Uuid::parse(id.toStdString());
  if (!uuid) return std::nullopt;
  for (auto& entry : configs_.entries()) {
    if (entry.id == *uuid) {
      return EditedEntry{id, QString::fromStdString(entry.name), std::move(entry.configuration)};
    }
  }
  return std::nullopt;
}

bool RepositoryConfigEntries::save(const EditedEntry& edited) {
  const auto uuid = Uuid::parse(edited.id.toStdString());
  if (!uuid) return false;
  storage::ConfigEntry entry;
  bool found = false;
  for (auto& stored : configs_.entries()) {
    if (stored.id == *uuid) {
      entry = std::move(stored);
      found = true;
      break;
    }
  }
  if (!found) {
    // Deleted elsewhere meanwhile: stored again under the same id.
    entry.id = *uuid;
    entry.timestamp = Date::now();
  }
  entry.name = edited.name.toStdString();
  entry.configuration = edited.configuration;
  if (!configs_.saveEntry(entry)) return false;
  if (configs_.activeConfigID() == *uuid && activeSaved_) activeSaved_();
  return true;
}

QStringList libraryScriptNames(storage::AppGroupStore& store) {
  scripting::ScriptLibrary library([&store] { return store.storeDirectory(); });
  const auto folder = library.scriptsDirectory();
  QStringList names;
  if (!folder) return names;
  for (const auto& file : library.listScripts()) {
    std::error_code ec;
    if (std::filesystem::symlink_status(*folder / file.name, ec).type() != std::filesystem::file_type::regular) continue;
    names << QString::fromStdString(file.name);
  }
  return names;
}

std::optional<std::filesystem::path> mapLocalFolder(storage::AppGroupStore& store) {
  auto directory = store.storeDirectory();
  if (!directory) return std::nullopt;
  return *directory / "MapLocal";
}

}  // namespace vindle::app
