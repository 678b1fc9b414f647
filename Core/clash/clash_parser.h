#pragma once

// The tolerant reader of a Clash profile. Only the document as a whole can fail
// (not YAML, empty, not a mapping); below the root every entry is read on its
// own, and an entry that cannot be used is skipped with a diagnostic.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/clash_config.h"
#include "clash/yaml_reader.h"

namespace vindle {

struct ClashParseError {
  enum class Kind { notYAML, notAMapping, empty };

  Kind kind = Kind::empty;
  std::string detail;  // notYAML: the YAML reader's description

  bool operator==(const ClashParseError&) const = default;
};

struct ClashParseResult {
  std::optional<ClashConfig> config;
  std::optional<ClashParseError> error;
};

struct ClashConfigParser {
  static ClashParseResult parse(std::string_view text, const yaml::ReadLimits& limits = {});

  static ClashConfig parseMapping(const yaml::NodePtr& root);
  static std::vector<ClashProxy> parseProxies(const yaml::NodePtr& list, std::vector<ConfigDiagnostic>& diagnostics,
                                              std::string_view pathPrefix = "proxies");
  static std::vector<ClashProxyGroup> parseProxyGroups(const yaml::NodePtr& list,
                                                       std::vector<ConfigDiagnostic>& diagnostics);
  static std::map<std::string, ClashProxyProvider> parseProxyProviders(const yaml::NodePtr& node,
                                                                       std::vector<ConfigDiagnostic>& diagnostics);
  static std::map<std::string, ClashRuleProvider> parseRuleProviders(const yaml::NodePtr& node,
                                                                     std::vector<ConfigDiagnostic>& diagnostics);
  static std::vector<ClashRule> parseRules(const yaml::NodePtr& list, std::vector<ConfigDiagnostic>& diagnostics);
  static std::optional<ClashDNS> parseDNS(const yaml::NodePtr& node);
  static ClashRuleProvider::Format inferRuleFormat(const std::optional<std::string>& url,
                                                   const std::optional<std::string>& path);
  // The first port of a mieru "port-range" ("2000-2100").
  static std::optional<std::int64_t> portRangeStart(std::string_view text);
};

}  // namespace vindle
