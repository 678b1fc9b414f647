#include "dns/adblock_list.h"

#include "dns/dns_text.h"
#include "dns/host_resolver.h"
#include "model/app_configuration.h"
#include "profiles/conf_file.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

bool isRejecting(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::reject:
    case RulePolicy::Kind::rejectNoDrop:
    case RulePolicy::Kind::rejectDrop:
    case RulePolicy::Kind::rejectTinyGif: return true;
    default: return false;
  }
}

// Letters, digits, "-", "_" and "." with at least one dot inside; no IP literal.
bool looksLikeDomain(std::string_view s) {
  if (s.empty() || s.size() > 253 || s.find('.') == std::string_view::npos) return false;
  if (s.front() == '.' || s.back() == '.') return false;
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '-' || c == '_' || c == '.' || u >= 0x80)) return false;
  }
  return !HostResolver::isIPLiteral(s);
}

std::string_view cutComment(std::string_view line) {
  for (std::string_view mark : {"#", "!"}) {
    auto at = line.find(mark);
    if (at != std::string_view::npos) line = line.substr(0, at);
  }
  return line;
}

}  // namespace

std::vector<std::string> rejectedDomains(const AppConfiguration& configuration) {
  std::vector<std::string> out;
  for (const auto& rule : configuration.rules) {
    if (rule.type != RuleType::domain && rule.type != RuleType::domainSuffix) continue;
    if (!rule.value || rule.value->empty() || !isRejecting(rule.policy)) continue;
    out.push_back(ascii::toLower(*rule.value));
  }
  return out;
}

std::optional<std::string> listLineDomain(std::string_view raw) {
  std::string line = text::trimmed(raw);
  if (line.empty() || line[0] == '#' || line[0] == '!' || line[0] == '[') return std::nullopt;
  // Adblock-style: "||name^" with optional "$options"; exceptions ("@@") are not blocks.
  if (line.starts_with("||")) {
    std::string_view rest = std::string_view(line).substr(2);
    auto end = rest.find_first_of("^$/");
    if (end == std::string_view::npos || rest[end] != '^') return std::nullopt;
    auto tail = rest.substr(end + 1);
    if (!tail.empty() && tail != "|" && tail.front() != '$') return std::nullopt;
    std::string name = ascii::toLower(rest.substr(0, end));
    return looksLikeDomain(name) ? std::optional(name) : std::nullopt;
  }
  std::string body = text::trimmed(cutComment(line));
  if (body.empty()) return std::nullopt;
  // Hosts file: an address, then one or more names; the first name is taken.
  auto space = body.find_first_of(" \t");
  if (space != std::string::npos) {
    std::string first = body.substr(0, space);
    if (!HostResolver::isIPLiteral(first)) return std::nullopt;
    std::string rest = text::trimmed(std::string_view(body).substr(space));
    auto end = rest.find_first_of(" \t");
    std::string name = ascii::toLower(rest.substr(0, end));
    if (name == "localhost" || name == "localhost.localdomain" || name == "broadcasthost") return std::nullopt;
    return looksLikeDomain(name) ? std::optional(name) : std::nullopt;
  }
  // Domain list: "name", ".name" or "+.name".
  std::string_view name = body;
  if (name.starts_with("+.")) name.remove_prefix(2);
  else if (name.starts_with(".")) name.remove_prefix(1);
  std::string lower = ascii::toLower(name);
  return looksLikeDomain(lower) ? std::optional(lower) : std::nullopt;
}

AdBlockListNames parseAdBlockList(std::string_view text, std::size_t maxNames) {
  AdBlockListNames out;
  AppConfiguration configuration = profiles::ConfFileParser::parse(text);
  out.names = rejectedDomains(configuration);
  // A list with a rule section says what it blocks there (an all-DIRECT list
  // blocks nothing); otherwise each line is read on its own: a rule line
  // without its section header, a hosts line, an adblock rule or a name.
  if (out.names.empty() && configuration.rules.empty()) {
    AppConfiguration lineRules;
    std::size_t start = 0;
    while (start < text.size() && !out.overCap) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      std::string_view line = text.substr(start, end - start);
      start = end + 1;
      std::optional<std::string> name;
      if (line.find(',') != std::string_view::npos) {
        if (auto rule = profiles::ConfFileParser::parseRuleLine(text::trimmed(line))) {
          lineRules.rules = {*rule};
          auto names = rejectedDomains(lineRules);
          if (!names.empty()) name = std::move(names.front());
        }
      } else {
        name = listLineDomain(line);
      }
      if (!name) continue;
      if (out.names.size() == maxNames) {
        out.overCap = true;
        break;
      }
      out.names.push_back(std::move(*name));
    }
  }
  if (out.names.size() > maxNames) out.overCap = true;
  return out;
}

}  // namespace vindle::dns
