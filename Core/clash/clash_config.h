#pragma once

// The Clash profile records that group resolution reads: proxies by name and
// type, proxy groups with their members and filters, and proxy providers with
// their inline payload.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config_diagnostic.h"

namespace vindle {

// One entry of "proxies".
struct ClashProxy {
  std::string name;
  std::string type;  // the profile's protocol word as written ("ss", "vmess")

  bool operator==(const ClashProxy&) const = default;
};

// One entry of "proxy-groups".
struct ClashProxyGroup {
  enum class Kind { select, urlTest, fallback, loadBalance, relay };

  std::string name;
  Kind type = Kind::select;
  std::vector<std::string> proxies;
  std::vector<std::string> use;
  bool includeAll = false;
  bool includeAllProxies = false;
  bool includeAllProviders = false;
  std::optional<std::string> filter;
  std::optional<std::string> excludeFilter;
  std::optional<std::string> excludeType;
  std::optional<std::string> url;
  std::optional<std::int64_t> interval;
  std::optional<std::int64_t> timeout;
  std::optional<std::int64_t> tolerance;
  std::optional<bool> lazy;
  std::optional<std::int64_t> maxFailedTimes;
  std::optional<std::string> strategy;
  std::optional<bool> disableUDP;
  std::optional<std::string> expectedStatus;
  std::optional<bool> hidden;
  std::optional<std::string> icon;

  bool operator==(const ClashProxyGroup&) const = default;

  static std::string_view rawValue(Kind kind);
  // Exact raw values only ("select", "url-test", ...).
  static std::optional<Kind> kindFromRawValue(std::string_view text);
  // The kind a group's "type" names: lower-cased, then "select", "url-test" or
  // "urltest", "fallback", "load-balance" or "loadbalance", "relay".
  static std::optional<Kind> kindFromClashName(std::string_view text);
};

// One entry of "proxy-providers"; `payload` holds the proxies it delivers
// (inline, or once downloaded), empty when there are none yet.
struct ClashProxyProvider {
  std::vector<ClashProxy> payload;

  bool operator==(const ClashProxyProvider&) const = default;
};

// The outbound names Clash reserves: DIRECT, REJECT, REJECT-DROP, PASS,
// COMPATIBLE and GLOBAL, matched in any letter case.
struct ClashBuiltInOutbound {
  static bool isBuiltIn(std::string_view name);
};

// A parsed Clash profile, as far as group resolution reads it.
struct ClashConfig {
  std::vector<ClashProxy> proxies;
  std::vector<ClashProxyGroup> proxyGroups;
  std::map<std::string, ClashProxyProvider> proxyProviders;
  std::vector<ConfigDiagnostic> diagnostics;

  bool operator==(const ClashConfig&) const = default;
};

}  // namespace vindle
