#pragma once

// Unicode text helpers of the model (ICU underneath).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle {

// True when the two UTF-8 texts are the same sequence of characters up to
// canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Canonical composition (NFC) of UTF-8 text.
std::string nfcNormalized(std::string_view text);

// Unicode lower-case mapping (root locale, no other folding, no trimming).
std::string unicodeLowercased(std::string_view text);

// Case- and diacritic-insensitive fold ("É" and "e" fold alike) followed by
// trimming of white space and line breaks at both ends.
std::string foldedForSearch(std::string_view text);

// Trims Unicode white space (and, with `lineBreaks`, line breaks) at both ends.
std::string trimmedUnicode(std::string_view text, bool lineBreaks);

// Splits at runs of Unicode white space (line breaks and tabs included),
// dropping empty pieces.
std::vector<std::string> splitOnWhitespace(std::string_view text);

// The user-perceived characters (extended grapheme clusters) of `text`.
std::vector<std::string> graphemeClusters(std::string_view text);

// True when `c` (a code point) is Unicode white space or a line break.
bool isUnicodeWhitespace(char32_t c);

}  // namespace vindle
