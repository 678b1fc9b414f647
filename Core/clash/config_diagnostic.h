#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vindle {

// One finding of a tolerant profile reader: the entry was skipped or kept, and
// this says why and where.
struct ConfigDiagnostic {
  enum class Severity { error, warning, info };

  Severity severity = Severity::warning;
  std::string message;
  std::optional<std::string> path;  // "proxy-groups[2].type"
  std::optional<std::int64_t> line;  // 1-based, when the reader knows it

  bool operator==(const ConfigDiagnostic&) const = default;

  static std::string_view rawValue(Severity severity);
  // Exact, case-sensitive: "warning" gives `warning`, "Warning" nothing.
  static std::optional<Severity> severityFromRawValue(std::string_view text);
};

}  // namespace vindle
