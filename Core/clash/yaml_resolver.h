#pragma once

// The YAML 1.1 reading of untagged plain scalars: which type a reader gives
// the text, and the value of the integer forms. It errs on the side of
// non-text: anything that one of the common readers takes for a number, a
// Boolean, a null, a date or a merge marker counts as such, so the writer
// quotes it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace vindle::yaml {

enum class PlainType { null, boolean, integer, floating, timestamp, special, text };

// Null: "", "~", "null"; Booleans: yes/no/on/off/y/n/true/false in their three
// spellings; integers: "_" separators, 0b, 0o, 0x, leading-0 octal and base 60;
// floats: with a dot or an exponent, .inf and .nan; timestamps: a leading
// yyyy-m-d; special: "<<" and "=".
PlainType resolvePlain(std::string_view text);

// The value of a YAML 1.1 integer form; nothing for other texts and for values
// outside the signed 64-bit range.
std::optional<std::int64_t> plainInteger(std::string_view text);

}  // namespace vindle::yaml
