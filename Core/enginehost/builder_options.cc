// The engine run's settings from the stored switches and the profile's
// general section: DNS servers and nameserver policy, ad-block, tunnel flags,
// the local proxy, address families, real-address domains and the rest
// carried over as they are.

#include <algorithm>

#include "enginehost/engine_config_builder.h"
#include "enginehost/engine_config_builder_steps.h"
#include "model/text.h"

namespace vindle::enginehost {
namespace EngineConfigBuilder {

void addDNSServers(EngineConfig& c, const GeneralSettings& general, const EngineBuildEnvironment& env) {
  c.dnsServers = env.activeDNSServers();
  if (c.dnsServers.empty()) {
    c.dnsServers = general.dnsServer;
    c.dnsServers.insert(c.dnsServers.end(), general.fallbackDnsServer.begin(), general.fallbackDnsServer.end());
  }
}

std::string addAdBlock(EngineConfig& c, const EngineBuildEnvironment& env) {
  if (auto path = env.writeAdBlockDomainSetFile()) {
    c.blockDomainsPath = *path;
    return "on/mmap";
  }
  c.blockDomains = env.blockedDomains();
  return c.blockDomains.empty() ? "off" : "on/inline";
}

void setTunnelOptions(TunnelOptions& t, const GeneralSettings& general, const StoredSwitches& switches,
                      const EngineBuildEnvironment& env) {
  auto yesNo = [](bool b) { return std::string(b ? "true" : "false"); };
  t.tcpFastOpen = switches.tcpFastOpen;
  t.tlsFragment = switches.tlsFragment;
  t.dnsDirectFallback = general.dnsDirectFallbackProxy.value_or(switches.dnsDirectFallback);
  t.dnsDirectSystem = general.dnsDirectSystem.value_or(switches.dnsDirectSystem);
  t.blockQuic = general.blockQuic;
  t.udpPolicyNotSupportedBehaviour = general.udpPolicyNotSupportedBehaviour;
  t.privateIpAnswer = general.privateIpAnswer;
  t.stunResponseIp = general.stunResponseIp;
  t.stunResponseIpv6 = general.stunResponseIpv6;
  t.allowDnsSvcb = general.allowDnsSvcb;
  t.skipHttpHostPort = general.skipHttpHostPort.value_or(true);
  if (t.hasNonDefaultValues())
    env.log("Engine config: tunnel flags TFO=" + yesNo(t.tcpFastOpen) + " TLSfrag=" + yesNo(t.tlsFragment) +
                " DNSfallback=" + yesNo(t.dnsDirectFallback) + " DNSdirectSystem=" + yesNo(t.dnsDirectSystem) +
                " blockQuic=" + t.blockQuic + " udpUnsupported=" + t.udpPolicyNotSupportedBehaviour +
                " privateIpAnswer=" + yesNo(t.privateIpAnswer) + " stun=" + t.stunResponseIp + "/" +
                t.stunResponseIpv6 + " svcb=" + yesNo(t.allowDnsSvcb) + " skipHostPort=" + yesNo(t.skipHttpHostPort),
            "INFO");
}

void setLocalProxy(LocalProxyOptions& proxy, const StoredSwitches& switches, const EngineBuildEnvironment& env) {
  auto yesNo = [](bool b) { return std::string(b ? "true" : "false"); };
  if (switches.localProxyEnabled) {
    proxy.port = switches.localProxyPort > 0 ? switches.localProxyPort : 7890;
    proxy.allowLAN = switches.localProxyAllowLAN;
    if (proxy.allowLAN && !switches.localProxyUsername.empty()) {
      // SOCKS5 carries each in one length byte.
      constexpr size_t kMaxCredential = 255;
      if (!switches.localProxyPassword) {
        // A username without its password would let LAN clients in on any
        // password; keep them out until the password is stored.
        proxy.allowLAN = false;
        env.log("Engine config: local proxy LAN access off — local_proxy_username is set but its password is not "
                "in the credential store",
                "WARNING");
      } else if (switches.localProxyUsername.size() > kMaxCredential ||
                 switches.localProxyPassword->size() > kMaxCredential) {
        proxy.allowLAN = false;
        env.log("Engine config: local proxy LAN access off — the local proxy username or password is longer than "
                "255 bytes",
                "WARNING");
      } else {
        proxy.username = switches.localProxyUsername;
        proxy.password = *switches.localProxyPassword;
      }
    }
  }
  if (proxy.isEnabled())
    env.log("Engine config: local proxy port=" + std::to_string(proxy.port) + " allowLAN=" + yesNo(proxy.allowLAN) +
                " LANauth=" + yesNo(!proxy.username.empty()),
            "INFO");
}

void finishDNSAndAddresses(EngineConfig& c, const GeneralSettings& general, const StoredSwitches& switches) {
  if (c.dnsServers.empty()) c.dnsServers = {"1.1.1.1", "8.8.8.8"};
  c.ipv6 = general.ipv6 || switches.tunnelIPv6Enabled;
  c.preferIPv6 = general.preferIPv6 || switches.preferIPv6;
  c.alwaysRealIP = general.alwaysRealIP;
  if (general.alwaysIpAddress &&
      std::find(c.alwaysRealIP.begin(), c.alwaysRealIP.end(), "*") == c.alwaysRealIP.end())
    c.alwaysRealIP.insert(c.alwaysRealIP.begin(), "*");
}

void carryOver(EngineConfig& c, const AppConfiguration& configuration, const EngineBuildEnvironment& env) {
  const GeneralSettings& general = configuration.general;
  c.icmpAutoReply = general.icmpAutoReply;
  c.udpRelay = general.udpRelay;
  c.urlRewrites = configuration.urlRewrites;
  c.headerRewrites = configuration.headerRewrites;
  c.bodyRewrites = configuration.bodyRewrites;
  c.mapLocal = safeMapLocal(configuration.mapLocal, env);
  c.hosts = configuration.hosts;
  for (const auto& [key, servers] : general.nameserverPolicy) {
    std::string_view rest = key;
    while (true) {
      auto comma = rest.find(',');
      auto pattern = unicodeLowercased(trimmedUnicode(rest.substr(0, comma), true));
      if (!pattern.empty()) c.nameserverPolicy[pattern] = servers;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
}

}  // namespace EngineConfigBuilder

}  // namespace vindle::enginehost
