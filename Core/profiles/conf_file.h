#pragma once

// The INI-style ".conf" profile: sections such as [General], [Proxy Group],
// [Rule], [Host], [URL Rewrite], [Header Rewrite], [Body Rewrite],
// [Map Local], [MITM] and [Script], read into one AppConfiguration and written
// back. Reading never fails: a line that does not fit its section is skipped.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "model/app_configuration.h"

namespace vindle::profiles {

struct ConfFileParser {
  struct Outcome {
    AppConfiguration configuration;
    // Lines outside any known section that look like rewrite lines; their
    // reader is not part of this build, so they are counted and skipped.
    std::size_t skippedRewriteLines = 0;
    // Lines a section's reader took: none means the text holds nothing this
    // format says (another program's file, random text).
    std::size_t understoodLines = 0;
    // The answers map-local lines give inline (data-type text, tiny-gif,
    // base64): file name in the map-local folder to its bytes, for the
    // caller to write there; the entries name these files.
    std::map<std::string, std::string> mapLocalFiles;
  };
  // A map-local line and, for an answer given inline, its bytes.
  struct MapLocalLine {
    MapLocal entry;
    std::optional<std::string> body;
  };

  static AppConfiguration parse(std::string_view text) { return read(text).configuration; }
  static Outcome read(std::string_view text);

  // Section line readers.
  static void parseProxyGroupLine(std::string_view line, AppConfiguration& configuration);
  static std::optional<RoutingRule> parseRuleLine(std::string_view line);
  static std::optional<RoutingRule> parseLogicalRule(std::string_view line);
  static RulePolicy confPolicy(std::string_view name);
  static void parseHostLine(std::string_view line, AppConfiguration& configuration);
  static std::optional<URLRewrite> parseURLRewriteLine(std::string_view line);
  static std::optional<HeaderRewrite> parseHeaderRewriteLine(std::string_view line);
  static std::optional<BodyRewrite> parseBodyRewriteLine(std::string_view line);
  static std::optional<MapLocal> parseMapLocalLine(std::string_view line);
  static std::optional<MapLocalLine> readMapLocalLine(std::string_view line);
  static void parseMITMLine(std::string_view line, AppConfiguration& configuration);
  static std::optional<Filter> parseScriptLine(std::string_view line);
  static std::vector<std::string> splitOptions(std::string_view text);
  static std::string unquote(std::string_view text);
};

// Writes a read profile's inline map-local answers (Outcome::mapLocalFiles)
// into the "MapLocal" folder of the store directory, owner-only, each file
// whole or not at all. The first failure stops and is returned; a store
// directory that is not known is one. Every road that stores an entry read
// from text calls this first, so no entry names an answer that is missing.
std::error_code writeMapLocalFiles(const std::map<std::string, std::string>& files,
                                   const std::optional<std::filesystem::path>& storeDirectory);

struct ConfWriter {
  static std::string write(const AppConfiguration& configuration);
};

}  // namespace vindle::profiles
