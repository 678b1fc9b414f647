#include "profiles/conf_import.h"


#include "profiles/conf_file.h"
#include "storage/app_logger.h"
#include "support/url.h"

namespace vindle::profiles {

std::string confEntryName(std::string_view source) {
  if (source == "-") return "Imported.conf";
  const std::string stem = std::filesystem::path(std::string(source)).stem().string();
  return stem.empty() ? "Imported.conf" : stem + ".conf";
}

bool readsAsConfProfile(std::string_view text) {
  if (!isValidUTF8(text) || text.find('\0') != std::string_view::npos) return false;
  return ConfFileParser::read(text).understoodLines > 0;
}

ConfEntryImport importConfEntry(std::string_view text, const std::string& name, storage::ConfigRepository& repository,
                                const std::optional<std::filesystem::path>& storeDirectory) {
  ConfEntryImport result;
  // The reader takes any text, line by line; a file that is not text at all
  // (an image, an archive) would become an empty entry.
  if (!isValidUTF8(text) || text.find('\0') != std::string_view::npos) {
    result.failure = ConfEntryImport::Failure::notText;
    return result;
  }
  auto outcome = ConfFileParser::read(text);
  if (outcome.understoodLines == 0) {
    // Any text reads as a configuration with nothing in it; stored, it
    // would be an empty entry that can become the one in use.
    result.failure = ConfEntryImport::Failure::nothingUnderstood;
    return result;
  }
  result.skippedRewriteLines = outcome.skippedRewriteLines;
  if (outcome.skippedRewriteLines > 0) {
    // Rewrite lines outside the sections have no reader in this build yet.
    storage::AppLogger::info("config import: skipped " + std::to_string(outcome.skippedRewriteLines) +
                                 " rewrite lines outside the sections (rewrite lists are not read yet)",
                             storage::AppLogger::storage);
  }
  // Inline map-local answers become files of the map-local folder, which
  // the entries name; without them an entry would answer with nothing.
  if (auto error = writeMapLocalFiles(outcome.mapLocalFiles, storeDirectory)) {
    result.failure = ConfEntryImport::Failure::mapLocalFiles;
    result.detail = error.message();
    return result;
  }
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = name;
  entry.configuration = std::move(outcome.configuration);
  entry.timestamp = Date::now();
  if (!repository.addEntry(entry)) {
    result.failure = ConfEntryImport::Failure::storeWrite;
    return result;
  }
  result.entry = std::move(entry);
  return result;
}

}  // namespace vindle::profiles
