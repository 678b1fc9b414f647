#include "rules/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "support/text.h"

namespace vindle::rules::text {

namespace {

UChar32 codePointAt(std::string_view text, std::size_t pos, std::size_t& next) {
  int32_t i = static_cast<int32_t>(pos);
  const auto length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  next = static_cast<std::size_t>(i);
  return c < 0 ? 0xFFFD : c;
}

bool isNumeric(UChar32 c) {
  auto type = u_charType(c);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

template <typename Pred>
bool every(std::string_view text, Pred pred) {
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t next = pos;
    if (!pred(codePointAt(text, pos, next))) return false;
    pos = next;
  }
  return true;
}

bool inExtra(std::string_view extra, UChar32 c) { return c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos; }

}  // namespace

std::vector<std::string_view> splitLines(std::string_view text) { return unicode::splitLines(text); }

std::string_view trimBlanks(std::string_view text) { return unicode::trimBlanks(text); }
std::string_view trimSpace(std::string_view text) { return unicode::trimSpace(text); }

std::size_t codePointCount(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) codePointAt(text, pos, pos);
  return count;
}

std::string_view prefixOfCodePoints(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) codePointAt(text, pos, pos);
  return text.substr(0, pos);
}

bool allNumeric(std::string_view text, std::string_view extra) {
  return every(text, [&](UChar32 c) { return isNumeric(c) || inExtra(extra, c); });
}

bool allLettersDigits(std::string_view text, std::string_view extra) {
  return every(text, [&](UChar32 c) { return u_isalpha(c) || isNumeric(c) || inExtra(extra, c); });
}

std::string asciiLower(std::string_view text) { return ascii::toLower(text); }
std::string asciiUpper(std::string_view text) { return ascii::toUpper(text); }

}  // namespace vindle::rules::text
