#include "model/subscription.h"

#include "model/json_fields.h"
#include "model/text.h"
#include "support/url.h"

namespace vindle {

bool Subscription::isValidURLText(std::string_view text) {
  if (text.empty() || !isValidUTF8(text)) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return false;
  size_t colon = text.find(':');
  size_t slash = text.find('/');
  bool hasScheme = colon != std::string_view::npos && colon > 0 && (slash == std::string_view::npos || colon < slash);
  return !hasScheme || parseURL(text).has_value();
}

std::string Subscription::urlWithoutSecrets(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority || parsed->percentEncodedHost.empty()) return "redacted:";
  std::string out = parsed->scheme + "://";
  out += parsed->hostIsIPv6Literal ? "[" + parsed->percentEncodedHost + "]" : parsed->percentEncodedHost;
  if (parsed->port) out += ":" + std::to_string(*parsed->port);
  return out;
}

const auto kSubscriptionFields =
    std::tuple{json_fields::required("id", &Subscription::id),
               json_fields::required("name", &Subscription::name),
               json_fields::custom("url", &Subscription::url,
                                   [](const KeyedReader& r, const char* key) {
                                     auto url = r.required<std::string>(key);
                                     if (!Subscription::isValidURLText(url))
                                       throwDataCorrupted(r.pathOf(key), "invalid URL string");
                                     return url;
                                   }),
               json_fields::required("autoUpdate", &Subscription::autoUpdate),
               json_fields::optional("lastUpdated", &Subscription::lastUpdated)};

VINDLE_JSON_FIELD_CODING(Subscription, kSubscriptionFields)

Subscription Subscription::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

bool operator==(const Subscription& a, const Subscription& b) {
  return a.id == b.id && canonicallyEqual(a.name, b.name) && a.url == b.url && a.autoUpdate == b.autoUpdate &&
         a.lastUpdated == b.lastUpdated;
}

}  // namespace vindle
