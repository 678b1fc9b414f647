#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "enginehost/engine_environment.h"

namespace vindle::enginehost::testing {

// Settings and services of one build, set by the test; log lines are kept.
class FakeEnvironment final : public EngineBuildEnvironment {
 public:
  StoredSwitches stored;
  std::vector<std::string> dns;
  std::optional<std::string> adblockPath;
  std::vector<std::string> adblockDomains;
  std::optional<std::vector<RouteRule>> regional;
  std::map<std::string, std::vector<std::string>> ruleSets;  // URL -> domain suffixes
  bool trusted = false;
  std::optional<std::filesystem::path> store;
  mutable std::vector<std::pair<std::string, std::string>> lines;  // level, message

  StoredSwitches switches() const override { return stored; }
  std::vector<std::string> activeDNSServers() const override { return dns; }
  std::optional<std::string> writeAdBlockDomainSetFile() const override { return adblockPath; }
  std::vector<std::string> blockedDomains() const override { return adblockDomains; }
  std::optional<std::vector<RouteRule>> regionalRouteRules() const override { return regional; }
  std::optional<std::vector<RouteRule>> cachedRouteRules(const std::string& url, RouteRule::Action action,
                                                         const std::optional<std::string>& tag) const override {
    auto it = ruleSets.find(url);
    if (it == ruleSets.end()) return std::nullopt;
    std::vector<RouteRule> out;
    for (const auto& v : it->second) out.push_back({RouteRule::MatchType::domainSuffix, v, action, tag});
    return out;
  }
  std::optional<std::vector<RouteRule>> cachedDomainSetRules(const std::string& url, RouteRule::Action action,
                                                             const std::optional<std::string>& tag) const override {
    return cachedRouteRules(url, action, tag);
  }
  bool isRootCATrusted() const override { return trusted; }
  std::optional<std::filesystem::path> storeDirectory() const override { return store; }
  std::optional<std::filesystem::path> remoteScriptLocalURL(const std::string& url) const override {
    if (!store) return std::nullopt;
    return remoteScriptLocation(*store, url);
  }
  void log(std::string_view message, std::string_view level) const override {
    lines.emplace_back(std::string(level), std::string(message));
  }

  bool logged(std::string_view level, std::string_view part) const {
    for (const auto& [l, m] : lines)
      if (l == level && m.find(part) != std::string::npos) return true;
    return false;
  }
};

}  // namespace vindle::enginehost::testing
