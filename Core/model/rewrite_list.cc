#include "model/rewrite_list.h"

#include <algorithm>

#include "support/text.h"

namespace vindle::model {
namespace {

// Line ends never reach these readers, so only the other C-locale spaces count.
constexpr std::string_view kBlanks = " \t\f\v";

bool blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

struct ScriptAction {
  const char* action;
  const char* type;
  bool requiresBody;
};
constexpr ScriptAction kScriptActions[] = {
    {"script-request-header", "http-request", false},   {"script-response-header", "http-response", false},
    {"script-request-body", "http-request", true},      {"script-response-body", "http-response", true},
    {"script-echo-response", "http-request", true},     {"script-analyze-echo-response", "http-response", true},
};

// The host names of a "hostname = ..." line; nullopt for any other line.
std::optional<std::vector<std::string>> hostnameLine(std::string_view line) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq + 1 == line.size()) return std::nullopt;
  if (ascii::toLower(ascii::trim(line.substr(0, eq), kBlanks)) != "hostname") return std::nullopt;
  std::string_view value = ascii::trim(line.substr(eq + 1), kBlanks);
  if (value.rfind("%APPEND%", 0) == 0) value = ascii::trim(value.substr(8), kBlanks);
  std::vector<std::string> hosts;
  std::size_t i = 0;
  while (i <= value.size()) {
    std::size_t end = i;
    while (end < value.size() && value[end] != ',' && !blank(value[end])) ++end;
    std::string_view piece = ascii::trim(value.substr(i, end - i), kBlanks);
    if (!piece.empty() && piece != "-") hosts.emplace_back(piece);
    i = end + 1;
  }
  return hosts;
}

struct ParsedLine {
  std::string pattern, action, argument;
};

std::optional<ParsedLine> rewriteLine(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !blank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  if (tokens.size() < 3 || ascii::toLower(tokens[1]) != "url") return std::nullopt;
  ParsedLine out{std::string(tokens[0]), ascii::toLower(tokens[2]), {}};
  for (std::size_t k = 3; k < tokens.size(); ++k) {
    if (k > 3) out.argument += ' ';
    out.argument += tokens[k];
  }
  return out;
}

}  // namespace

std::string rewriteScriptName(std::string_view scriptPath) {
  std::size_t slash = scriptPath.rfind('/');
  std::string_view last = slash == std::string_view::npos ? scriptPath : scriptPath.substr(slash + 1);
  return std::string(last.empty() ? scriptPath : last);
}

RewriteListParseResult parseRewriteList(std::string_view text) {
  RewriteListParseResult out;
  std::vector<std::string> hosts;
  for (std::string_view rawLine : ascii::splitAtAny(text, "\r\n")) {
    std::string_view line = ascii::trim(rawLine, kBlanks);
    if (line.rfind("#", 0) == 0 || line.rfind(";", 0) == 0 || line.rfind("//", 0) == 0) continue;
    if (std::size_t comment = line.find(" #"); comment != std::string_view::npos) line = ascii::trim(line.substr(0, comment), kBlanks);
    if (line.empty()) continue;
    if (auto names = hostnameLine(line)) {
      hosts.insert(hosts.end(), names->begin(), names->end());
      continue;
    }
    auto parsed = rewriteLine(line);
    if (!parsed) continue;
    const std::string& action = parsed->action;
    auto type = urlRewriteTypeFromRawValue(action);
    if (type && (action == "302" || action == "307" || action.rfind("reject", 0) == 0)) {
      if ((action == "302" || action == "307") && parsed->argument.empty()) {
        ++out.skippedUnsupported;
      } else {
        out.urlRewrites.push_back({parsed->pattern, parsed->argument, *type});
      }
      continue;
    }
    auto script = std::find_if(std::begin(kScriptActions), std::end(kScriptActions),
                               [&](const ScriptAction& a) { return action == a.action; });
    if (script != std::end(kScriptActions)) {
      if (parsed->argument.empty()) {
        ++out.skippedUnsupported;
        continue;
      }
      Filter filter;
      filter.type = script->type;
      filter.pattern = parsed->pattern;
      filter.scriptPath = parsed->argument;
      filter.name = rewriteScriptName(parsed->argument);
      filter.requiresBody = script->requiresBody;
      out.scripts.push_back(std::move(filter));
      continue;
    }
    if (action == "request-header" || action == "response-header") {
      ++out.skippedHeaderRegex;
    } else {
      ++out.skippedUnsupported;
    }
  }
  for (auto& host : hosts) {
    if (std::find(out.hostnames.begin(), out.hostnames.end(), host) == out.hostnames.end())
      out.hostnames.push_back(std::move(host));
  }
  return out;
}

}  // namespace vindle::model
