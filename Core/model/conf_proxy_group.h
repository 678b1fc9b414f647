#pragma once

// One line of a text profile's "Proxy Group" section as written, before any
// member is resolved: "<name> = <type>, <member>, ..., <key>=<value>, ...".

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/json_coding.h"

namespace vindle {

struct ConfProxyGroup {
  std::string name;  // trimmed, letter case kept
  std::string type;  // trimmed and lower-cased ("select")
  std::vector<std::string> items;                 // plain elements (member names), in order
  std::map<std::string, std::string> parameters;  // key lower-cased, value as written (trimmed)

  // Parses the two halves of a line cut at its first "="; nullopt when the
  // trimmed name or the type word is empty.
  static std::optional<ConfProxyGroup> parse(std::string_view name, std::string_view definition);

  bool isHidden() const;   // "hidden" is "1" or "true" in any case
  bool useFlag() const;    // "use" is "true" in any case ("1" does not count)
  std::optional<std::string> policyRegexFilter() const;  // non-empty "policy-regex-filter"
  std::optional<std::string> policySelectName() const;   // non-empty "policy-select-name"
  bool isSelect() const { return type == "select"; }

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static ConfProxyGroup fromJSON(const Json& object, DateStrategy dates = DateStrategy::iso8601);
  static ConfProxyGroup decode(const Json& object, std::string_view path, DateStrategy dates);

  friend bool operator==(const ConfProxyGroup& a, const ConfProxyGroup& b);
};

}  // namespace vindle
