#pragma once

// Decides what a piece of imported text is before anything parses it: a
// sing-box JSON document, a Clash profile, an INI profile with sections, a
// WireGuard file, a list of share links (plain or base64), or none of these.

#include <optional>
#include <string>
#include <string_view>

namespace vindle::profiles {

enum class SourceFormat { singbox, clash, surgeINI, wireguardConf, uriList, base64URIList, unknown };

std::string_view rawValue(SourceFormat format);
std::optional<SourceFormat> sourceFormatFromRawValue(std::string_view text);

enum class InputKind { link, document, unusable };

struct ConfigSourceSniffer {
  static SourceFormat sniff(std::string_view text);
  // The sniff, and for a base64 link list the list it decoded (what
  // uriListText gives), so that the caller does not decode it again.
  struct Sniffed {
    SourceFormat format = SourceFormat::unknown;
    std::optional<std::string> decodedLinks;
  };
  static Sniffed sniffDecoding(std::string_view text);
  static InputKind inputKind(std::string_view text);
  // The share-link list a link-list document carries; nothing for other formats.
  static std::optional<std::string> uriListText(std::string_view text, SourceFormat format);
  // Whether a line opens, in its first column, with a Clash profile's key
  // and ":": a text of no known format that does is a profile the YAML
  // reader refused, and its reader's words say why.
  static bool opensWithProfileKey(std::string_view text);
};

}  // namespace vindle::profiles
