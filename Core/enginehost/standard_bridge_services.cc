// The helper's real services for the bridge: the shared stores and file log,
// the traffic monitor, the smart-DNS resolver, the script host with its
// control interface, the cron scheduler and this host's network facts.

#include <cstdlib>
#include <filesystem>

#include "dns/dns_text.h"
#include "enginehost/bridge_services.h"
#include "enginehost/cron_scheduler.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge.h"
#include "enginehost/script_control.h"
#include "enginehost/smart_dns_service.h"
#include "geoip/geoip_manager.h"
#include "net/subscription_networking.h"
#include "rewrites/script_powers.h"
#include "scripting/script_host.h"
#include "scripting/script_store.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::enginehost {

// Scripts run in the sandboxed worker beside this program, files from the
// store's "Scripts" folder only, $store on the shared suite. $httpClient's
// connections carry no bypass mark: like the helper's local proxy's, they
// enter the tunnel, whose rules send them direct, through a proxy or nowhere
// as any other flow. The tunnel may answer a name with a stand-in address, so
// names are also judged on what they resolve to outside it, where the
// engine's direct connections go.
std::shared_ptr<scripting::ScriptRunner> standardScriptRunner() {
  static scripting::ScriptPersistentStore store(storage::AppGroupStore::shared().defaults());
  static net::HttpSubscriptionNetworking network;
  scripting::ScriptHostOptions options;
  auto directory = storage::AppGroupStore::shared().storeDirectory();
  // Without a store nothing is a script file.
  options.scriptRoots = {directory ? *directory / "Scripts" : std::filesystem::path("/nonexistent/Scripts")};
  options.store = &store;
  options.network = &network;
  options.allowLocalTargets = [] { return scripting::allowLocalTargetsSetting(storage::AppGroupStore::shared()); };
  options.resolveOutside = [](const std::string& name) {
    return NativeCoreBridge::shared().resolveOutsideTunnel(name);
  };
  // $utils lookups: the installed GeoIP databases, opened on first use.
  options.lookup = [](std::string_view op, std::string_view address) -> Json {
    static geoip::GeoIPManager manager(geoip::defaultGeoIPPaths());
    const std::string ip(address);
    if (op == "ipasn") return manager.asnNumber(ip).value_or(0);
    if (op == "ipaso") return manager.asnOrganization(ip).value_or("");
    return manager.countryCode(ip).value_or("");
  };
  options.log = [](std::string_view line, std::string_view level) {
    systemLog("com.tassowe.vindleproxy.core", "ScriptHost",
              level == "ERROR" ? SystemLogLevel::error : SystemLogLevel::info, line);
  };
  options.notify = [](const scripting::ScriptNotification& notification) {
    NativeCoreBridge::shared().postScriptNotification(notification);
  };
  options.environment = {{"system", "Vazededazevo"}, {"build", ""}, {"version", ""}, {"language", "en"}};
  ScriptControlServices control;
  control.settings = &storage::AppGroupStore::shared();
  control.runningConfig = [] { return NativeCoreBridge::shared().runningConfigJSON(); };
  control.traffic = [] { return TrafficMonitor::shared().snapshot(); };
  control.stop = [] { NativeCoreBridge::shared().requestTunnelStop(); };
  if (directory) control.evaluateDirectory = *directory / "Scripts" / ".evaluate";
  // Scripts installed from lists and modules (their local copies in
  // "Scripts/remote") have only the powers over the tunnel their consent
  // named; the person's own scripts have all.
  control.mayControl = [directory](const std::string& scriptPath, std::string_view power) {
    return directory && rewrites::mayUsePower(storage::AppGroupStore::shared(), *directory, scriptPath, power);
  };
  auto api = std::make_shared<ScriptControl>(std::move(control));
  options.httpAPI = [api](const Json& request, std::function<void(Json)> reply) { api->handle(request, std::move(reply)); };
  auto host = std::make_shared<scripting::ScriptHost>(std::move(options));
  api->setRunner(host);
  return host;
}

int engineLogLevelNamed(std::string_view text) {
  std::string lower = ascii::toLower(text);
  if (lower == "trace") return VC_LOG_TRACE;
  if (lower == "debug") return VC_LOG_DEBUG;
  if (lower == "warning" || lower == "warn") return VC_LOG_WARNING;
  if (lower == "error") return VC_LOG_ERROR;
  return VC_LOG_INFO;
}

BridgeServices BridgeServices::standard() {
  BridgeServices s;
  s.engineLogLevel = [] { return engineLogLevelNamed(storage::AppGroupStore::shared().apiLogLevel()); };
  // Asked at each start: the request log's policy follows the same choices.
  s.captureCredentials = [] {
    auto policy = storage::httpLogPolicyFromSettings(storage::AppGroupStore::shared());
    storage::SQLiteStore::shared().setHTTPLogPolicy(policy);
    return policy.revealCredentials;
  };
  s.crashHandlers = true;
  s.fileLog = [](std::string_view message, std::string_view level) { storage::FileLogger::shared().log(message, level); };
  s.logConnections = [](std::vector<storage::ConnectionLog> logs) {
    storage::SQLiteStore::shared().logConnections(logs);
  };
  s.logHTTPRequest = [](storage::HTTPRequestLog log) { storage::SQLiteStore::shared().logHTTPRequest(log); };
  s.logDNS = [](std::vector<storage::DNSLog> logs) {
    for (const auto& log : logs) storage::SQLiteStore::shared().logDNS(log);
  };
  s.trafficMonitor = &TrafficMonitor::shared();
  s.storeDirectory = []() -> std::optional<std::string> {
    auto dir = storage::AppGroupStore::shared().storeDirectory();
    if (!dir) return std::nullopt;
    return dir->string();
  };
  s.geoIPDirectory = [store = s.storeDirectory]() -> std::optional<std::string> {
    // The updated copy in the shared store's GeoIP folder.
    auto dir = store();
    if (!dir) return std::nullopt;
    std::string geo = *dir + "/GeoIP";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(geo + "/Country.mmdb", ec)) return std::nullopt;
    return geo;
  };
  s.smartDNSSetting = [] { return storage::AppGroupStore::shared().smartDNSEnabled(); };
  // Upstream sockets carry the engine's bypass mark, so queries leave around
  // the tunnel. VINDLE_PROXY_DNS_CA_FILE names a PEM bundle trusted instead of
  // the system's store (private resolvers, tests).
  dns::SmartUpstreamOptions dnsOptions;
  if (const char* ca = std::getenv("VINDLE_PROXY_DNS_CA_FILE"); ca != nullptr && *ca != '\0') {
    dnsOptions.upstream.caFile = ca;
  }
  auto resolver = std::make_shared<dns::SmartDNSResolver>(
      ResolverSmartDNS::engineSink(vindleCoreEngineLibrary(), s.fileLog), dnsOptions);
  s.smartDNS = std::make_shared<ResolverSmartDNS>(resolver, storage::AppGroupStore::shared(), dnsOptions,
                                                  [] { return vindleCoreEngineLibrary().bypassMark(); });
  s.scripts = standardScriptRunner();
  s.cron = std::make_shared<CronScheduler>(
      s.scripts, [](std::string_view line) { storage::FileLogger::shared().log(line, "INFO"); });
  s.systemResolver = std::make_shared<SystemHostResolver>();
  s.network = std::make_shared<LinuxNetworkFacts>(
      "ipv6.google.com", [](std::string_view line) { storage::FileLogger::shared().log(line, "INFO"); });
  return s;
}

}  // namespace vindle::enginehost
