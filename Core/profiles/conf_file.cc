#include "profiles/conf_file.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <span>

#include "clash/clash_compat.h"
#include "model/rule_line.h"
#include "support/base64.h"
#include "support/files.h"
#include "support/join.h"
#include "support/text.h"

namespace vindle::profiles {

namespace {

// Spaces, tabs and the other Unicode space separators, at both ends.
std::string_view trim(std::string_view text) { return ClashCompat::trim(text); }

bool containsInsensitive(std::string_view haystack, std::string_view needle, size_t* at = nullptr) {
  std::string h = ascii::toLower(haystack);
  size_t pos = h.find(needle);
  if (pos == std::string::npos) return false;
  if (at) *at = pos;
  return true;
}

// Words separated by spaces and tabs.
std::vector<std::string_view> words(std::string_view line) {
  return ascii::splitAtAnyOmittingEmpty(line, ascii::kBlanks);
}

// The words from `first` on, one space between each; a line's last field
// may hold spaces.
std::string wordsFrom(std::span<const std::string_view> w, size_t first) {
  return first < w.size() ? join(w.subspan(first), " ") : std::string();
}

std::optional<std::pair<std::string, std::string>> firstEquals(std::string_view text) {
  size_t eq = text.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == text.size()) return std::nullopt;
  return std::pair<std::string, std::string>(trim(text.substr(0, eq)), trim(text.substr(eq + 1)));
}

std::vector<std::string> listValue(std::string_view value) {
  std::vector<std::string> out;
  for (auto item : ascii::split(value, ','))
    if (auto t = trim(item); !t.empty()) out.emplace_back(t);
  return out;
}

std::string joinList(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += separator;
    out += items[i];
  }
  return out;
}

// True when the line set a key this reader knows.
bool readGeneral(std::string_view line, GeneralSettings& g) {
  auto kv = firstEquals(line);
  if (!kv) return false;
  const auto& [key, value] = *kv;
  if (key.empty() || value.empty()) return false;
  bool b = ascii::toLower(value) == "true";
  if (key == "bypass-system") g.bypassSystem = b;
  else if (key == "skip-proxy") g.skipProxy = listValue(value);
  else if (key == "dns-server") g.dnsServer = listValue(value);
  else if (key == "fallback-dns-server") g.fallbackDnsServer = listValue(value);
  else if (key == "ipv6") g.ipv6 = b;
  else if (key == "prefer-ipv6") g.preferIPv6 = b;
  else if (key == "udp-relay") g.udpRelay = b;
  else if (key == "icmp-auto-reply") g.icmpAutoReply = b;
  else if (key == "always-real-ip") g.alwaysRealIP = listValue(value);
  else if (key == "hijack-dns") g.hijackDns = listValue(value);
  else if (key == "proxy-test-url") g.proxyTestUrl = value;
  else if (key == "block-quic") g.blockQuic = ascii::toLower(value);
  else if (key == "udp-policy-not-supported-behaviour") g.udpPolicyNotSupportedBehaviour = ascii::toUpper(value);
  else if (key == "private-ip-answer") g.privateIpAnswer = b;
  else if (key == "tun-excluded-routes" || key == "bypass-tun") g.tunExcludedRoutes = listValue(value);
  else if (key == "tun-included-routes") g.tunIncludedRoutes = listValue(value);
  else if (key == "stun-response-ip") g.stunResponseIp = value;
  else if (key == "stun-response-ipv6") g.stunResponseIpv6 = value;
  else if (key == "allow-dns-svcb") g.allowDnsSvcb = b;
  else if (key == "skip-http-host-port") g.skipHttpHostPort = b;
  else if (key == "always-ip-address") g.alwaysIpAddress = b;
  else if (key == "hide-vpn-icon") g.hideVpnIcon = b;
  else if (key == "dns-direct-system") g.dnsDirectSystem = b;
  else if (key == "dns-direct-fallback-proxy") g.dnsDirectFallbackProxy = b;
  else return false;
  return true;
}

