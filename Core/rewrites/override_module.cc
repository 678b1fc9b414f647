#include "rewrites/override_module.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "support/text.h"

namespace vindle::rewrites {
namespace {

bool isBool(const YAML::Node& n, bool& out) {
  if (!n.IsScalar() || n.Tag() == "!") return false;  // quoted text is text
  try {
    out = n.as<bool>();
    return true;
  } catch (const YAML::Exception&) {
    return false;
  }
}

// The text of a scalar: text trimmed of blanks; booleans as 1 or 0 (plain
// scalars only); nothing for lists, mappings and null.
std::optional<std::string> textOf(const YAML::Node& n) {
  if (!n || !n.IsScalar()) return std::nullopt;
  bool b = false;
  const std::string& raw = n.Scalar();
  if (n.Tag() != "!" && (raw == "true" || raw == "false" || raw == "True" || raw == "False" || raw == "TRUE" ||
                         raw == "FALSE") && isBool(n, b))
    return std::string(b ? "1" : "0");
  if (n.Tag() != "!" && (raw == "~" || raw == "null" || raw == "Null" || raw == "NULL")) return std::nullopt;
  return std::string(ascii::trim(raw, ascii::kBlanks));
}

std::vector<std::string> listOf(const YAML::Node& n) {
  std::vector<std::string> out;
  if (!n) return out;
  if (n.IsSequence()) {
    for (const auto& e : n) {
      if (auto t = textOf(e); t && !t->empty()) out.push_back(*t);
    }
  } else if (auto t = textOf(n); t && !t->empty()) {
    out.push_back(*t);
  }
  return out;
}

std::optional<double> numberOf(const YAML::Node& n) {
  auto t = textOf(n);
  if (!t || t->empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t->c_str(), &end);
  if (end != t->c_str() + t->size()) return std::nullopt;
  return v;
}

bool webURL(const std::string& url) {
  std::string l = ascii::toLower(url.substr(0, 8));
  std::size_t start = l.rfind("https://", 0) == 0 ? 8 : l.rfind("http://", 0) == 0 ? 7 : 0;
  return start > 0 && url.size() > start && url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

std::variant<OverrideModule, OverrideParseError> parseOverrideModule(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); }))
    return OverrideParseError{OverrideParseError::Kind::empty, {}};
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return OverrideParseError{OverrideParseError::Kind::invalidYAML, e.what()};
  }
  if (!root || !root.IsMap()) return OverrideParseError{OverrideParseError::Kind::notAMapping, {}};
  OverrideModule m;
  try {
    m.name = textOf(root["name"]).value_or("");
    if (auto d = textOf(root["desc"])) m.desc = *d;
    else m.desc = textOf(root["description"]).value_or("");

    YAML::Node http = root["http"];
    if (http && http.IsMap()) {
      for (const auto& entry : listOf(http["mitm"])) {
        std::string host;
        if (auto pieces = ascii::splitOmittingEmpty(entry, ':'); !pieces.empty())
          host = std::string(ascii::trim(pieces.front(), ascii::kBlanks));
        if (host.empty()) {
          m.warnings.push_back({ModuleWarning::Kind::emptyMITMHost, {}, {}});
        } else if (std::find(m.mitmHostnames.begin(), m.mitmHostnames.end(), host) == m.mitmHostnames.end()) {
          m.mitmHostnames.push_back(host);
        }
      }
      for (const auto& line : listOf(http["url-rewrite"])) {
        std::vector<std::string_view> tokens = ascii::splitAtAnyOmittingEmpty(line, ascii::kWhitespace);
        if (tokens.size() < 2) {
          m.warnings.push_back({ModuleWarning::Kind::malformedURLRewrite, line, {}});
          continue;
        }
        URLRewriteType type = URLRewriteType::redirect302;
        if (tokens.size() >= 3) type = urlRewriteTypeFromRawValue(ascii::toLower(tokens.back())).value_or(type);
        m.urlRewrites.push_back({std::string(tokens[0]), std::string(tokens[1]), type});
      }
      for (const auto& line : listOf(http["body-rewrite"])) {
        auto parsed = BodyRewrite::parseLine(line);
        if (!parsed.rewrites || parsed.problem == BodyRewrite::Problem::invalidSyntax) {
          m.warnings.push_back({ModuleWarning::Kind::invalidBodyRewrite, line, {}});
          continue;
        }
        if (parsed.problem) m.warnings.push_back({ModuleWarning::Kind::jqBodyRewrite, line, {}});
        if (parsed.rewrites) m.bodyRewrites.insert(m.bodyRewrites.end(), parsed.rewrites->begin(), parsed.rewrites->end());
      }
    }

    // Hooks under "script", and under "http: script:", where Stash's own
    // documents keep them; there a hook is taken with the script provider
    // that supplies its code, and one without is reported.
    YAML::Node providerNodes = root["script-providers"];
    auto readHooks = [&](const YAML::Node& hooks, bool needsProvider) {
      if (!hooks || !hooks.IsSequence()) return;
      for (const auto& e : hooks) {
        if (!e.IsMap()) {
          m.warnings.push_back({ModuleWarning::Kind::scriptNotAMapping, {}, {}});
          continue;
        }
        auto name = textOf(e["name"]);
        if (!name || name->empty()) {
          m.warnings.push_back({ModuleWarning::Kind::scriptWithoutName, {}, {}});
          continue;
        }
        auto pattern = textOf(e["match"]);
        if (!pattern) pattern = textOf(e["pattern"]);
        if (!pattern || pattern->empty()) {
          m.warnings.push_back({ModuleWarning::Kind::scriptWithoutPattern, *name, {}});
          continue;
        }
        if (needsProvider && !(providerNodes && providerNodes.IsMap() && providerNodes[*name])) {
          m.warnings.push_back({ModuleWarning::Kind::scriptWithoutProvider, *name, {}});
          continue;
        }
        std::string typeText = textOf(e["type"]).value_or("");
        std::string t = ascii::toLower(typeText);
        std::optional<scripting::ScriptKind> kind;
        if (t == "request" || t == "http-request") kind = scripting::ScriptKind::httpRequest;
        else if (t == "response" || t == "http-response") kind = scripting::ScriptKind::httpResponse;
        else if (t == "cron") kind = scripting::ScriptKind::cron;
        else if (t == "event") kind = scripting::ScriptKind::event;
        else if (t == "rule") kind = scripting::ScriptKind::rule;
        else if (t == "dns") kind = scripting::ScriptKind::dns;
        if (!kind) {
          m.warnings.push_back({ModuleWarning::Kind::scriptOfUnknownType, *name, typeText});
          continue;
        }
        OverrideModule::ScriptEntry entry;
        entry.name = *name;
        entry.pattern = *pattern;
        entry.kind = *kind;
        bool flag = false;
        if (e["require-body"] && isBool(e["require-body"], flag)) {
          entry.requiresBody = flag;
        } else {
          std::string rb = ascii::toLower(textOf(e["require-body"]).value_or(""));
          entry.requiresBody = rb == "true" || rb == "yes" || rb == "1";
        }
        entry.timeout = numberOf(e["timeout"]).value_or(10);
        entry.argument = textOf(e["argument"]).value_or("");
        m.scripts.push_back(std::move(entry));
      }
    };
    readHooks(root["script"], false);
    if (http && http.IsMap()) readHooks(http["script"], true);

    YAML::Node providers = root["script-providers"];
    if (providers && providers.IsMap()) {
      for (const auto& kv : providers) {
        auto key = textOf(kv.first);
        if (!key) continue;
        if (!kv.second.IsMap()) {
          m.warnings.push_back({ModuleWarning::Kind::providerNotAMapping, *key, {}});
          continue;
        }
        auto url = textOf(kv.second["url"]);
        if (!url || !webURL(*url)) {
          m.warnings.push_back({ModuleWarning::Kind::providerWithoutURL, *key, {}});
          continue;
        }
        m.scriptProviders[*key] = {*url, numberOf(kv.second["interval"])};
      }
    }

    for (const auto& line : listOf(root["rules"])) {
      std::vector<std::string> fields;
      for (std::string_view field : ascii::split(line, ','))
        fields.push_back(std::string(ascii::trim(field, ascii::kBlanks)));
      std::string keyword = ascii::toUpper(fields[0]);
      auto type = ruleTypeFromRawValue(keyword);
      if (!type) {
        m.warnings.push_back({ModuleWarning::Kind::unsupportedRule, line, {}});
        continue;
      }
      RoutingRule rule;
      rule.type = *type;
      if (*type == RuleType::final) {
        rule.policy = RulePolicy::fromText(fields.size() > 1 ? fields[1] : "PROXY");
        m.rules.push_back(rule);
        continue;
      }
      if (fields.size() < 2 || fields[1].empty()) {
        m.warnings.push_back({ModuleWarning::Kind::ruleWithoutValue, line, {}});
        continue;
      }
      rule.value = fields[1];
      rule.policy = RulePolicy::fromText(fields.size() > 2 ? fields[2] : "PROXY");
      rule.noResolve = std::any_of(fields.begin(), fields.end(), [](const std::string& f) { return ascii::toLower(f) == "no-resolve"; });
      m.rules.push_back(rule);
    }
  } catch (const YAML::Exception& e) {
    return OverrideParseError{OverrideParseError::Kind::invalidYAML, e.what()};
  }
  return m;
}

