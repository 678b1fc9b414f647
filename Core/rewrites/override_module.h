#pragma once

// Override modules: small YAML documents that add decryption hosts, URL and
// body rewrites, JavaScript hooks (with the https addresses of their code)
// and routing rules to a configuration. Reading is pure; every item that
// cannot be used is skipped with a warning: its kind with the line, name or
// key it met, which the consent screens and the command line word.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/app_configuration.h"
#include "scripting/script_types.h"

namespace vindle::rewrites {

// An item of a module that was skipped, and why.
struct ModuleWarning {
  enum class Kind {
    emptyMITMHost,
    malformedURLRewrite,    // subject: the line
    invalidBodyRewrite,     // subject: the line
    jqBodyRewrite,          // subject: the line, which asks for jq
    scriptNotAMapping,
    scriptWithoutName,
    scriptWithoutPattern,   // subject: the hook's name
    scriptWithoutProvider,  // subject: the hook's name (a hook under "http:")
    scriptOfUnknownType,    // subject: the hook's name; detail: the type it gave
    providerNotAMapping,    // subject: the provider's key
    providerWithoutURL,     // subject: the provider's key
    unsupportedRule,        // subject: the line
    ruleWithoutValue,       // subject: the line; the last kind
  };
  Kind kind;
  std::string subject;
  std::string detail;
  bool operator==(const ModuleWarning&) const = default;
};
struct OverrideModule {
  struct ScriptEntry {
    std::string name;
    std::string pattern;
    scripting::ScriptKind kind = scripting::ScriptKind::httpRequest;
    bool requiresBody = false;
    double timeout = 10;
    std::string argument;
    friend bool operator==(const ScriptEntry&, const ScriptEntry&) = default;
  };
  struct ScriptProvider {
    std::string url;
    std::optional<double> interval;
    friend bool operator==(const ScriptProvider&, const ScriptProvider&) = default;
  };

  std::string name;
  std::string desc;
  std::vector<std::string> mitmHostnames;
  std::vector<ScriptEntry> scripts;
  std::map<std::string, ScriptProvider> scriptProviders;
  std::vector<URLRewrite> urlRewrites;
  std::vector<BodyRewrite> bodyRewrites;
  std::vector<RoutingRule> rules;
  std::vector<ModuleWarning> warnings;

  bool isEmpty() const;
  std::vector<std::string> scriptsWithoutProvider() const;
  // The configuration with the module merged in (hosts, rewrites, rules;
  // hooks are installed by the caller once their code is approved).
  AppConfiguration apply(AppConfiguration configuration) const;
};

// A rule that sends a broad range of traffic DIRECT (outside the tunnel) or
// to a REJECT policy: the final rule, an IPv4 range of /8 or wider, an IPv6
// range of /16 or wider, a whole top-level domain, a short keyword, a port,
// network or protocol. Consent screens warn about these.
bool isBroadDirectOrReject(const RoutingRule& rule);

struct OverrideParseError {
  enum class Kind { invalidYAML, empty, notAMapping };
  Kind kind;
  std::string message;  // invalidYAML: the YAML reader's own text
  bool operator==(const OverrideParseError&) const = default;
};

std::variant<OverrideModule, OverrideParseError> parseOverrideModule(std::string_view text);

}  // namespace vindle::rewrites