// A "[Proxy]" line that names a built-in policy ("Off = reject") makes its
// name an alias of that policy: the policy it stands for, or nothing for a
// server line, which this reader leaves to the server importers.
std::optional<std::pair<std::string, RulePolicy>> policyAlias(std::string_view line) {
  auto kv = firstEquals(line);
  if (!kv) return std::nullopt;
  std::string word = ascii::toLower(trim(kv->second.substr(0, kv->second.find(','))));
  RulePolicy policy = ConfFileParser::confPolicy(word);
  if (policy.kind() == RulePolicy::Kind::custom || policy.kind() == RulePolicy::Kind::proxy) return std::nullopt;
  return std::pair<std::string, RulePolicy>(kv->first, policy);
}

// The word a group member is written with for a built-in policy.
std::string memberWord(const RulePolicy& policy) {
  switch (policy.kind()) {
    case RulePolicy::Kind::direct: return "DIRECT";
    case RulePolicy::Kind::rejectNoDrop: return "REJECT-NO-DROP";
    case RulePolicy::Kind::rejectDrop: return "REJECT-DROP";
    case RulePolicy::Kind::rejectTinyGif: return "REJECT-TINYGIF";
    default: return "REJECT";
  }
}

// Rules and group members that name an alias take the policy it stands for.
void applyPolicyAliases(const std::map<std::string, RulePolicy>& aliases, AppConfiguration& c) {
  if (aliases.empty()) return;
  for (auto& rule : c.rules) {
    if (rule.policy.kind() != RulePolicy::Kind::custom) continue;
    if (auto it = aliases.find(rule.policy.customName()); it != aliases.end()) rule.policy = it->second;
  }
  for (auto& group : c.proxyGroups)
    for (auto& item : group.items)
      if (auto it = aliases.find(item); it != aliases.end()) item = memberWord(it->second);
}

std::string timeoutText(double timeout) {
  // A timeout without an integer part (not finite, or beyond 64 bits) is
  // written as the default, which the reader takes back as 10.
  if (!std::isfinite(timeout) || timeout >= 9.2e18 || timeout <= -9.2e18) return "10";
  return std::to_string(static_cast<std::int64_t>(timeout));
}

}  // namespace

RulePolicy ConfFileParser::confPolicy(std::string_view name) {
  std::string l = ascii::toLower(name);
  if (l == "proxy") return RulePolicy::Kind::proxy;
  if (l == "direct") return RulePolicy::Kind::direct;
  if (l == "reject") return RulePolicy::Kind::reject;
  if (l == "reject-no-drop" || l == "rejectnodrop") return RulePolicy::Kind::rejectNoDrop;
  if (l == "reject-drop" || l == "rejectdrop") return RulePolicy::Kind::rejectDrop;
  if (l == "reject-tinygif" || l == "reject-tiny-gif" || l == "rejecttinygif") return RulePolicy::Kind::rejectTinyGif;
  return RulePolicy::custom(std::string(name));
}

void ConfFileParser::parseProxyGroupLine(std::string_view line, AppConfiguration& configuration) {
  size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  auto group = ConfProxyGroup::parse(line.substr(0, eq), line.substr(eq + 1));
  if (!group) return;
  std::string name = ascii::toLower(group->name);
  for (const auto& existing : configuration.proxyGroups)
    if (ascii::toLower(existing.name) == name) return;
  configuration.proxyGroups.push_back(std::move(*group));
}

std::optional<RoutingRule> ConfFileParser::parseLogicalRule(std::string_view line) {
  int depth = 0;
  std::optional<size_t> last;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '(') ++depth;
    else if (line[i] == ')' && depth > 0) --depth;
    else if (line[i] == ',' && depth == 0) last = i;
  }
  if (!last || *last == 0 || *last + 1 == line.size()) return std::nullopt;
  auto value = trim(line.substr(0, *last));
  auto policy = trim(line.substr(*last + 1));
  if (value.empty() || policy.empty()) return std::nullopt;
  return RoutingRule{RuleType::logical, std::string(value), confPolicy(policy), false};
}

