#include "dns/nameserver_policy.h"

#include "dns/dns_text.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

std::string trimSpaces(std::string_view s) { return text::trimmed(s, false); }

}  // namespace

PolicyMap NameserverPolicy::normalized(const PolicyEntries& policy) {
  PolicyMap out;
  for (const auto& [key, servers] : policy) {
    std::vector<std::string> cleaned;
    for (const auto& s : servers) {
      std::string t = trimSpaces(s);
      if (!t.empty()) cleaned.push_back(std::move(t));
    }
    if (cleaned.empty()) continue;
    for (std::string_view name : ascii::split(key, ',')) {
      std::string piece = ascii::toLower(trimSpaces(name));
      if (!piece.empty() && piece.find(':') == std::string::npos) out[piece] = cleaned;
    }
  }
  return out;
}

PolicyMap NameserverPolicy::normalized(const PolicyMap& policy) {
  return normalized(PolicyEntries(policy.begin(), policy.end()));
}

std::optional<NameserverPolicy::Match> NameserverPolicy::match(std::string_view domain, const PolicyMap& policy) {
  if (policy.empty()) return std::nullopt;
  std::string d = ascii::toLower(domain);
  if (!d.empty() && d.back() == '.') d.pop_back();
  if (d.empty()) return std::nullopt;
  auto hit = [&](const std::string& key) -> std::optional<Match> {
    auto it = policy.find(key);
    if (it == policy.end()) return std::nullopt;
    return Match{it->first, it->second};
  };
  if (auto m = hit(d)) return m;
  // Offsets where each suffix starts: label i begins after the (i-1)th dot.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < d.size(); ++i)
    if (d[i] == '.') starts.push_back(i + 1);
  if (starts.size() >= 2) {
    if (auto m = hit("*." + d.substr(starts[1]))) return m;
  }
  if (auto m = hit("+." + d)) return m;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    std::string s = d.substr(starts[i]);
    if (auto m = hit("+." + s)) return m;
    if (auto m = hit("." + s)) return m;
  }
  return std::nullopt;
}

}  // namespace vindle::dns
