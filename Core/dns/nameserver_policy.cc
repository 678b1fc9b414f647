#include "dns/nameserver_policy.h"

#include <cctype>

namespace vindle::dns {

namespace {

// Unicode space separators and the tab; line breaks are kept.
bool spaceAt(std::string_view s, std::size_t i, std::size_t& width, bool backwards) {
  auto u = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  if (!backwards) {
    if (s[i] == ' ' || s[i] == '\t') return width = 1, true;
    if (u(i) == 0xC2 && i + 1 < s.size() && u(i + 1) == 0xA0) return width = 2, true;
    if (u(i) == 0xE1 && i + 2 < s.size() && u(i + 1) == 0x9A && u(i + 2) == 0x80) return width = 3, true;
    if (u(i) == 0xE2 && i + 2 < s.size() && u(i + 1) == 0x80 && (u(i + 2) <= 0x8A || u(i + 2) == 0xAF))
      return width = 3, true;
    if (u(i) == 0xE2 && i + 2 < s.size() && u(i + 1) == 0x81 && u(i + 2) == 0x9F) return width = 3, true;
    if (u(i) == 0xE3 && i + 2 < s.size() && u(i + 1) == 0x80 && u(i + 2) == 0x80) return width = 3, true;
    return false;
  }
  // i is one past the end of the candidate.
  if (s[i - 1] == ' ' || s[i - 1] == '\t') return width = 1, true;
  if (i >= 2 && spaceAt(s, i - 2, width, false) && width == 2) return true;
  if (i >= 3 && spaceAt(s, i - 3, width, false) && width == 3) return true;
  return false;
}

std::string trimSpaces(std::string_view s) {
  std::size_t b = 0, e = s.size(), w = 0;
  while (b < e && spaceAt(s, b, w, false)) b += w;
  while (e > b && spaceAt(s, e, w, true)) e -= w;
  return std::string(s.substr(b, e - b));
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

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
    std::size_t start = 0;
    while (start <= key.size()) {
      std::size_t comma = key.find(',', start);
      if (comma == std::string::npos) comma = key.size();
      std::string piece = lowered(trimSpaces(std::string_view(key).substr(start, comma - start)));
      if (!piece.empty() && piece.find(':') == std::string::npos) out[piece] = cleaned;
      start = comma + 1;
    }
  }
  return out;
}

PolicyMap NameserverPolicy::normalized(const PolicyMap& policy) {
  return normalized(PolicyEntries(policy.begin(), policy.end()));
}

std::optional<NameserverPolicy::Match> NameserverPolicy::match(std::string_view domain, const PolicyMap& policy) {
  if (policy.empty()) return std::nullopt;
  std::string d = lowered(domain);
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