std::optional<RoutingRule> ConfFileParser::parseRuleLine(std::string_view line) {
  std::string_view head = line;
  if (!line.empty() && line.front() == ',') {
    head = line.substr(1);
  } else if (size_t comma = line.find(','); comma != std::string_view::npos) {
    head = line.substr(0, comma);
  }
  std::string op = ascii::toUpper(trim(head));
  if (op == "AND" || op == "OR" || op == "NOT") return parseLogicalRule(line);
  std::vector<std::string_view> items;
  for (auto item : ascii::split(line, ',')) items.push_back(trim(item));
  auto type = ruleTypeFromRawValue(ascii::toUpper(items[0]));
  if (!type) return std::nullopt;
  if (*type == RuleType::final) {
    if (items.size() < 2) return std::nullopt;
    return RoutingRule{RuleType::final, std::nullopt, confPolicy(items[1]), false};
  }
  if (items.size() < 3) return std::nullopt;
  bool noResolve = false;
  for (size_t i = 3; i < items.size(); ++i) noResolve = noResolve || ascii::toLower(items[i]) == "no-resolve";
  return RoutingRule{*type, std::string(items[1]), confPolicy(items[2]), noResolve};
}

void ConfFileParser::parseHostLine(std::string_view line, AppConfiguration& configuration) {
  if (auto kv = firstEquals(line)) configuration.hosts[kv->first] = kv->second;
}

std::optional<URLRewrite> ConfFileParser::parseURLRewriteLine(std::string_view line) {
  auto w = words(line);
  if (w.size() < 2) return std::nullopt;
  URLRewrite rewrite;
  rewrite.pattern = w[0];
  std::string_view typeWord = w.size() == 2 ? w[1] : w[2];
  if (w.size() >= 3) rewrite.replacement = w[1] == "-" ? "" : std::string(w[1]);
  auto type = urlRewriteTypeFromRawValue(ascii::toLower(typeWord));
  if (!type) return std::nullopt;
  rewrite.type = *type;
  return rewrite;
}

std::optional<HeaderRewrite> ConfFileParser::parseHeaderRewriteLine(std::string_view line) {
  auto w = words(line);
  if (w.size() < 4) return std::nullopt;
  auto behavior = headerRewriteBehaviorFromRawValue(ascii::toLower(w[2]));
  if (!behavior) return std::nullopt;
  HeaderRewrite rewrite;
  rewrite.direction = containsInsensitive(w[0], "response") ? RewriteDirection::response : RewriteDirection::request;
  rewrite.behavior = *behavior;
  rewrite.urlPattern = w[1];
  rewrite.headerName = w[3];
  rewrite.value = wordsFrom(w, 4);
  return rewrite;
}

std::optional<BodyRewrite> ConfFileParser::parseBodyRewriteLine(std::string_view line) {
  auto w = words(line);
  if (w.size() < 3) return std::nullopt;
  BodyRewrite rewrite;
  rewrite.direction = containsInsensitive(w[0], "request") ? RewriteDirection::request : RewriteDirection::response;
  rewrite.urlPattern = w[1];
  rewrite.kind = BodyRewrite::Kind::replaceRegex;
  rewrite.findPattern = w[2];
  rewrite.replacement = wordsFrom(w, 3);
  return rewrite;
}

std::optional<MapLocal> ConfFileParser::parseMapLocalLine(std::string_view line) {
  auto read = readMapLocalLine(line);
  if (!read) return std::nullopt;
  return std::move(read->entry);
}

