#pragma once

// Small text functions shared by the share-link readers. Texts are UTF-8; the
// character classes follow Unicode's White_Space property.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::links {

// Trims spaces, tabs and the other Unicode space separators and, with the
// first form, line breaks (LF, VT, FF, CR, NEL, LS, PS) too.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
std::string_view trimWhitespace(std::string_view text);

// True when `text` starts with a Unicode white-space or line-break character;
// `length` receives its byte length.
bool startsWithWhitespaceOrNewline(std::string_view text, size_t& length);

// A whole number in base 10 with an optional leading "+" or "-", nothing else,
// that fits a signed 64-bit integer.
std::optional<std::int64_t> parseWholeNumber(std::string_view text);

// Splits once at `separator`, passing over empty pieces the way a split that
// omits empty pieces does: "==x" gives ["x"], "a==x" gives ["a", "=x"].
std::vector<std::string_view> splitOnceOmittingEmpty(std::string_view text, char separator);
// Splits into lines at LF, CR, CR LF counted as two breaks, VT, FF, NEL, LS and PS.
std::vector<std::string_view> splitLines(std::string_view text);

// The text up to the first line break, and whether `text` starts with one.
std::string_view firstLine(std::string_view text);
bool startsWithLineBreak(std::string_view text, size_t& length);

// Replaces every occurrence of `from` with `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

}  // namespace vindle::links
