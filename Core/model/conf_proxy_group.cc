#include "model/conf_proxy_group.h"

#include <tuple>

#include "model/json_fields.h"
#include "model/text.h"
#include "support/text.h"

namespace vindle {

namespace {

std::string trimmed(std::string_view text) { return trimmedUnicode(text, /*lineBreaks=*/false); }

std::optional<std::string> nonEmptyParameter(const std::map<std::string, std::string>& parameters,
                                             const char* key) {
  auto it = parameters.find(key);
  if (it == parameters.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

}  // namespace

std::optional<ConfProxyGroup> ConfProxyGroup::parse(std::string_view name, std::string_view definition) {
  ConfProxyGroup group;
  group.name = trimmed(name);
  if (group.name.empty()) return std::nullopt;

  std::vector<std::string_view> elements = ascii::split(definition, ',');

  std::string type = trimmed(elements.front());
  if (type.empty()) return std::nullopt;
  group.type = unicodeLowercased(type);

  for (size_t i = 1; i < elements.size(); ++i) {
    std::string element = trimmed(elements[i]);
    if (element.empty()) continue;
    size_t eq = element.find('=');
    if (eq == std::string::npos) {
      group.items.push_back(std::move(element));
      continue;
    }
    std::string key = unicodeLowercased(trimmed(std::string_view(element).substr(0, eq)));
    if (key.empty()) continue;
    group.parameters[key] = trimmed(std::string_view(element).substr(eq + 1));
  }
  return group;
}

bool ConfProxyGroup::isHidden() const {
  auto it = parameters.find("hidden");
  if (it == parameters.end()) return false;
  std::string v = unicodeLowercased(it->second);
  return v == "1" || v == "true";
}

bool ConfProxyGroup::useFlag() const {
  auto it = parameters.find("use");
  return it != parameters.end() && unicodeLowercased(it->second) == "true";
}

std::optional<std::string> ConfProxyGroup::policyRegexFilter() const {
  return nonEmptyParameter(parameters, "policy-regex-filter");
}

std::optional<std::string> ConfProxyGroup::policySelectName() const {
  return nonEmptyParameter(parameters, "policy-select-name");
}

const auto kConfProxyGroupFields =
    std::tuple{json_fields::required("name", &ConfProxyGroup::name),
               json_fields::required("type", &ConfProxyGroup::type),
               json_fields::required("items", &ConfProxyGroup::items),
               json_fields::required("parameters", &ConfProxyGroup::parameters)};

VINDLE_JSON_FIELD_CODING(ConfProxyGroup, kConfProxyGroupFields)

ConfProxyGroup ConfProxyGroup::fromJSON(const Json& object, DateStrategy dates) { return decode(object, {}, dates); }

bool operator==(const ConfProxyGroup& a, const ConfProxyGroup& b) {
  if (!canonicallyEqual(a.name, b.name) || !canonicallyEqual(a.type, b.type)) return false;
  if (a.items.size() != b.items.size() || a.parameters.size() != b.parameters.size()) return false;
  for (size_t i = 0; i < a.items.size(); ++i)
    if (!canonicallyEqual(a.items[i], b.items[i])) return false;
  for (const auto& [key, value] : a.parameters) {
    auto it = b.parameters.find(key);
    if (it == b.parameters.end() || !canonicallyEqual(it->second, value)) return false;
  }
  return true;
}

}  // namespace vindle
