#include "model/text.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>
#include <unicode/utf8.h>

#include <memory>

#include "support/text.h"

namespace vindle {

namespace {

bool isASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

icu::UnicodeString fromUTF8(std::string_view s) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
}

std::string toUTF8(const icu::UnicodeString& u) {
  std::string out;
  u.toUTF8String(out);
  return out;
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2* nfd() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = icu::Normalizer2::getNFDInstance(status);
  return U_SUCCESS(status) ? n : nullptr;
}

bool isLineBreak(UChar32 c) {
  return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isTrimmable(UChar32 c, bool lineBreaks) {
  if (isLineBreak(c)) return lineBreaks;
  return u_isUWhiteSpace(c);
}

}  // namespace

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  if (isASCII(a) && isASCII(b)) return false;
  const icu::Normalizer2* n = nfc();
  if (!n) return false;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString na = n->normalize(fromUTF8(a), status);
  icu::UnicodeString nb = n->normalize(fromUTF8(b), status);
  if (U_FAILURE(status)) return false;
  return na == nb;
}

std::string nfcNormalized(std::string_view text) {
  if (isASCII(text)) return std::string(text);
  const icu::Normalizer2* n = nfc();
  if (!n) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString out = n->normalize(fromUTF8(text), status);
  return U_SUCCESS(status) ? toUTF8(out) : std::string(text);
}

std::string unicodeLowercased(std::string_view text) {
  if (isASCII(text)) return ascii::toLower(text);
  icu::UnicodeString u = fromUTF8(text);
  u.toLower(icu::Locale::getRoot());
  return toUTF8(u);
}

namespace {
// White_Space among ASCII: tab to carriage return, and space.
bool isTrimmableASCII(char c, bool lineBreaks) {
  if (c >= 0x0A && c <= 0x0D) return lineBreaks;
  return c == '\t' || c == ' ';
}
}  // namespace

std::string trimmedUnicode(std::string_view text, bool lineBreaks) {
  if (isASCII(text)) {
    // Most text is ASCII: ICU's tables stay untouched for it.
    std::size_t start = 0, end = text.size();
    while (start < end && isTrimmableASCII(text[start], lineBreaks)) ++start;
    while (end > start && isTrimmableASCII(text[end - 1], lineBreaks)) --end;
    return std::string(text.substr(start, end - start));
  }
  icu::UnicodeString u = fromUTF8(text);
  int32_t start = 0, end = u.length();
  while (start < end) {
    UChar32 c = u.char32At(start);
    if (!isTrimmable(c, lineBreaks)) break;
    start += U16_LENGTH(c);
  }
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    UChar32 c = u.char32At(prev);
    if (!isTrimmable(c, lineBreaks)) break;
    end = prev;
  }
  if (start == 0 && end == u.length()) return std::string(text);
  return toUTF8(u.tempSubStringBetween(start, end));
}

std::string foldedForSearch(std::string_view text) {
  icu::UnicodeString u = fromUTF8(text);
  if (!isASCII(text)) {
    // Diacritics off: decompose, drop the combining marks, recompose.
    const icu::Normalizer2* d = nfd();
    const icu::Normalizer2* c = nfc();
    UErrorCode status = U_ZERO_ERROR;
    if (d && c) {
      icu::UnicodeString decomposed = d->normalize(u, status);
      if (U_SUCCESS(status)) {
        icu::UnicodeString stripped;
        for (int32_t i = 0; i < decomposed.length();) {
          UChar32 ch = decomposed.char32At(i);
          if (u_charType(ch) != U_NON_SPACING_MARK) stripped.append(ch);
          i += U16_LENGTH(ch);
        }
        icu::UnicodeString recomposed = c->normalize(stripped, status);
        if (U_SUCCESS(status)) u = recomposed;
      }
    }
  }
  u.foldCase(U_FOLD_CASE_DEFAULT);
  return trimmedUnicode(toUTF8(u), true);
}

bool isUnicodeWhitespace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string> splitOnWhitespace(std::string_view text) {
  std::vector<std::string> out;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  int32_t i = 0, start = -1;
  while (i < length) {
    int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    bool space = c >= 0 && u_isUWhiteSpace(c);
    if (space) {
      if (start >= 0) out.emplace_back(text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  if (start >= 0) out.emplace_back(text.substr(static_cast<size_t>(start)));
  return out;
}

std::vector<std::string> graphemeClusters(std::string_view text) {
  std::vector<std::string> out;
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) it.reset();
    return it;
  }();
  if (!iterator) {
    // Without ICU's data, fall back to one code point per character.
    for (int32_t i = 0; i < u.length();) {
      UChar32 c = u.char32At(i);
      std::string s;
      icu::UnicodeString(c).toUTF8String(s);
      out.push_back(std::move(s));
      i += U16_LENGTH(c);
    }
    return out;
  }
  iterator->setText(u);
  int32_t start = iterator->first();
  for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; start = end, end = iterator->next()) {
    std::string s;
    u.tempSubStringBetween(start, end).toUTF8String(s);
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vindle
