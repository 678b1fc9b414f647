#pragma once

// What the engine needs from an active Clash-style profile (its servers as
// named outbounds, its groups with their remembered selections, the server it
// starts on) and from a ".conf" entry's own proxy groups resolved against the
// saved servers; plus the DNS, hosts and IPv6 a profile carries into its
// linked configuration entry. Pure operations.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "clash/clash_config.h"
#include "model/app_configuration.h"
#include "model/policy_group.h"
#include "model/proxy_server.h"
#include "model/subscription.h"
#include "storage/profile_repository.h"

namespace vindle::profiles {

struct TaggedServer {
  std::string tag;
  ProxyServer server;
  bool operator==(const TaggedServer&) const = default;
};

struct ProfileEngineInput {
  std::vector<TaggedServer> outbounds;
  std::vector<PolicyGroup> policyGroups;
  std::optional<ProxyServer> primaryServer;
  bool operator==(const ProfileEngineInput&) const = default;
};

struct ClashProfileActivator {
  // The longest chain of groups the primary-server walk follows.
  static constexpr int kMaxHops = 32;

  static ProfileEngineInput engineInput(const storage::ResolvedProfile& resolved);
  static std::optional<ProxyServer> primaryServer(const std::vector<ProxyServer>& servers,
                                                  const std::vector<PolicyGroup>& groups);
  static AppConfiguration applyDNS(const AppConfiguration& configuration, const ClashConfig& profile,
                                   const std::vector<RoutingRule>& rules);
  // "Config", "Proxy", "Direct"; nothing when the profile names no mode.
  static std::optional<std::string> routingModeName(std::optional<ClashConfig::Mode> mode);

  // The two written forms of one nameserver entry (nothing when unusable).
  static std::optional<std::string> serverListForm(std::string_view entry);
  static std::optional<std::string> policyForm(std::string_view entry);
};

struct ConfResolution {
  AppConfiguration configuration;  // rules naming their targets canonically
  ProfileEngineInput input;        // never a primary server
  bool operator==(const ConfResolution&) const = default;
};

struct ConfProxyGroupResolver {
  static constexpr std::string_view kDefaultTestURL = "http://connectivitycheck.gstatic.com/generate_204";
  static constexpr std::int64_t kDefaultInterval = 600;
  static constexpr std::int64_t kDefaultTolerance = 100;
  // Step budget of one filter search (ICU time-limit units, about 1 ms each).
  static constexpr int kFilterTimeLimit = 50;

  // Nothing when the configuration has no proxy groups.
  static std::optional<ConfResolution> resolve(const AppConfiguration& configuration,
                                               const std::vector<ProxyServer>& servers,
                                               const std::vector<Subscription>& subscriptions,
                                               const std::map<std::string, std::string>& selections);
};

}  // namespace vindle::profiles