bool OverrideModule::isEmpty() const {
  return mitmHostnames.empty() && scripts.empty() && urlRewrites.empty() && bodyRewrites.empty() && rules.empty();
}

std::vector<std::string> OverrideModule::scriptsWithoutProvider() const {
  std::vector<std::string> out;
  for (const auto& s : scripts) {
    if (!scriptProviders.count(s.name)) out.push_back(s.name);
  }
  return out;
}

AppConfiguration OverrideModule::apply(AppConfiguration c) const {
  if (!mitmHostnames.empty()) {
    c.httpsDecryption.enabled = true;
    for (const auto& h : mitmHostnames) {
      auto& hosts = c.httpsDecryption.hostnames;
      if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(h);
    }
  }
  for (const auto& r : urlRewrites) {
    if (std::find(c.urlRewrites.begin(), c.urlRewrites.end(), r) == c.urlRewrites.end()) c.urlRewrites.push_back(r);
  }
  for (const auto& r : bodyRewrites) {
    if (std::find(c.bodyRewrites.begin(), c.bodyRewrites.end(), r) == c.bodyRewrites.end()) c.bodyRewrites.push_back(r);
  }
  std::vector<RoutingRule> taken;
  for (const auto& r : rules) {
    if (std::find(c.rules.begin(), c.rules.end(), r) == c.rules.end()) taken.push_back(r);
  }
  if (!taken.empty()) {
    auto final = std::find_if(c.rules.begin(), c.rules.end(), [](const RoutingRule& r) { return r.type == RuleType::final; });
    c.rules.insert(final, taken.begin(), taken.end());
  }
  return c;
}

