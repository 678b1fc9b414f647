#pragma once

// What the bridge needs of the rest of the helper, as narrow interfaces:
// the file log and the stores, the traffic monitor, the smart-DNS resolver,
// the cron scheduler and the script host, the resolver for names the engine
// must see with their real addresses, and facts about the host's network.
// Each has a default that works without the subsystem behind it.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/engine_config.h"
#include "enginehost/traffic_monitor.h"
#include "scripting/script_types.h"
#include "storage/sqlite_store.h"

namespace vindle::enginehost {

// ---- Scripts (script_types.h) and cron -----------------------------------

// Schedules the cron scripts of a configuration.
class CronScheduling {
 public:
  virtual ~CronScheduling() = default;
  // Replaces every earlier schedule; synchronous.
  virtual void schedule(const std::vector<CronScriptConfig>& scripts) = 0;
  virtual void cancelAll() = 0;
};

// ---- Name resolution -------------------------------------------------------

// The smart-DNS resolver, as far as the bridge uses it.
class SmartDNSService {
 public:
  virtual ~SmartDNSService() = default;
  virtual bool enabled() = 0;
  virtual bool hasNameserverPolicy() = 0;
  virtual bool policyMatches(const std::string& name) = 0;
  virtual void resolveRealIP(const std::string& name) = 0;
  virtual void fetchECHConfig(const std::string& name) = 0;
  // Completion with the answer, or nullopt on failure; called exactly once.
  virtual void forwardQuery(const std::vector<std::uint8_t>& query, const std::string& upstream,
                            std::function<void(std::optional<std::vector<std::uint8_t>>)> completion) = 0;
  virtual void reloadConfiguration() = 0;
  virtual void setNameserverPolicy(const std::map<std::string, std::vector<std::string>>& policy) = 0;
  // Why every lookup fails (encrypted DNS chosen, no usable upstream), or nothing.
  virtual std::optional<std::string> problem() { return std::nullopt; }
};

// Until smart DNS exists: off, no policy; forwarded queries fail.
class NoSmartDNS final : public SmartDNSService {
 public:
  bool enabled() override { return false; }
  bool hasNameserverPolicy() override { return false; }
  bool policyMatches(const std::string&) override { return false; }
  void resolveRealIP(const std::string&) override {}
  void fetchECHConfig(const std::string&) override {}
  void forwardQuery(const std::vector<std::uint8_t>&, const std::string&,
                    std::function<void(std::optional<std::vector<std::uint8_t>>)> completion) override {
    completion(std::nullopt);
  }
  void reloadConfiguration() override {}
  void setNameserverPolicy(const std::map<std::string, std::vector<std::string>>&) override {}
};

// Resolves one name to its first IPv4 and first IPv6 address. Blocking; run
// off the engine's loop thread. Both empty means the name did not resolve.
struct ResolvedAddresses {
  std::optional<std::string> ipv4;
  std::optional<std::string> ipv6;
};
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  virtual ResolvedAddresses resolve(const std::string& lowerName) = 0;
  // The servers it asks, when it names them (the engine races plain queries
  // of direct names to them when the configuration names no resolver).
  virtual std::vector<std::string> servers() const { return {}; }
};

// Facts about the host's own network (outside the tunnel).
class NetworkFacts {
 public:
  virtual ~NetworkFacts() = default;
  // Index of the uplink the engine binds its DNS sockets to; 0 for none.
  virtual std::uint32_t dnsInterfaceIndex() = 0;
  virtual bool hasGlobalIPv6Address() = 0;
  // Whether the uplink really routes IPv6 (a default IPv6 route outside the tunnel).
  virtual bool systemPathSupportsIPv6() = 0;
  // 0 the test name has no global IPv6 address, 1 it has one, 2 the lookup failed.
  virtual int testIPv6Server() = 0;
};

// ---- Everything together ---------------------------------------------------

struct BridgeServices {
  // Shared file log: (message, level text).
  std::function<void(std::string_view, std::string_view)> fileLog;
  // Closed connections, oldest first, as many as came while the last batch
  // was stored.
  std::function<void(std::vector<storage::ConnectionLog>)> logConnections;
  std::function<void(storage::HTTPRequestLog)> logHTTPRequest;
  // The tunnel's DNS answers, oldest first.
  std::function<void(std::vector<storage::DNSLog>)> logDNS;
  TrafficMonitor* trafficMonitor = nullptr;
  // Directory of Country.mmdb, when one is installed.
  std::function<std::optional<std::string>()> geoIPDirectory;
  // The settings store's directory (map-local files live in its "MapLocal").
  std::function<std::optional<std::string>()> storeDirectory;
  // The settings key smartdns_enabled (true when absent).
  std::function<bool()> smartDNSSetting;
  std::shared_ptr<SmartDNSService> smartDNS;
  std::shared_ptr<CronScheduling> cron;
  std::shared_ptr<scripting::ScriptRunner> scripts;
  std::shared_ptr<HostResolver> systemResolver;
  std::shared_ptr<NetworkFacts> network;
  // Largest captured body the engine keeps; bounds gzip inflation (at least 1 MiB).
  std::size_t bodyLimit = 0;
  // The engine's log level (VC_LOG_*); info when unset.
  std::function<int()> engineLogLevel;
  // Whether captured exchanges keep credential header values; masked when unset.
  std::function<bool()> captureCredentials;
  // Whether start installs the engine's crash handlers in this process.
  bool crashHandlers = false;

  // The helper's real services: shared file log and store, shared traffic
  // monitor, GeoIP from the shared store, the smart-DNS resolver over the
  // stored choice of upstreams, no scripts, the
  // system resolver and rtnetlink facts of this host, the log level of the
  // stored "api_log_level", crash handlers on.
  static BridgeServices standard();
};

// The helper's script host: the sandboxed worker, files from the store's
// "Scripts" folder, $store on the shared suite, $httpClient around the
// tunnel, the control interface. Made anew at each call.
std::shared_ptr<scripting::ScriptRunner> standardScriptRunner();

// The engine log level (VC_LOG_*) a stored level text names: "trace",
// "debug", "info", "warning" (or "warn"), "error", in any case; info for
// anything else.
int engineLogLevelNamed(std::string_view text);

}  // namespace vindle::enginehost
