#pragma once

// Rewrite lists as publishers put them on the web: one rule per line,
// "PATTERN url ACTION [ARGUMENT]", plus "hostname = a, b" lines naming the
// hosts whose HTTPS traffic must be decrypted. Read into URL rewrites,
// script filters and host names; what has no equivalent here is counted.
// Pure: no state, no files, no network.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/http_rewrites.h"

namespace vindle::model {

struct RewriteListParseResult {
  std::vector<URLRewrite> urlRewrites;  // line order, duplicates kept
  std::vector<Filter> scripts;          // line order, duplicates kept
  std::vector<std::string> hostnames;   // first appearance, no duplicates
  int skippedHeaderRegex = 0;           // request-header / response-header lines
  int skippedUnsupported = 0;           // actions with no equivalent, missing arguments

  friend bool operator==(const RewriteListParseResult&, const RewriteListParseResult&) = default;
};

RewriteListParseResult parseRewriteList(std::string_view text);

// The name of a script rule: the part of its path or URL after the last "/"
// (the whole text when that part is empty).
std::string rewriteScriptName(std::string_view scriptPath);

}  // namespace vindle::model
