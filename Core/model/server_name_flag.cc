#include "model/server_name_flag.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <vector>

#include "model/text.h"
#include "support/url.h"

namespace vindle {

namespace {

std::vector<char32_t> scalars(std::string_view character) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
  std::vector<char32_t> out;
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

std::vector<std::string> characters(std::string_view text) { return graphemeClusters(text); }

std::string trimmed(std::string_view text) { return trimmedUnicode(text, /*lineBreaks=*/true); }

bool isSeparator(std::string_view character) {
  return character == "-" || character == "\xC2\xB7" || character == "|";
}

}  // namespace

std::string ServerNameFlag::decodedName(std::string_view name) {
  if (name.find('%') == std::string_view::npos) return std::string(name);
  if (auto decoded = percentDecode(name)) return *decoded;
  return std::string(name);
}

bool ServerNameFlag::isFlag(std::string_view character) {
  auto s = scalars(character);
  if (s.size() == 2 && isRegionalIndicator(s[0]) && isRegionalIndicator(s[1])) return true;
  if (!s.empty() && s[0] == 0x1F3F4) {
    for (char32_t c : s)
      if (c >= 0xE0060 && c <= 0xE007F) return true;
  }
  return false;
}

bool ServerNameFlag::isEmoji(std::string_view character) {
  auto s = scalars(character);
  if (s.empty()) return false;
  if (u_hasBinaryProperty(static_cast<UChar32>(s[0]), UCHAR_EMOJI_PRESENTATION)) return true;
  for (char32_t c : s)
    if (c == 0xFE0F) return true;
  return false;
}

std::optional<std::string> ServerNameFlag::leadingFlag(std::string_view text) {
  for (const auto& character : characters(text)) {
    if (isFlag(character)) return character;
    if (isEmoji(character)) return std::nullopt;
  }
  return std::nullopt;
}

ServerNameFlag::Parsed ServerNameFlag::split(std::string_view name) {
  std::string decoded = decodedName(name);
  auto flag = leadingFlag(decoded);
  if (!flag) return {std::nullopt, decoded};

  std::string rest = decoded;
  rest.erase(rest.find(*flag), flag->size());
  rest = trimmed(rest);
  while (!rest.empty()) {
    auto chars = characters(rest);
    if (!isSeparator(chars.front())) break;
    rest = trimmed(std::string_view(rest).substr(chars.front().size()));
  }
  if (rest.empty()) return {flag, decoded};
  return {flag, rest};
}

}  // namespace vindle
