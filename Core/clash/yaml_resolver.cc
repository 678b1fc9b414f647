#include "clash/yaml_resolver.h"

#include <array>
#include <limits>

namespace vindle::yaml {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool oneOf(std::string_view text, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (text == w) return true;
  }
  return false;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// Digits of `base` and "_" only, at least one character.
bool allDigits(std::string_view text, int base) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c != '_' && digitValue(c) >= base) return false;
  }
  return true;
}

// Accumulates digits (skipping "_") into a magnitude; false on overflow or
// when no digit was seen.
constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 63;  // |INT64_MIN|

// value = value * factor + add, false past the limit.
bool step(std::uint64_t& value, std::uint64_t factor, std::uint64_t add) {
  if (__builtin_mul_overflow(value, factor, &value) || __builtin_add_overflow(value, add, &value)) return false;
  return value <= kMagnitudeLimit;
}

bool accumulate(std::string_view digits, int base, std::uint64_t& value) {
  bool any = false;
  for (char c : digits) {
    if (c == '_') continue;
    if (!step(value, static_cast<std::uint64_t>(base), static_cast<std::uint64_t>(digitValue(c)))) return false;
    any = true;
  }
  return any;
}

std::optional<std::int64_t> signedValue(std::uint64_t magnitude, bool negative) {
  if (negative) return magnitude == kMagnitudeLimit ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  if (magnitude >= kMagnitudeLimit) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// ":" followed by one or two base-60 digits, repeated at least once.
bool sexagesimalTail(std::string_view tail) {
  if (tail.empty()) return false;
  size_t i = 0;
  while (i < tail.size()) {
    if (tail[i] != ':') return false;
    ++i;
    size_t start = i;
    while (i < tail.size() && isDigit(tail[i])) ++i;
    size_t n = i - start;
    if (n == 0 || n > 2) return false;
    if (n == 2 && tail[start] > '5') return false;
  }
  return true;
}

struct IntegerForm {
  bool matches = false;
  std::optional<std::int64_t> value;
};

IntegerForm integerForm(std::string_view text) {
  IntegerForm out;
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty()) return out;
  int base = 10;
  std::string_view digits = body;
  if (body.size() > 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'o' || body[1] == 'x')) {
    base = body[1] == 'b' ? 2 : body[1] == 'o' ? 8 : 16;
    digits = body.substr(2);
    if (!allDigits(digits, base)) return out;
  } else if (body == "0") {
    digits = body;
  } else if (body[0] == '0') {
    if (!allDigits(body.substr(1), 8)) return out;
    base = 8;
    digits = body.substr(1);
  } else if (isDigit(body[0])) {
    size_t colon = body.find(':');
    if (colon != std::string_view::npos) {
      if (!allDigits(body.substr(0, colon), 10) || !sexagesimalTail(body.substr(colon))) return out;
      out.matches = true;
      std::uint64_t value = 0;
      if (!accumulate(body.substr(0, colon), 10, value)) return out;
      std::string_view tail = body.substr(colon);
      while (!tail.empty()) {
        tail.remove_prefix(1);
        size_t n = 0;
        while (n < tail.size() && isDigit(tail[n])) ++n;
        std::uint64_t part = 0;
        accumulate(tail.substr(0, n), 10, part);
        if (!step(value, 60, part)) return out;
        tail.remove_prefix(n);
      }
      out.value = signedValue(value, negative);
      return out;
    }
    if (!allDigits(body, 10)) return out;
  } else {
    return out;
  }
  out.matches = true;
  std::uint64_t value = 0;
  if (!accumulate(digits, base, value)) return out;
  out.value = signedValue(value, negative);
  return out;
}

// [eE][-+]?[0-9]+ (the sign is optional here: several readers accept 1e3).
bool exponent(std::string_view text) {
  if (text.size() < 2 || (text[0] != 'e' && text[0] != 'E')) return false;
  text.remove_prefix(1);
  if (text[0] == '-' || text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool floatForm(std::string_view text) {
  if (oneOf(text, {".nan", ".NaN", ".NAN"})) return true;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '-' || body[0] == '+')) body.remove_prefix(1);
  if (oneOf(body, {".inf", ".Inf", ".INF"})) return true;
  if (body.empty()) return false;
  size_t i = 0;
  while (i < body.size() && (isDigit(body[i]) || body[i] == '_')) ++i;
  bool leadingDigits = i > 0 && isDigit(body[0]);
  if (i > 0 && !leadingDigits) return false;
  // Base 60 with a fraction: 190:20:30.15
  if (leadingDigits && i < body.size() && body[i] == ':') {
    size_t dot = body.find('.', i);
    if (dot == std::string_view::npos) return false;
    if (!sexagesimalTail(body.substr(i, dot - i))) return false;
    std::string_view frac = body.substr(dot + 1);
    for (char c : frac) {
      if (!isDigit(c) && c != '_') return false;
    }
    return true;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    size_t fracStart = i;
    while (i < body.size() && (isDigit(body[i]) || body[i] == '_')) ++i;
    if (!leadingDigits && (i == fracStart || !isDigit(body[fracStart]))) return false;
    if (i == body.size()) return true;
    return exponent(body.substr(i));
  }
  return leadingDigits && i < body.size() && exponent(body.substr(i));
}

bool timestampPrefix(std::string_view text) {
  if (text.size() < 8) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (!isDigit(text[i])) return false;
  }
  size_t i = 4;
  for (int part = 0; part < 2; ++part) {
    if (i >= text.size() || text[i] != '-') return false;
    ++i;
    size_t start = i;
    while (i < text.size() && isDigit(text[i]) && i - start < 2) ++i;
    if (i == start) return false;
  }
  return true;
}

}  // namespace

PlainType resolvePlain(std::string_view text) {
  if (text.empty() || oneOf(text, {"~", "null", "Null", "NULL"})) return PlainType::null;
  if (oneOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "true", "True", "TRUE", "false",
                   "False", "FALSE", "on", "On", "ON", "off", "Off", "OFF"})) {
    return PlainType::boolean;
  }
  if (text == "<<" || text == "=") return PlainType::special;
  char first = text[0];
  if (!isDigit(first) && first != '-' && first != '+' && first != '.') return PlainType::text;
  if (integerForm(text).matches) return PlainType::integer;
  // Decimal digits with leading zeros ("08") read as integers in YAML 1.2.
  {
    std::string_view body = text;
    if (body[0] == '-' || body[0] == '+') body.remove_prefix(1);
    if (!body.empty() && isDigit(body[0]) && allDigits(body, 10)) return PlainType::integer;
  }
  if (floatForm(text)) return PlainType::floating;
  if (timestampPrefix(text)) return PlainType::timestamp;
  return PlainType::text;
}

std::optional<std::int64_t> plainInteger(std::string_view text) { return integerForm(text).value; }

}  // namespace vindle::yaml
