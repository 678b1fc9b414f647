#pragma once

// Small text helpers shared by the DNS services.

#include <string>
#include <string_view>

namespace vindle::dns::text {

// ASCII letters lower-cased; other bytes unchanged.
std::string lowered(std::string_view s);
// Without white space and line breaks (ASCII, U+0085, U+00A0 and the Unicode
// space separators) at both ends.
std::string trimmed(std::string_view s);
// Invalid UTF-8 sequences replaced by U+FFFD.
std::string repairedUTF8(std::string_view bytes);
bool startsWith(std::string_view s, std::string_view prefix);

}  // namespace vindle::dns::text