namespace {

// Words separated by blanks, a double-quoted run (data="a b") kept whole.
std::vector<std::string_view> quotedWords(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  bool quoted = false;
  for (size_t i = 0; i <= line.size(); ++i) {
    bool blank = i == line.size() || (!quoted && (line[i] == ' ' || line[i] == '\t'));
    if (i < line.size() && line[i] == '"') quoted = !quoted;
    if (blank) {
      if (start != std::string_view::npos) out.push_back(line.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
  }
  return out;
}

// A transparent 1x1 GIF, the answer of data-type=tiny-gif.
constexpr unsigned char kTinyGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0xff, 0xff, 0xff, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2c, 0x00, 0x00,
                                      0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// A stable name for an inline answer: equal answers share one file.
std::string inlineFileName(std::string_view bytes, std::string_view extension) {
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes) hash = (hash ^ c) * 1099511628211ull;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string name = "inline-";
  for (int shift = 60; shift >= 0; shift -= 4) name += kHex[(hash >> shift) & 0xf];
  return name + std::string(extension);
}

std::optional<std::string_view> optionValue(std::string_view word, std::string_view key) {
  size_t at = 0;
  if (!containsInsensitive(word, key, &at)) return std::nullopt;
  return word.substr(at + key.size());
}

}  // namespace

std::optional<ConfFileParser::MapLocalLine> ConfFileParser::readMapLocalLine(std::string_view line) {
  // data-type and data (Surge's inline answers) are read where a line gives
  // a data type; other lines read as they always have.
  bool inline_ = containsInsensitive(line, "data-type=");
  auto w = inline_ ? quotedWords(line) : words(line);
  if (w.size() < 2) return std::nullopt;
  MapLocalLine out;
  MapLocal& entry = out.entry;
  std::vector<std::string_view> positional;
  std::optional<std::string> dataType, data, header;
  for (auto word : w) {
    size_t at = 0;
    if (containsInsensitive(word, "status-code=", &at)) {
      entry.statusCode = ClashCompat::decimalInteger(word.substr(at + 12)).value_or(200);
    } else if (containsInsensitive(word, "content-type=", &at)) {
      entry.contentType = word.substr(at + 13);
    } else if (auto type = optionValue(word, "data-type=")) {
      dataType = ascii::toLower(unquote(*type));
    } else if (inline_ && ascii::toLower(word.substr(0, 5)) == "data=") {
      data = unquote(word.substr(5));
    } else if (inline_ && ascii::toLower(word.substr(0, 7)) == "header=") {
      header = unquote(word.substr(7));
    } else {
      positional.push_back(word);
    }
  }
  if (positional.empty()) return std::nullopt;
  entry.urlPattern = positional[0];
  if (!dataType || *dataType == "file") {
    if (dataType && data) {
      entry.file = *data;
    } else if (positional.size() >= 2) {
      entry.file = positional[1];
    } else {
      return std::nullopt;
    }
    return out;
  }
  std::string_view extension;
  if (*dataType == "text") {
    out.body = data.value_or("");
    extension = ".txt";
  } else if (*dataType == "tiny-gif") {
    out.body = std::string(reinterpret_cast<const char*>(kTinyGif), sizeof kTinyGif);
    extension = ".gif";
    if (entry.contentType.empty()) entry.contentType = "image/gif";
  } else if (*dataType == "base64") {
    auto bytes = data ? base64DecodeLenient(*data) : std::nullopt;
    if (!bytes) return std::nullopt;
    out.body = std::move(*bytes);
    extension = ".bin";
  } else {
    return std::nullopt;
  }
  // header="Content-Type:application/json" gives the type when no
  // content-type option does.
  if (header && entry.contentType.empty())
    for (auto piece : ascii::split(*header, '|'))
      if (auto colon = piece.find(':'); colon != std::string_view::npos &&
                                       ascii::toLower(trim(piece.substr(0, colon))) == "content-type")
        entry.contentType = trim(piece.substr(colon + 1));
  entry.file = inlineFileName(*out.body, extension);
  return out;
}

void ConfFileParser::parseMITMLine(std::string_view line, AppConfiguration& configuration) {
  auto kv = firstEquals(line);
  if (!kv) return;
  std::string_view value = kv->second;
  for (std::string_view prefix : {"%APPEND%", "%INSERT%"})
    if (value.starts_with(prefix)) value = trim(value.substr(prefix.size()));
  if (kv->first != "hostname") return;
  configuration.httpsDecryption.hostnames = listValue(value);
  configuration.httpsDecryption.enabled = !configuration.httpsDecryption.hostnames.empty();
}

std::vector<std::string> ConfFileParser::splitOptions(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      current += c;
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
      current += c;
    } else if (c == ',') {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current += c;
    }
  }
  out.push_back(std::move(current));
  return out;
}

std::string ConfFileParser::unquote(std::string_view text) {
  if (text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\''))
    return std::string(text.substr(1, text.size() - 2));
  return std::string(text);
}

