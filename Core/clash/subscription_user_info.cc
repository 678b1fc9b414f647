#include "clash/subscription_user_info.h"

#include <cmath>
#include <string>

#include "clash/clash_compat.h"
#include "support/text.h"

namespace vindle {

std::optional<std::int64_t> SubscriptionUserInfo::used() const {
  if (!upload && !download) return std::nullopt;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(upload.value_or(0), download.value_or(0), &sum)) return std::nullopt;
  return sum;
}

std::optional<std::int64_t> SubscriptionUserInfo::remaining() const {
  auto spent = used();
  if (!total || !spent) return std::nullopt;
  std::int64_t left = 0;
  if (__builtin_sub_overflow(*total, *spent, &left)) return std::nullopt;
  return left < 0 ? 0 : left;
}

std::optional<SubscriptionUserInfo> SubscriptionUserInfo::parse(std::string_view header) {
  SubscriptionUserInfo info;
  bool known = false;
  std::string_view rest = header;
  for (;;) {
    size_t semi = rest.find(';');
    std::string_view piece = rest.substr(0, semi);
    // Leading "=" characters are skipped; the key runs to the next "=".
    size_t start = piece.find_first_not_of('=');
    if (start != std::string_view::npos) {
      piece.remove_prefix(start);
      size_t eq = piece.find('=');
      if (eq != std::string_view::npos && eq + 1 < piece.size()) {
        std::string key = ascii::toLower(ClashCompat::trim(piece.substr(0, eq)));
        std::string_view value = ClashCompat::trim(piece.substr(eq + 1));
        if (key == "upload" || key == "download" || key == "total") {
          known = true;
          std::optional<std::int64_t> number = ClashCompat::decimalInteger(value);
          (key == "upload" ? info.upload : key == "download" ? info.download : info.total) = number;
        } else if (key == "expire") {
          known = true;
          std::string text(value);
          char* end = nullptr;
          double seconds = text.empty() ? 0 : std::strtod(text.c_str(), &end);
          bool whole = !text.empty() && end == text.c_str() + text.size() && !std::isspace(static_cast<unsigned char>(text[0]));
          if (whole && std::isfinite(seconds) && seconds > 0) info.expire = Date::fromUnixSeconds(seconds);
        }
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  if (!known) return std::nullopt;
  return info;
}

}  // namespace vindle
