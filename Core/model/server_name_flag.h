#pragma once

// Splits server names that carry a country flag and a separator ("🇯🇵 | Tokyo")
// into the flag and the readable rest, for the server list's badge.

#include <optional>
#include <string>
#include <string_view>

namespace vindle {

struct ServerNameFlag {
  struct Parsed {
    std::optional<std::string> flag;  // one character, absent when the name has none
    std::string name;                 // the name to show beside the flag
    bool operator==(const Parsed&) const = default;
  };

  // Percent-decodes the name first, finds its leading flag, and strips the
  // flag and any leading "-", "·" or "|" separators from the shown name. A name
  // that is only a flag and separators keeps its full (decoded) text.
  static Parsed split(std::string_view name);
  // The percent-decoded text when it contains "%" and decodes as UTF-8;
  // otherwise the text unchanged.
  static std::string decodedName(std::string_view name);
  // The first flag character, scanning from the start past plain characters;
  // an emoji that is not a flag ends the scan without a result.
  static std::optional<std::string> leadingFlag(std::string_view text);
  // `character` is one user-perceived character (grapheme cluster) in UTF-8.
  static bool isFlag(std::string_view character);
  static bool isEmoji(std::string_view character);
};

}  // namespace vindle
