#include "storage/subscription.h"

namespace vindle::storage {

Json Subscription::toJSON() const {
  Json j = Json::object();
  j["id"] = id.string();
  j["name"] = name;
  j["url"] = url;
  j["autoUpdate"] = autoUpdate;
  if (lastUpdated) j["lastUpdated"] = formatISO8601(*lastUpdated);
  return j;
}

std::optional<Subscription> Subscription::fromJSON(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* k) -> std::optional<std::string> {
    auto it = j.find(k);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  Subscription s;
  auto id = text("id");
  auto parsed = id ? Uuid::parse(*id) : std::nullopt;
  auto name = text("name");
  auto url = text("url");
  auto autoUpdate = j.find("autoUpdate");
  if (!parsed || !name || !url || autoUpdate == j.end() || !autoUpdate->is_boolean()) return std::nullopt;
  s.id = *parsed;
  s.name = *name;
  s.url = *url;
  s.autoUpdate = autoUpdate->get<bool>();
  if (auto it = j.find("lastUpdated"); it != j.end() && !it->is_null()) {
    if (!it->is_string()) return std::nullopt;
    s.lastUpdated = parseISO8601(it->get<std::string>());
    if (!s.lastUpdated) return std::nullopt;
  }
  return s;
}

}  // namespace vindle::storage
