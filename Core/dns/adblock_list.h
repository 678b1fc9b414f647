#pragma once

// The blocked names of an ad-block list. A ".conf" rule list gives the values
// of its DOMAIN and DOMAIN-SUFFIX rules whose policy rejects; a list without
// such rules is read line by line as hosts-file lines ("0.0.0.0 name"),
// adblock-style network rules ("||name^") or bare domain lists ("name",
// ".name", "+.name"), comments and anything else skipped. Names are
// lower-cased and kept in list order, duplicates included.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vindle {
struct AppConfiguration;
}

namespace vindle::dns {

inline constexpr std::size_t kAdBlockListMaxBytes = 64u << 20;
inline constexpr std::size_t kAdBlockListMaxNames = 4u << 20;

struct AdBlockListNames {
  std::vector<std::string> names;
  bool overCap = false;  // more than kAdBlockListMaxNames names
};

// The reject rules' names of a parsed ".conf" list.
std::vector<std::string> rejectedDomains(const AppConfiguration& configuration);
// One line of a hosts, adblock-style or domain list; nothing for other lines.
std::optional<std::string> listLineDomain(std::string_view line);
AdBlockListNames parseAdBlockList(std::string_view text, std::size_t maxNames = kAdBlockListMaxNames);

}  // namespace vindle::dns