bool isBroadDirectOrReject(const RoutingRule& rule) {
  using Kind = RulePolicy::Kind;
  const Kind kind = rule.policy.kind();
  if (kind != Kind::direct && kind != Kind::reject && kind != Kind::rejectNoDrop && kind != Kind::rejectDrop &&
      kind != Kind::rejectTinyGif)
    return false;
  const std::string value = rule.value.value_or("");
  auto prefixAtMost = [&](int widest) {
    auto slash = value.rfind('/');
    if (slash == std::string::npos) return false;
    int bits = -1;
    auto [end, error] = std::from_chars(value.data() + slash + 1, value.data() + value.size(), bits);
    // An unreadable length is taken for the widest.
    return error != std::errc() || end != value.data() + value.size() || bits <= widest;
  };
  switch (rule.type) {
    case RuleType::final:
    case RuleType::destPort:
    case RuleType::srcPort:
    case RuleType::inPort:
    case RuleType::network:
    case RuleType::protocol:
      return true;
    case RuleType::ipCIDR:
    case RuleType::srcIP:
      return prefixAtMost(8);
    case RuleType::ipCIDR6:
      return prefixAtMost(16);
    case RuleType::domain:
    case RuleType::domainSuffix:
      return value.find('.', value.starts_with('.') ? 1 : 0) == std::string::npos;
    case RuleType::domainWildcard:
      return value.find_first_not_of("*?.") == std::string::npos || value.find('.') == std::string::npos ||
             (value.starts_with("*.") && value.find('.', 2) == std::string::npos);
    case RuleType::domainKeyword:
      return value.size() <= 3;
    default:
      return false;
  }
}

}  // namespace vindle::rewrites