std::optional<Filter> ConfFileParser::parseScriptLine(std::string_view line) {
  size_t eq = line.find('=');
  bool optionForm = eq != std::string_view::npos &&
                    (line.substr(eq + 1).find("type=") != std::string_view::npos ||
                     line.find(",script-path=") != std::string_view::npos ||
                     line.find(", script-path=") != std::string_view::npos);
  Filter filter;
  if (!optionForm) {
    auto w = words(line);
    if (w.size() < 3) return std::nullopt;
    filter.type = w[0];
    filter.pattern = w[1];
    for (size_t i = 2; i < w.size(); ++i)
      if (w[i].starts_with("script-path=")) {
        filter.scriptPath = w[i].substr(12);
        break;
      }
    return filter;
  }
  filter.name = trim(line.substr(0, eq));
  std::map<std::string, std::string> options;
  for (const auto& piece : splitOptions(line.substr(eq + 1)))
    if (auto kv = firstEquals(piece)) options[ascii::toLower(kv->first)] = unquote(kv->second);
  auto option = [&](const char* key) -> std::optional<std::string> {
    auto it = options.find(key);
    if (it == options.end()) return std::nullopt;
    return it->second;
  };
  filter.type = option("type").value_or("http-request");
  if (filter.type == "cron") {
    auto cron = option("cronexp");
    if (!cron || cron->empty()) return std::nullopt;
    filter.pattern = *cron;
  } else {
    filter.pattern = option("pattern").value_or("");
  }
  auto path = option("script-path");
  if (!path || path->empty()) return std::nullopt;
  filter.scriptPath = *path;
  auto flagOption = [&](const char* key) {
    auto v = option(key);
    return v && (*v == "1" || ascii::toLower(*v) == "true");
  };
  filter.requiresBody = flagOption("requires-body");
  filter.binaryBodyMode = flagOption("binary-body-mode");
  filter.maxSize = option("max-size") ? ClashCompat::decimalInteger(*option("max-size")).value_or(131072) : 131072;
  if (auto t = option("timeout"); t && !t->empty()) {
    char* end = nullptr;
    double value = std::strtod(t->c_str(), &end);
    if (end && *end == '\0' && !std::isspace(static_cast<unsigned char>(t->front()))) filter.timeout = value;
  }
  filter.argument = option("argument").value_or("");
  return filter;
}

ConfFileParser::Outcome ConfFileParser::read(std::string_view text) {
  Outcome outcome;
  AppConfiguration& c = outcome.configuration;
  std::string section;
  std::map<std::string, RulePolicy> aliases;
  for (auto raw : unicode::splitLines(text)) {
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';' || line.starts_with("//")) continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    // Whether a section's reader took the line.
    bool took = false;
    auto append = [&](auto& list, auto entry) {
      if (!entry) return;
      list.push_back(std::move(*entry));
      took = true;
    };
    if (section == "General") {
      took = readGeneral(line, c.general);
    } else if (section == "Proxy") {
      if (auto alias = policyAlias(line)) {
        aliases.insert(std::move(*alias));
        took = true;
      }
    } else if (section == "Proxy Group") {
      size_t before = c.proxyGroups.size();
      parseProxyGroupLine(line, c);
      took = c.proxyGroups.size() > before;
    } else if (section == "Rule") {
      append(c.rules, parseRuleLine(line));
    } else if (section == "Host") {
      took = firstEquals(line).has_value();
      parseHostLine(line, c);
    } else if (section == "URL Rewrite") {
      append(c.urlRewrites, parseURLRewriteLine(line));
    } else if (section == "Header Rewrite") {
      append(c.headerRewrites, parseHeaderRewriteLine(line));
    } else if (section == "Body Rewrite") {
      auto parsed = BodyRewrite::parseLine(line);
      if (parsed.rewrites) {
        c.bodyRewrites.insert(c.bodyRewrites.end(), parsed.rewrites->begin(), parsed.rewrites->end());
        took = !parsed.rewrites->empty();
      } else {
        append(c.bodyRewrites, parseBodyRewriteLine(line));
      }
    } else if (section == "Map Local") {
      if (auto entry = readMapLocalLine(line)) {
        if (entry->body) outcome.mapLocalFiles[entry->entry.file] = std::move(*entry->body);
        c.mapLocal.push_back(std::move(entry->entry));
        took = true;
      }
    } else if (section == "MITM" || section == "mitm") {
      took = firstEquals(line) && firstEquals(line)->first == "hostname";
      parseMITMLine(line, c);
    } else if (section == "Script" || section == "Filter") {
      append(c.filters, parseScriptLine(line));
    } else if (section.empty() || section == "rewrite_local") {
      ++outcome.skippedRewriteLines;
    }
    if (took) ++outcome.understoodLines;
  }
  applyPolicyAliases(aliases, c);
  return outcome;
}

