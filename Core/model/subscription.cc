#include "model/subscription.h"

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

Json Subscription::toJSON(DateStrategy dates) const {
  KeyedWriter w(dates);
  w.put("id", id);
  w.put("name", name);
  w.put("url", url);
  w.put("autoUpdate", autoUpdate);
  w.putIfPresent("lastUpdated", lastUpdated);
  return w.take();
}

Subscription Subscription::decode(const Json& object, std::string_view path, DateStrategy dates) {
  KeyedReader r(object, path, dates);
  Subscription out;
  out.id = r.required<Uuid>("id");
  out.name = r.required<std::string>("name");
  out.url = r.required<std::string>("url");
  if (!isValidURLText(out.url)) throwDataCorrupted(r.pathOf("url"), "invalid URL string");
  out.autoUpdate = r.required<bool>("autoUpdate");
  out.lastUpdated = r.optional<Date>("lastUpdated");
  return out;
}

Subscription Subscription::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

bool operator==(const Subscription& a, const Subscription& b) {
  return a.id == b.id && canonicallyEqual(a.name, b.name) && a.url == b.url && a.autoUpdate == b.autoUpdate &&
         a.lastUpdated == b.lastUpdated;
}

}  // namespace vindle
