#pragma once

// Unicode text helpers of the model (ICU underneath).

#include <optional>
#include <string>
#include <string_view>

namespace vindle {

// True when the two UTF-8 texts are the same sequence of characters up to
// canonical equivalence ("é" precomposed equals "e" + combining acute).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Unicode lower-case mapping (root locale, no other folding, no trimming).
std::string unicodeLowercased(std::string_view text);

// Case- and diacritic-insensitive fold ("É" and "e" fold alike) followed by
// trimming of white space and line breaks at both ends.
std::string foldedForSearch(std::string_view text);

// Trims Unicode white space (and, with `lineBreaks`, line breaks) at both ends.
std::string trimmedUnicode(std::string_view text, bool lineBreaks);

}  // namespace vindle
