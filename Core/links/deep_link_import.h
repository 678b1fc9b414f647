#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vindle {

// Why an import deep link is refused: the kind and the scheme or type met
// (the application words it).
struct DeepLinkImportError {
  enum class Kind { unsupportedScheme, unknownType, missingURL, malformedURL, subscriptionRequiresHTTP };

  Kind kind;
  std::string payload;  // the scheme or the type, lower-cased; empty otherwise

  bool operator==(const DeepLinkImportError&) const = default;
};

// What an import deep link (".../import?url=...&type=...&name=...") asks for:
// a subscription at a web address, or one share link.
struct DeepLinkImportRequest {
  enum class Kind { subscription, shareLink };

  std::string url;  // as the link gave it, case and text unchanged
  Kind kind = Kind::shareLink;
  std::optional<std::string> displayName;  // cleaned, at most 64 characters

  // Reads the incoming link's "url", "type" and "name" query items.
  static std::variant<DeepLinkImportRequest, DeepLinkImportError> fromLink(std::string_view incomingLink);

  // A subscription fetched over plain http.
  bool usesPlainHTTP() const;

  bool operator==(const DeepLinkImportRequest&) const = default;
};

// The proposed display name with bidirectional controls removed, control
// characters turned into blanks, runs of white space collapsed and the result
// cut to 64 user-perceived characters; nothing when it ends up empty.
std::optional<std::string> cleanImportDisplayName(std::string_view name);

}  // namespace vindle
