#pragma once

// Unicode-aware line and blank handling shared by the readers of this
// library. Invalid UTF-8 bytes read as U+FFFD, one per byte, and never stop
// a scan.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::rules::text {

// Splits at LF, VT, FF, CR, U+0085, U+2028 and U+2029 (CR LF gives an empty
// line between them).
std::vector<std::string_view> splitLines(std::string_view text);
// Without space, tab and the Unicode space separators at either end.
std::string_view trimBlanks(std::string_view text);
// Without blanks and line breaks at either end.
std::string_view trimSpace(std::string_view text);
std::size_t codePointCount(std::string_view text);
// The first `count` code points.
std::string_view prefixOfCodePoints(std::string_view text, std::size_t count);
// True when every code point is a letter (`letters`), a numeric character or
// one of `extra`.
bool allNumeric(std::string_view text, std::string_view extra = {});
bool allLettersDigits(std::string_view text, std::string_view extra);
// A-Z and a-z changed, every other byte kept (keywords, prefixes, codes).
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

}  // namespace vindle::rules::text
