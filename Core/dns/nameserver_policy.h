#pragma once

// Which DNS servers answer for which domains: a mapping from domain patterns
// ("name", "*.parent", "+.name", ".name") to server texts, as a profile's
// nameserver policy writes it. Pure functions; the server texts are not read
// here.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vindle::dns {

using PolicyMap = std::map<std::string, std::vector<std::string>>;
// Entries in the order the document gives them.
using PolicyEntries = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct NameserverPolicy {
  // Trims server texts (spaces and tabs, not line breaks) and drops empty
  // ones; drops entries left without servers; splits keys at "," into
  // trimmed, lower-cased patterns, dropping empty ones and any holding ":".
  // When two keys give the same pattern, the later entry wins.
  static PolicyMap normalized(const PolicyEntries& policy);
  static PolicyMap normalized(const PolicyMap& policy);

  struct Match {
    std::string key;
    std::vector<std::string> servers;
    bool operator==(const Match&) const = default;
  };
  // The entry governing `domain`, most specific first: d, "*." parent,
  // "+." d, then for each shorter suffix s "+." s and "." s.
  static std::optional<Match> match(std::string_view domain, const PolicyMap& policy);
};

}  // namespace vindle::dns