std::string ConfWriter::write(const AppConfiguration& c) {
  std::vector<std::string> lines;
  const GeneralSettings& g = c.general;
  auto b = [](bool v) { return std::string(v ? "true" : "false"); };
  lines.push_back("[General]");
  lines.push_back("bypass-system = " + b(g.bypassSystem));
  if (!g.skipProxy.empty()) lines.push_back("skip-proxy = " + joinList(g.skipProxy, ", "));
  if (!g.dnsServer.empty()) lines.push_back("dns-server = " + joinList(g.dnsServer, ", "));
  if (!g.fallbackDnsServer.empty()) lines.push_back("fallback-dns-server = " + joinList(g.fallbackDnsServer, ", "));
  lines.push_back("ipv6 = " + b(g.ipv6));
  lines.push_back("prefer-ipv6 = " + b(g.preferIPv6));
  lines.push_back("udp-relay = " + b(g.udpRelay));
  lines.push_back("icmp-auto-reply = " + b(g.icmpAutoReply));
  if (!g.alwaysRealIP.empty()) lines.push_back("always-real-ip = " + joinList(g.alwaysRealIP, ", "));
  if (!g.hijackDns.empty()) lines.push_back("hijack-dns = " + joinList(g.hijackDns, ", "));
  lines.push_back("proxy-test-url = " + g.proxyTestUrl);
  if (!g.blockQuic.empty()) lines.push_back("block-quic = " + g.blockQuic);
  if (!g.udpPolicyNotSupportedBehaviour.empty())
    lines.push_back("udp-policy-not-supported-behaviour = " + g.udpPolicyNotSupportedBehaviour);
  if (!g.privateIpAnswer) lines.push_back("private-ip-answer = false");
  if (g.tunExcludedRoutes) lines.push_back("tun-excluded-routes = " + joinList(*g.tunExcludedRoutes, ", "));
  if (!g.tunIncludedRoutes.empty()) lines.push_back("tun-included-routes = " + joinList(g.tunIncludedRoutes, ", "));
  if (!g.stunResponseIp.empty()) lines.push_back("stun-response-ip = " + g.stunResponseIp);
  if (!g.stunResponseIpv6.empty()) lines.push_back("stun-response-ipv6 = " + g.stunResponseIpv6);
  if (g.allowDnsSvcb) lines.push_back("allow-dns-svcb = true");
  if (g.skipHttpHostPort) lines.push_back("skip-http-host-port = " + b(*g.skipHttpHostPort));
  if (g.alwaysIpAddress) lines.push_back("always-ip-address = true");
  if (g.hideVpnIcon) lines.push_back("hide-vpn-icon = true");
  if (g.dnsDirectSystem) lines.push_back("dns-direct-system = " + b(*g.dnsDirectSystem));
  if (g.dnsDirectFallbackProxy) lines.push_back("dns-direct-fallback-proxy = " + b(*g.dnsDirectFallbackProxy));
  lines.emplace_back();

  if (!c.proxyGroups.empty()) {
    lines.push_back("[Proxy Group]");
    for (const auto& group : c.proxyGroups) {
      std::vector<std::string> items{group.type};
      items.insert(items.end(), group.items.begin(), group.items.end());
      for (const auto& [key, value] : group.parameters) items.push_back(key + "=" + value);  // std::map: byte order
      lines.push_back(group.name + " = " + joinList(items, ","));
    }
    lines.emplace_back();
  }
  if (!c.rules.empty()) {
    lines.push_back("[Rule]");
    // Rules that name the proxy keyword go to a group that carries its name,
    // so they are written with the group's own spelling.
    std::optional<std::string> keywordGroup;
    for (const auto& group : c.proxyGroups)
      if (ascii::toLower(group.name) == "proxy") {
        keywordGroup = group.name;
        break;
      }
    for (const auto& rule : c.rules) lines.push_back(profileLine(rule, keywordGroup));
    lines.emplace_back();
  }
  if (!c.hosts.empty()) {
    lines.push_back("[Host]");
    for (const auto& [name, address] : c.hosts) lines.push_back(name + " = " + address);
    lines.emplace_back();
  }
  if (!c.urlRewrites.empty()) {
    lines.push_back("[URL Rewrite]");
    for (const auto& r : c.urlRewrites) lines.push_back(r.pattern + " " + r.replacement + " " + std::string(rawValue(r.type)));
    lines.emplace_back();
  }
  if (!c.headerRewrites.empty()) {
    lines.push_back("[Header Rewrite]");
    for (const auto& r : c.headerRewrites) {
      std::string line = std::string(r.direction == RewriteDirection::response ? "http-response" : "http-request") +
                         " " + r.urlPattern + " " + std::string(rawValue(r.behavior)) + " " + r.headerName;
      if (r.behavior != HeaderRewriteBehavior::del) line += " " + r.value;
      lines.push_back(line);
    }
    lines.emplace_back();
  }
  if (!c.bodyRewrites.empty()) {
    lines.push_back("[Body Rewrite]");
    for (const auto& r : c.bodyRewrites) lines.push_back(BodyRewrite::confLine(r));
    lines.emplace_back();
  }
  if (!c.mapLocal.empty()) {
    lines.push_back("[Map Local]");
    for (const auto& m : c.mapLocal) {
      std::string line = m.urlPattern + " " + m.file;
      if (m.statusCode != 200) line += " status-code=" + std::to_string(m.statusCode);
      if (!m.contentType.empty()) line += " content-type=" + m.contentType;
      lines.push_back(line);
    }
    lines.emplace_back();
  }
  if (c.httpsDecryption.enabled && !c.httpsDecryption.hostnames.empty()) {
    lines.push_back("[MITM]");
    lines.push_back("hostname = " + joinList(c.httpsDecryption.hostnames, ", "));
    lines.emplace_back();
  }
  if (!c.filters.empty()) {
    lines.push_back("[Script]");
    for (const auto& f : c.filters) {
      if (f.type == "cron") {
        std::vector<std::string> items{"type=cron", "cronexp=\"" + f.pattern + "\"", "script-path=" + f.scriptPath};
        if (!f.argument.empty()) items.push_back("argument=\"" + f.argument + "\"");
        if (f.timeout != 10) items.push_back("timeout=" + timeoutText(f.timeout));
        std::string line = (f.name.empty() ? std::string("cron") : f.name) + " = " + joinList(items, ",");
        // As below: a line that would not read back as this filter is left out.
        auto back = ConfFileParser::parseScriptLine(line);
        if (back && back->type == "cron" && back->pattern == f.pattern && back->scriptPath == f.scriptPath &&
            back->argument == f.argument)
          lines.push_back(std::move(line));
      } else {
        // A line that would not read back as this filter (no script path, an
        // empty pattern, a space inside a word) is left out: no reader could
        // take it back, and a shifted reading would change on every round.
        std::string line = f.type + " " + f.pattern + " script-path=" + f.scriptPath;
        auto back = ConfFileParser::parseScriptLine(line);
        if (!f.scriptPath.empty() && back && back->type == f.type && back->pattern == f.pattern &&
            back->scriptPath == f.scriptPath)
          lines.push_back(std::move(line));
      }
    }
    lines.emplace_back();
  }
  return std::string(ascii::trim(joinList(lines, "\n"), " \t\r\n"));
}

std::error_code writeMapLocalFiles(const std::map<std::string, std::string>& files,
                                   const std::optional<std::filesystem::path>& storeDirectory) {
  if (files.empty()) return {};
  if (!storeDirectory) return std::make_error_code(std::errc::no_such_file_or_directory);
  const std::filesystem::path folder = *storeDirectory / "MapLocal";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return error;
  for (const auto& [name, bytes] : files) {
    // The reader names these files itself; a name that is not one plain
    // file name never leaves the folder.
    const std::filesystem::path file(name);
    if (name.empty() || file.filename() != file || name == "." || name == "..")
      return std::make_error_code(std::errc::invalid_argument);
    if (auto failed = writeFileAtomically(folder / file, bytes, {.mode = 0600})) return failed;
  }
  return {};
}

}  // namespace vindle::profiles
