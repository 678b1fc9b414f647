#pragma once

// A rules-only ".conf" profile (sections of rules, groups, hosts, rewrites;
// no servers to import) stored as a new configuration entry. The command
// line's "config import" and the import sheet both store such a file here,
// so the two make the same entry from the same text.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "storage/config_repository.h"

namespace vindle::profiles {

struct ConfEntryImport {
  enum class Failure {
    notText,            // not UTF-8 text, or holds a NUL
    nothingUnderstood,  // no section line or rule of a ".conf" profile
    mapLocalFiles,      // the inline map-local answers could not be written
    storeWrite,         // the entry list could not be written
  };
  std::optional<storage::ConfigEntry> entry;  // the stored entry, on success
  std::optional<Failure> failure;             // set exactly when entry is not
  std::string detail;                         // with mapLocalFiles: the reason
  std::size_t skippedRewriteLines = 0;
};

// The entry's name for a file, a path or a URL: its last segment's stem
// with ".conf"; "Imported.conf" for standard input ("-") or no stem.
std::string confEntryName(std::string_view source);

// True when `text` reads as a ".conf" profile: at least one line a section's
// reader took. Any other text is left to the profile importer.
bool readsAsConfProfile(std::string_view text);

// Reads `text` and stores it as a new entry named `name`. Nothing is stored
// on failure. The repository makes the first entry the one in use.
ConfEntryImport importConfEntry(std::string_view text, const std::string& name,
                                storage::ConfigRepository& repository,
                                const std::optional<std::filesystem::path>& storeDirectory);

}  // namespace vindle::profiles
