#pragma once

// Text helpers. `ascii`: trimming, case folding, case-blind comparison and
// splitting, where only the ASCII letters change case and only the bytes named
// count as space; every other byte (UTF-8 sequences included) is kept as it
// is. `unicode`: trims of the Unicode blanks in UTF-8 text. For ICU case
// folding and normalisation see model/text.h.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vindle::ascii {

// What isspace() matches in the C locale.
inline constexpr std::string_view kWhitespace = " \t\n\r\f\v";
// Space and horizontal tab (HTTP's optional white space, config blanks).
inline constexpr std::string_view kBlanks = " \t";

constexpr char toLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char toUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);

// `text` without the bytes of `chars` at both ends, or at one end.
std::string_view trim(std::string_view text, std::string_view chars = kWhitespace);
std::string_view trimLeft(std::string_view text, std::string_view chars = kWhitespace);
std::string_view trimRight(std::string_view text, std::string_view chars = kWhitespace);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);
bool endsWithIgnoringCase(std::string_view text, std::string_view suffix);
// True for an empty `part` too.
bool containsIgnoringCase(std::string_view text, std::string_view part);

// The pieces between the separators: "a,,b" gives "a", "", "b"; "" gives one
// empty piece. The second form leaves the empty pieces out ("" gives none).
std::vector<std::string_view> split(std::string_view text, char separator);
std::vector<std::string_view> splitOmittingEmpty(std::string_view text, char separator);
// The same with every byte of `separators` a separator: "a\r\nb" at "\r\n"
// gives "a", "", "b"; splitAtAnyOmittingEmpty(text, kWhitespace) gives the
// words of a line.
std::vector<std::string_view> splitAtAny(std::string_view text, std::string_view separators);
std::vector<std::string_view> splitAtAnyOmittingEmpty(std::string_view text, std::string_view separators);

}  // namespace vindle::ascii

namespace vindle::unicode {

// `text` without tabs and the space separators (U+0020, U+00A0, U+1680,
// U+2000 to U+200A, U+202F, U+205F, U+3000) at both ends. Bytes that are not
// valid UTF-8 are never blank.
std::string_view trimBlanks(std::string_view text);
// The same, and the line breaks LF, VT, FF, CR, U+0085, U+2028 and U+2029.
std::string_view trimSpace(std::string_view text);

// The pieces between those line breaks, each break on its own: "a\r\nb" gives
// "a", "", "b"; "" gives one empty piece. Only well-formed sequences break
// (an overlong form of LF is no line break).
std::vector<std::string_view> splitLines(std::string_view text);

// The byte length of the well-formed UTF-8 sequence that starts at
// text[at] (1 for ASCII), or 0 where none does: a continuation byte, a lead
// byte of an overlong form, a surrogate or a value past U+10FFFF, or a
// sequence cut short. The caller checked at < text.size().
std::size_t utf8SequenceLength(std::string_view text, std::size_t at);
// The text with every byte that starts no well-formed sequence replaced by
// U+FFFD; valid text comes back as it is.
std::string repairedUTF8(std::string_view text);

}  // namespace vindle::unicode
