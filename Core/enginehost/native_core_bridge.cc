#include "enginehost/native_core_bridge.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <limits>
#include <thread>

#include "enginehost/cron_scheduler.h"
#include "enginehost/script_control.h"
#include "enginehost/script_requests.h"
#include "geoip/geoip_manager.h"
#include "links/link_text.h"
#include "net/subscription_networking.h"
#include "rewrites/script_powers.h"
#include "scripting/script_host.h"
#include "scripting/script_store.h"
#include "support/system_log.h"
#include "enginehost/host_network.h"
#include "http_body/http_body.h"
#include "dns/dns_text.h"
#include "enginehost/smart_dns_service.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"
#include "support/date.h"
#include "support/json.h"
#include "support/serial_queue.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/url.h"
#include "support/uuid.h"

namespace vindle::enginehost {
namespace {

constexpr std::size_t kSystemDNSSlots = 6;
constexpr std::uint32_t kSystemDNSLifetime = 300;

std::string textOf(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

// Shortest text that reads back to the same double, always with a fraction.
std::string shortestDouble(double value) {
  if (!std::isfinite(value)) return "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// ---- C trampolines ------------------------------------------------------------
// The engine keeps some sinks process-wide (the log sink outlives the handle),
// so the callbacks carry no user data and reach the bridge that started the
// engine last through this route. No lock is held while a handler runs (it may
// call into the engine, which may log); a bridge going away clears the route
// and waits for the handlers already inside it.

struct Route {
  std::mutex mutex;
  std::condition_variable idle;
  NativeCoreBridge* bridge = nullptr;
  int active = 0;
};

Route& route() {
  static Route r;
  return r;
}

template <class F>
void routed(F&& f) {
  Route& r = route();
  NativeCoreBridge* bridge = nullptr;
  {
    std::lock_guard lock(r.mutex);
    if (r.bridge == nullptr) return;
    bridge = r.bridge;
    ++r.active;
  }
  struct Leave {
    Route& r;
    ~Leave() {
      std::lock_guard lock(r.mutex);
      if (--r.active == 0) r.idle.notify_all();
    }
  } leave{r};
  f(*bridge);
}

void setRoute(NativeCoreBridge* bridge) {
  std::lock_guard lock(route().mutex);
  route().bridge = bridge;
}

void clearRoute(NativeCoreBridge* bridge) {
  Route& r = route();
  std::unique_lock lock(r.mutex);
  if (r.bridge != bridge) return;
  r.bridge = nullptr;
  r.idle.wait(lock, [&] { return r.active == 0; });
}

void onLog(void*, int32_t level, const char* text) {
  routed([&](NativeCoreBridge& b) { b.handleCoreLog(level, text); });
}
void onTraffic(void*, uint64_t up, uint64_t down) {
  routed([&](NativeCoreBridge& b) { b.handleTraffic(up, down); });
}
int32_t onIntercept(void*, const char* host, uint16_t port) {
  int32_t answer = 0;
  routed([&](NativeCoreBridge& b) { answer = b.handleInterceptQuery(host, port); });
  return answer;
}
void onHTTPLog(void*, const char* method, const char*, const char* url, int32_t status, const char* requestHeaders,
               const char* responseHeaders, const uint8_t* requestBody, uint32_t requestBodyLength,
               const uint8_t* responseBody, uint32_t responseBodyLength) {
  routed([&](NativeCoreBridge& b) {
    b.handleHTTPLog(method, url, status, requestHeaders, responseHeaders, requestBody, requestBodyLength, responseBody,
                    responseBodyLength);
  });
}
void onConnLog(void*, const char* host, const char* destination, uint16_t port, uint64_t up, uint64_t down) {
  routed([&](NativeCoreBridge& b) { b.handleConnectionLog(host, destination, port, up, down); });
}
void onScript(void*, const char* json, const uint8_t* body, size_t length) {
  routed([&](NativeCoreBridge& b) { b.handleScriptRequest(json, body, length); });
}
void onRealIP(void*, const char* name, int32_t) {
  routed([&](NativeCoreBridge& b) { b.handleRealIPRequest(name); });
}
void onSmartDNS(void*, const char* name, int32_t) {
  routed([&](NativeCoreBridge& b) { b.handleECHRequest(name); });
}
void onDNSForward(void*, uint32_t id, const char* upstream, const uint8_t* query, uint16_t length) {
  routed([&](NativeCoreBridge& b) { b.handleDNSForward(id, upstream, query, length); });
}

}  // namespace

// ---- Errors ------------------------------------------------------------------

NativeCoreError::NativeCoreError(Kind kind, int code, const std::string& description)
    : std::runtime_error(description), kind_(kind), code_(code) {}
NativeCoreError NativeCoreError::startFailed(int code) {
  return NativeCoreError(Kind::startFailed, code, "vc_engine_start failed with code " + std::to_string(code));
}
NativeCoreError NativeCoreError::engineCreationFailed() {
  return NativeCoreError(Kind::engineCreationFailed, 0, "Failed to create native C engine instance");
}
NativeCoreError NativeCoreError::notRunning() {
  return NativeCoreError(Kind::notRunning, 0, "Native engine is not running");
}
NativeCoreError NativeCoreError::invalidConfig() {
  return NativeCoreError(Kind::invalidConfig, 0, "Failed to serialize EngineConfig to JSON");
}
NativeCoreError NativeCoreError::reloadRejected(int code) {
  return NativeCoreError(Kind::reloadRejected, code,
                         "Hot reload rejected by core (code " + std::to_string(code) +
                             "); the running configuration stays in force");
}

// ---- Services ----------------------------------------------------------------

namespace {
class NoCronScheduler final : public CronScheduling {
 public:
  void schedule(const std::vector<CronScriptConfig>&) override {}
  void cancelAll() override {}
};
}  // namespace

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
  s.logConnection = [](storage::ConnectionLog log) { storage::SQLiteStore::shared().logConnection(log); };
  s.logHTTPRequest = [](storage::HTTPRequestLog log) { storage::SQLiteStore::shared().logHTTPRequest(log); };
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
                                                  [] { return vc_get_bypass_mark(); });
  s.scripts = standardScriptRunner();
  s.cron = std::make_shared<CronScheduler>(
      s.scripts, [](std::string_view line) { storage::FileLogger::shared().log(line, "INFO"); });
  s.systemResolver = std::make_shared<SystemHostResolver>();
  s.network = std::make_shared<LinuxNetworkFacts>(
      "ipv6.google.com", [](std::string_view line) { storage::FileLogger::shared().log(line, "INFO"); });
  return s;
}

// ---- Background work ---------------------------------------------------------

struct NativeCoreBridge::Impl {
  SerialQueue connectionLogQueue{"com.tassowe.vindleproxy.connlog"};
  SerialQueue captureQueue{"vindle.enginehost.capture"};
  SerialQueue scriptQueue{"vindle.enginehost.scripts"};
  SerialQueue ipv6Queue{"vindle.enginehost.ipv6"};

  // System resolution: at most kSystemDNSSlots lookups at once, one per name.
  std::mutex dnsLock;
  std::condition_variable dnsWake;
  std::condition_variable dnsIdle;
  std::deque<std::string> dnsPending;
  std::set<std::string> dnsInflight;
  std::vector<std::thread> dnsWorkers;
  std::size_t dnsBusy = 0;
  bool dnsStopping = false;
  std::shared_ptr<HostResolver> resolver;

  ~Impl() {
    {
      std::lock_guard lock(dnsLock);
      dnsStopping = true;
    }
    dnsWake.notify_all();
    for (auto& t : dnsWorkers) t.join();
  }
};

NativeCoreBridge::NativeCoreBridge(NativeEngineLibrary& library, BridgeServices services)
    : library_(library),
      services_(std::move(services)),
      mitmHostnames_(std::make_shared<const std::set<std::string>>()),
      impl_(std::make_unique<Impl>()) {
  if (!services_.smartDNS) services_.smartDNS = std::make_shared<NoSmartDNS>();
  if (!services_.cron) services_.cron = std::make_shared<NoCronScheduler>();
  if (!services_.scripts) services_.scripts = std::make_shared<scripting::NoScriptRunner>();
  if (!services_.systemResolver) services_.systemResolver = std::make_shared<SystemHostResolver>();
  if (!services_.network) services_.network = std::make_shared<LinuxNetworkFacts>();
  impl_->resolver = services_.systemResolver;
}

NativeCoreBridge::~NativeCoreBridge() {
  {
    std::lock_guard guard(lock_);
    if (engine_) stop();
  }
  clearRoute(this);
  impl_.reset();
}

NativeCoreBridge& NativeCoreBridge::shared() {
  static auto* bridge = new NativeCoreBridge(vindleCoreEngineLibrary(), BridgeServices::standard());
  return *bridge;
}

void NativeCoreBridge::fileLog(const std::string& line, std::string_view level) {
  if (services_.fileLog) services_.fileLog(line, level);
}

void NativeCoreBridge::systemLog(std::string_view message, bool error) {
  vindle::systemLog("com.tassowe.vindleproxy.core", "NativeCoreBridge",
                    error ? SystemLogLevel::error : SystemLogLevel::info, message);
}

std::size_t NativeCoreBridge::inflateLimit() const { return std::max(services_.bodyLimit, kMinInflateLimit); }

void NativeCoreBridge::setSystemResolver(std::shared_ptr<HostResolver> resolver) {
  if (!resolver) return;
  std::lock_guard lock(impl_->dnsLock);
  impl_->resolver = std::move(resolver);
}

std::vector<std::string> NativeCoreBridge::resolveOutsideTunnel(const std::string& name) {
  std::shared_ptr<HostResolver> resolver;
  {
    std::lock_guard lock(impl_->dnsLock);
    resolver = impl_->resolver;
  }
  std::vector<std::string> addresses;
  if (!resolver) return addresses;
  ResolvedAddresses found = resolver->resolve(ascii::toLower(name));
  if (found.ipv4) addresses.push_back(*found.ipv4);
  if (found.ipv6) addresses.push_back(*found.ipv6);
  return addresses;
}

std::optional<std::string> NativeCoreBridge::runningConfigJSON() const {
  std::lock_guard guard(lock_);
  return runningConfigJSON_;
}

// ---- Lifecycle ---------------------------------------------------------------

void NativeCoreBridge::registerCallbacks(const std::string& configJSON) {
  setRoute(this);
  void* self = nullptr;
  engine_->setLogCallback(onLog, self);
  int logLevel = services_.engineLogLevel ? services_.engineLogLevel() : VC_LOG_INFO;
  engine_->setLogLevel(logLevel);
  dns::setDebugLogging(logLevel <= VC_LOG_DEBUG);  // the DNS services' per-query lines follow the engine's
  engine_->setTrafficCallback(onTraffic, self);
  engine_->setInterceptCallback(onIntercept, self);
  engine_->setHTTPLogCallback(onHTTPLog, self);
  engine_->setConnLogCallback(onConnLog, self);
  engine_->setScriptCallback(onScript, self);

  services_.smartDNS->reloadConfiguration();
  services_.smartDNS->setNameserverPolicy(nameserverPolicy(configJSON));
  services_.cron->schedule(cronScripts(configJSON));

  engine_->setRealIPCallback(onRealIP, self);
  fileLog("BRIDGE-3a: real-IP resolve callback registered");

  bool smartDNSOn = (services_.smartDNSSetting && services_.smartDNSSetting()) || services_.smartDNS->enabled();
  if (smartDNSOn) {
    engine_->setSmartDNSCallback(onSmartDNS, self);
    engine_->setDNSForwardCallback(onDNSForward, self);
    fileLog("BRIDGE-3b: Smart DNS resolver registered");
  }
}

void NativeCoreBridge::start(const std::string& configJSON, std::int32_t tunFd) {
  fileLog("BRIDGE-1: NativeCoreBridge.start() called, tunFd=" + std::to_string(tunFd));
  if (services_.geoIPDirectory) {
    if (auto dir = services_.geoIPDirectory()) {
      library_.setGeoIPDirectory(*dir);
      fileLog("BRIDGE-0: VINDLE_GEOIP_DIR=" + *dir);
    }
  }
  library_.setCaptureCredentials(services_.captureCredentials && services_.captureCredentials());
  if (services_.storeDirectory) {
    if (auto dir = services_.storeDirectory()) {
      library_.setMapLocalDirectory(*dir);
      fileLog("BRIDGE-0: map-local data dir=" + *dir + "/MapLocal");
    }
  }
  if (engine_) {
    fileLog("BRIDGE-2: existing engine present, tearing it down before start");
    stop();
  }
  if (services_.crashHandlers) library_.installCrashHandlers();
  fileLog("BRIDGE-2: creating new engine instance");
  engine_ = library_.create();
  if (!engine_) {
    fileLog("BRIDGE-FAIL: vc_engine_new returned nil!", "ERROR");
    throw NativeCoreError::engineCreationFailed();
  }
  engineHandleForExit_.store(engine_.get());
  fileLog("BRIDGE-3: engine pointer OK, setting callbacks...");
  registerCallbacks(configJSON);

  fileLog("BRIDGE-4: callbacks set, calling vc_engine_start(fd=" + std::to_string(tunFd) + ")...");
  std::uint32_t ifindex = services_.network->dnsInterfaceIndex();
  engine_->setDNSInterface(ifindex);
  fileLog("BRIDGE-4b: DNS bound interface index = " + std::to_string(ifindex));
  bool ipv6 = services_.network->hasGlobalIPv6Address();
  engine_->setIPv6Available(ipv6);
  {
    std::lock_guard lock(impl_->dnsLock);
    std::vector<std::string> servers = impl_->resolver ? impl_->resolver->servers() : std::vector<std::string>{};
    if (!servers.empty()) engine_->setSystemResolvers(servers);
  }
  {
    std::lock_guard guard(ipv6StateLock_);
    supportsIPv6_ = ipv6;
    ipv6ProbePending_ = true;
  }

  int rc = engine_->start(tunFd, configJSON);
  fileLog("BRIDGE-5: vc_engine_start returned " + std::to_string(rc));
  if (rc == 0) {
    isRunning_.store(true);
    runningConfigJSON_ = configJSON;
    fileLog("BRIDGE-6: engine started successfully, isRunning=true");
    scheduleIPv6Probe();
    return;
  }
  fileLog("BRIDGE-FAIL: vc_engine_start failed with code " + std::to_string(rc), "ERROR");
  // The scripts this start scheduled must not run without an engine.
  services_.cron->cancelAll();
  throw NativeCoreError::startFailed(rc);
}

void NativeCoreBridge::stop() {
  services_.cron->cancelAll();
  services_.scripts->dropPendingOutcomes();
  if (engine_) {
    engine_->stop();
    engineHandleForExit_.store(nullptr);
    engine_.reset();  // joins the loop thread
  }
  isRunning_.store(false);
  systemLog("Native C Core engine stopped");
}

void NativeCoreBridge::setTunnelStopHandler(std::function<void()> handler) {
  std::lock_guard guard(stopHandlerLock_);
  tunnelStopHandler_ = std::move(handler);
}

void NativeCoreBridge::requestTunnelStop() {
  std::function<void()> handler;
  {
    std::lock_guard guard(stopHandlerLock_);
    handler = tunnelStopHandler_;
  }
  if (handler) {
    handler();
    return;
  }
  std::lock_guard guard(lock_);
  stop();
}

void NativeCoreBridge::setScriptNotificationHandler(std::function<void(const scripting::ScriptNotification&)> handler) {
  std::lock_guard guard(stopHandlerLock_);
  notificationHandler_ = std::move(handler);
}

void NativeCoreBridge::postScriptNotification(const scripting::ScriptNotification& notification) {
  std::function<void(const scripting::ScriptNotification&)> handler;
  {
    std::lock_guard guard(stopHandlerLock_);
    handler = notificationHandler_;
  }
  if (handler) handler(notification);
}

void NativeCoreBridge::stopForExit() {
  services_.cron->cancelAll();
  if (NativeEngine* engine = engineHandleForExit_.load()) engine->stop();
  systemLog("Native C Core engine signalled to stop (exit path, no join)");
}

void NativeCoreBridge::reload(const std::string& configJSON, std::int32_t tunFd) {
  std::lock_guard guard(lock_);
  if (engine_ && isRunning_.load()) {
    int rc = engine_->reload(configJSON);
    if (rc == 0) {
      runningConfigJSON_ = configJSON;
      services_.smartDNS->reloadConfiguration();
      services_.smartDNS->setNameserverPolicy(nameserverPolicy(configJSON));
      services_.cron->schedule(cronScripts(configJSON));
      systemLog("Native C Core engine hot-reloaded (connections preserved)");
      return;
    }
    // The engine keeps its old configuration; restarting with a document it
    // cannot read would only take the working tunnel down.
    systemLog("Hot reload rejected by core; keeping the running configuration", true);
    fileLog("BRIDGE-FAIL: hot reload rejected by core (code " + std::to_string(rc) +
                "), running configuration kept",
            "ERROR");
    throw NativeCoreError::reloadRejected(rc);
  }
  stop();
  start(configJSON, tunFd);
  systemLog("Native C Core engine reloaded with new config");
}

std::string NativeCoreBridge::statsText() {
  std::lock_guard guard(lock_);
  if (!engine_ || !isRunning_.load()) return "engine=stopped";
  std::string text = engine_->stats();
  if (!isValidUTF8(text)) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return text;
}

void NativeCoreBridge::requestRecycle(int level) {
  std::lock_guard guard(lock_);
  if (engine_ && isRunning_.load()) engine_->requestRecycle(level);
}

void NativeCoreBridge::setMitMCA(const std::vector<std::uint8_t>& certificateDER,
                                 const std::vector<std::uint8_t>& keyDER) {
  std::lock_guard guard(lock_);
  if (!engine_) return;
  if (certificateDER.empty() || keyDER.empty()) {
    engine_->setMitMCA({}, {});
  } else {
    engine_->setMitMCA(certificateDER, keyDER);
  }
}

std::set<std::string> NativeCoreBridge::mitmHostnames() const {
  std::lock_guard guard(mitmLock_);
  return *mitmHostnames_;
}

void NativeCoreBridge::setMitMHostnames(std::set<std::string> patterns) {
  auto next = std::make_shared<const std::set<std::string>>(std::move(patterns));
  std::lock_guard guard(mitmLock_);
  mitmHostnames_ = std::move(next);
}

void NativeCoreBridge::scheduleIPv6Probe() {
  if (!isRunning_.load()) return;
  bool pending = false;
  {
    std::lock_guard guard(ipv6StateLock_);
    pending = ipv6ProbePending_;
    ipv6ProbePending_ = false;
  }
  impl_->ipv6Queue.post([this, pending] { applyIPv6Probe(pending); });
}

void NativeCoreBridge::applyIPv6Probe(bool testServer) {
  NetworkFacts& network = *services_.network;
  bool global = network.hasGlobalIPv6Address();
  bool path = network.systemPathSupportsIPv6();
  auto word = [](bool b) { return std::string(b ? "true" : "false"); };
  if (global != path) {
    fileLog("IPv6 probe: signals disagree (global address=" + word(global) + ", system path=" + word(path) +
            ") — treating as unavailable");
  }
  bool result = global && path;
  if (result && testServer) result = network.testIPv6Server() != 0;

  std::lock_guard guard(lock_);
  if (!engine_ || !isRunning_.load()) return;
  bool changed = false;
  std::int64_t count = 0;
  {
    std::lock_guard ipv6Guard(ipv6StateLock_);
    if (result != supportsIPv6_) {
      supportsIPv6_ = result;
      ++ipv6TransitionCount_;
      changed = true;
    }
    count = ipv6TransitionCount_;
  }
  if (!changed) return;
  engine_->setIPv6Available(result);
  fileLog("BRIDGE: only ipv6 support changed -> " + word(result) + " (ipv6 transition count " +
          std::to_string(count) + ")");
}

void NativeCoreBridge::notifyNetworkChanged() {
  std::map<std::string, std::vector<std::string>> policy;
  {
    std::lock_guard guard(lock_);
    if (!engine_ || !isRunning_.load()) return;
    engine_->networkChanged();
    if (runningConfigJSON_) policy = nameserverPolicy(*runningConfigJSON_);
  }
  SmartDNSService& smart = *services_.smartDNS;
  if (smart.enabled() || smart.hasNameserverPolicy()) {
    smart.reloadConfiguration();
    smart.setNameserverPolicy(policy);
  }
}

void NativeCoreBridge::drainBackgroundWork() {
  {
    std::unique_lock lock(impl_->dnsLock);
    impl_->dnsIdle.wait(lock, [&] { return impl_->dnsPending.empty() && impl_->dnsBusy == 0; });
  }
  impl_->ipv6Queue.drain();
  impl_->scriptQueue.drain();
  impl_->captureQueue.drain();
  impl_->connectionLogQueue.drain();
}

std::optional<std::int64_t> NativeCoreBridge::probeTCP(const std::string& configJSON, std::int32_t timeoutMillis,
                                                        NativeEngineLibrary& library) {
  auto result = library.probeTCP(configJSON, timeoutMillis);
  if (result.code != 0) return std::nullopt;
  return result.latencyMicros;
}

// ---- Log, traffic, interception, captures, connections -------------------------

void NativeCoreBridge::handleCoreLog(int level, const char* text) {
  if (text == nullptr) return;
  std::string_view tag = "LOG";
  std::string_view fileLevel = "INFO";
  switch (level) {
    case 0: tag = "TRACE"; fileLevel = "DEBUG"; break;
    case 1: tag = "DEBUG"; fileLevel = "DEBUG"; break;
    case 2: tag = "INFO"; fileLevel = "INFO"; break;
    case 3: tag = "WARN"; fileLevel = "WARNING"; break;
    case 4: tag = "ERROR"; fileLevel = "ERROR"; break;
    default: break;
  }
  fileLog("[C-CORE/" + std::string(tag) + "] " + text, fileLevel);
}

void NativeCoreBridge::handleTraffic(std::uint64_t up, std::uint64_t down) {
  if (services_.trafficMonitor != nullptr) services_.trafficMonitor->recordEngineTotals(up, down);
}

int NativeCoreBridge::handleInterceptQuery(const char* host, std::uint16_t port) {
  if (port == 0 || host == nullptr) return 0;
  std::shared_ptr<const std::set<std::string>> patterns;
  {
    std::lock_guard guard(mitmLock_);  // never the bridge lock: a stop holds it while joining this thread
    patterns = mitmHostnames_;
  }
  return shouldIntercept(ascii::toLower(host), port, *patterns) ? 1 : 0;
}

std::optional<NativeCoreBridge::MitMPattern> NativeCoreBridge::MitMPattern::parse(std::string_view input) {
  std::string_view text = ascii::trim(input);
  if (text.empty()) return std::nullopt;
  MitMPattern pattern;
  if (text.front() == '-') {
    pattern.isExclusion = true;
    text.remove_prefix(1);
  }
  std::string rest = ascii::toLower(text);
  if (auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
  if (auto slash = rest.find('/'); slash != std::string::npos) rest.resize(slash);
  if (auto at = rest.find('@'); at != std::string::npos) rest = rest.substr(at + 1);

  std::string host = rest;
  std::size_t separator = std::string::npos;
  if (!rest.empty() && rest.front() == '[') {
    auto close = rest.find(']');
    if (close != std::string::npos && close + 1 < rest.size() && rest[close + 1] == ':') separator = close + 1;
  } else {
    separator = rest.rfind(':');
  }
  if (separator != std::string::npos) {
    std::string_view portText = std::string_view(rest).substr(separator + 1);
    unsigned value = 0;
    bool digits = !portText.empty() && std::all_of(portText.begin(), portText.end(), [](char c) {
      return c >= '0' && c <= '9';
    });
    if (digits) {
      auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
      if (ec == std::errc() && end == portText.data() + portText.size() && value <= 65535) {
        pattern.port = static_cast<std::uint16_t>(value);
        host = rest.substr(0, separator);
      }
    }
  }
  if (host.starts_with("*.")) host.erase(0, 2);
  if (host.starts_with(".")) host.erase(0, 1);
  if (host.empty()) return std::nullopt;
  pattern.host = std::move(host);
  return pattern;
}

bool NativeCoreBridge::wildcardMatch(std::string_view text, std::string_view pattern) {
  std::size_t t = 0, p = 0;
  std::size_t star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool NativeCoreBridge::shouldIntercept(std::string_view host, std::uint16_t port,
                                       const std::set<std::string>& patterns) {
  auto hostMatches = [&](const std::string& p) {
    if (p.find('*') != std::string::npos) return wildcardMatch(host, p);
    if (host == p) return true;
    return host.size() > p.size() && host.substr(host.size() - p.size()) == p && host[host.size() - p.size() - 1] == '.';
  };
  bool sawInclusion = false;
  bool matched = false;
  for (const std::string& text : patterns) {
    auto pattern = MitMPattern::parse(text);
    if (!pattern) continue;
    if (pattern->isExclusion) {
      if (hostMatches(pattern->host)) return false;
      continue;
    }
    sawInclusion = true;
    if (pattern->port == port && hostMatches(pattern->host)) matched = true;
  }
  return sawInclusion ? matched : port == 443;
}

std::string NativeCoreBridge::normalizeMitMHost(std::string_view input) {
  std::string text = ascii::toLower(ascii::trim(input));
  if (auto scheme = text.find("://"); scheme != std::string::npos) text = text.substr(scheme + 3);
  if (auto slash = text.find('/'); slash != std::string::npos) text.resize(slash);
  if (auto at = text.find('@'); at != std::string::npos) text = text.substr(at + 1);
  if (auto colon = text.find(':'); colon != std::string::npos) text.resize(colon);
  if (text.starts_with("*.")) text.erase(0, 2);
  if (text.starts_with(".")) text.erase(0, 1);
  return text;
}

std::vector<std::uint8_t> NativeCoreBridge::decodeLoggedBody(const std::vector<std::uint8_t>& body,
                                                             std::string_view headers, std::size_t inflateLimit) {
  std::vector<std::uint8_t> out = body;
  if (auto te = headerValue(headers, "Transfer-Encoding"); te && ascii::containsIgnoringCase(*te, "chunked")) {
    if (auto plain = decodeChunked(out)) out = std::move(*plain);
  }
  if (auto ce = headerValue(headers, "Content-Encoding"); ce && ascii::containsIgnoringCase(*ce, "gzip")) {
    if (auto inflated = gunzip(out, std::max(inflateLimit, kMinInflateLimit))) out = std::move(*inflated);
  }
  return out;
}

void NativeCoreBridge::handleHTTPLog(const char* method, const char* url, int status, const char* requestHeaders,
                                     const char* responseHeaders, const std::uint8_t* requestBody,
                                     std::uint32_t requestBodyLength, const std::uint8_t* responseBody,
                                     std::uint32_t responseBodyLength) {
  storage::HTTPRequestLog record;
  record.id = Uuid::random();
  record.timestamp = Date::now();
  record.url = textOf(url);
  record.method = textOf(method);
  if (record.method.empty()) record.method = "GET";
  record.requestHeaders = textOf(requestHeaders);
  record.statusCode = status;
  record.responseHeaders = textOf(responseHeaders);
  std::optional<std::vector<std::uint8_t>> request, response;
  if (requestBody != nullptr && requestBodyLength > 0) request.emplace(requestBody, requestBody + requestBodyLength);
  if (responseBody != nullptr && responseBodyLength > 0)
    response.emplace(responseBody, responseBody + responseBodyLength);
  // Decoding (and inflating) happens off the engine's loop thread.
  impl_->captureQueue.post([this, record = std::move(record), request = std::move(request),
                            response = std::move(response)]() mutable {
    auto asText = [](const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
    if (request) record.requestBody = asText(decodeLoggedBody(*request, record.requestHeaders, inflateLimit()));
    if (response) record.responseBody = asText(decodeLoggedBody(*response, record.responseHeaders, inflateLimit()));
    if (services_.logHTTPRequest) services_.logHTTPRequest(std::move(record));
  });
}

void NativeCoreBridge::handleConnectionLog(const char* host, const char* destination, std::uint16_t port,
                                           std::uint64_t bytesUp, std::uint64_t bytesDown) {
  std::string domain = textOf(host);
  std::string destinationText = textOf(destination);
  if (domain.empty()) domain = destinationText;
  if (domain.empty()) return;
  impl_->connectionLogQueue.post([this, domain = std::move(domain), destinationText = std::move(destinationText),
                                  port, bytesUp, bytesDown] {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    storage::ConnectionLog record;
    record.id = Uuid::random();
    record.timestamp = Date::now();
    record.domain = domain;
    record.destinationIP = destinationText;
    record.port = port;
    record.policy = "Proxy";
    record.status = "closed";
    record.bytesUp = static_cast<std::int64_t>(std::min(bytesUp, kMax));
    record.bytesDown = static_cast<std::int64_t>(std::min(bytesDown, kMax));
    if (services_.logConnection) services_.logConnection(std::move(record));
  });
}

std::string NativeCoreBridge::statisticsJSON() {
  if (services_.trafficMonitor == nullptr) return statisticsJSON(TrafficMonitor::Snapshot{});
  return statisticsJSON(services_.trafficMonitor->snapshot());
}

std::string NativeCoreBridge::statisticsJSON(const TrafficMonitor::Snapshot& s) {
  return "{\"txBytes\":" + std::to_string(s.txBytes) + ",\"rxBytes\":" + std::to_string(s.rxBytes) +
         ",\"txSpeed\":" + shortestDouble(s.txSpeed) + ",\"rxSpeed\":" + shortestDouble(s.rxSpeed) +
         ",\"activeConnections\":" + std::to_string(s.activeConnections) + "}";
}

std::optional<std::string> NativeCoreBridge::dnsProblem() { return services_.smartDNS->problem(); }

// ---- Name resolution ---------------------------------------------------------

void NativeCoreBridge::handleRealIPRequest(const char* name) {
  if (name == nullptr) return;
  std::string text(name);
  SmartDNSService& smart = *services_.smartDNS;
  if (smart.enabled() || smart.policyMatches(text)) {
    smart.resolveRealIP(text);
    return;
  }
  requestSystemResolution(text);
}

void NativeCoreBridge::requestSystemResolution(const std::string& name) {
  std::string lower = ascii::toLower(name);
  if (lower.empty()) return;
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.dnsLock);
    if (impl.dnsStopping || !impl.dnsInflight.insert(lower).second) return;  // one lookup per name
    impl.dnsPending.push_back(lower);
    if (impl.dnsWorkers.size() < kSystemDNSSlots && impl.dnsBusy + impl.dnsPending.size() > impl.dnsWorkers.size()) {
      impl.dnsWorkers.emplace_back([this, &impl] {
        std::unique_lock workerLock(impl.dnsLock);
        for (;;) {
          impl.dnsWake.wait(workerLock, [&] { return impl.dnsStopping || !impl.dnsPending.empty(); });
          if (impl.dnsPending.empty()) return;  // stopping
          std::string next = std::move(impl.dnsPending.front());
          impl.dnsPending.pop_front();
          std::shared_ptr<HostResolver> resolver = impl.resolver;
          ++impl.dnsBusy;
          workerLock.unlock();
          resolveWithSystem(*resolver, next);
          workerLock.lock();
          impl.dnsInflight.erase(next);
          --impl.dnsBusy;
          if (impl.dnsPending.empty() && impl.dnsBusy == 0) impl.dnsIdle.notify_all();
        }
      });
    }
  }
  impl.dnsWake.notify_one();
}

void NativeCoreBridge::resolveWithSystem(HostResolver& resolver, const std::string& lowerName) {
  ResolvedAddresses found = resolver.resolve(lowerName);
  if (found.ipv4 || found.ipv6) {
    library_.dnsCachePut(lowerName, found.ipv4, found.ipv6, kSystemDNSLifetime);
  } else {
    library_.dnsCachePutFailed(lowerName);
  }
}

void NativeCoreBridge::handleECHRequest(const char* name) {
  if (name == nullptr) return;
  services_.smartDNS->fetchECHConfig(name);
}

void NativeCoreBridge::answerForwardedQuery(std::uint32_t requestId,
                                            const std::optional<std::vector<std::uint8_t>>& answer) {
  library_.dnsForwardComplete(requestId, answer ? *answer : std::vector<std::uint8_t>{});
}

void NativeCoreBridge::handleDNSForward(std::uint32_t requestId, const char* upstream, const std::uint8_t* query,
                                        std::uint16_t length) {
  if (length == 0 || upstream == nullptr || query == nullptr) {
    answerForwardedQuery(requestId, std::nullopt);
    return;
  }
  std::vector<std::uint8_t> bytes(query, query + length);
  std::string target = upstream;
  std::string lower = ascii::toLower(target);
  if (lower == "smartdns:") {
    target = lower;
  } else if (!lower.starts_with("tls://") && !lower.starts_with("dot://") && !lower.starts_with("quic://") &&
             !lower.starts_with("doq://")) {
    if (lower.starts_with("h3://")) target = "https://" + target.substr(5);
    if (!parseURL(target)) {
      answerForwardedQuery(requestId, std::nullopt);
      return;
    }
  }
  // Answered exactly once, whatever the resolver does with its completion.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  services_.smartDNS->forwardQuery(bytes, target,
                                   [this, requestId, answered](std::optional<std::vector<std::uint8_t>> answer) {
                                     if (answered->exchange(true)) return;
                                     answerForwardedQuery(requestId, answer);
                                   });
}

std::map<std::string, std::vector<std::string>> NativeCoreBridge::nameserverPolicy(const std::string& configJSON) {
  std::map<std::string, std::vector<std::string>> policy;
  auto root = parseJSON(configJSON);
  if (!root || !root->is_object()) return {};
  auto route = root->find("route");
  if (route == root->end() || !route->is_object()) return {};
  auto entries = route->find("nameserverPolicy");
  if (entries == route->end() || !entries->is_object()) return {};
  for (const auto& [pattern, servers] : entries->items()) {
    if (!servers.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& server : servers) {
      if (!server.is_string()) return {};
      list.push_back(server.get<std::string>());
    }
    policy[pattern] = std::move(list);
  }
  return policy;
}

// ---- Scripts -----------------------------------------------------------------

std::vector<CronScriptConfig> NativeCoreBridge::cronScripts(const std::string& configJSON) {
  std::vector<CronScriptConfig> scripts;
  auto root = parseJSON(configJSON);
  if (!root || !root->is_object()) return {};
  auto list = root->find("cronScripts");
  if (list == root->end() || !list->is_array()) return {};
  for (const auto& item : *list) {
    if (!item.is_object()) return {};
  }
  for (const auto& item : *list) {
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = item.find(key);
      if (it == item.end() || !it->is_string()) return std::nullopt;
      return it->get<std::string>();
    };
    auto schedule = text("schedule");
    auto path = text("scriptPath");
    if (!schedule || !path) continue;
    CronScriptConfig cron;
    cron.name = text("name").value_or("");
    cron.schedule = *schedule;
    cron.scriptPath = *path;
    cron.argument = text("argument").value_or("");
    auto timeout = item.find("timeout");
    cron.timeout = (timeout != item.end() && timeout->is_number()) ? timeout->get<double>() : 10.0;
    scripts.push_back(std::move(cron));
  }
  return scripts;
}

void NativeCoreBridge::handleScriptRequest(const char* requestJSON, const std::uint8_t* body, std::size_t bodyLength) {
  if (requestJSON == nullptr) return;
  std::vector<std::uint8_t> copy;
  if (body != nullptr && bodyLength > 0) copy.assign(body, body + bodyLength);
  impl_->scriptQueue.post([this, json = std::string(requestJSON), copy = std::move(copy)]() mutable {
    runScriptRequest(json, std::move(copy));
  });
}

void NativeCoreBridge::runScriptRequest(const std::string& requestJSON, std::vector<std::uint8_t> body) {
  auto request = parseEngineScriptRequest(requestJSON, std::move(body));
  if (!request) return;
  if (request->passthroughNow) {
    postScriptOutcome(request->id, scripting::ScriptOutcome::passthrough());
    return;
  }
  services_.scripts->run(
      request->item, request->item.type, request->message,
      [this, id = request->id](scripting::ScriptOutcome outcome) { postScriptOutcome(id, outcome); });
}

void NativeCoreBridge::postScriptOutcome(std::uint64_t requestId, const scripting::ScriptOutcome& outcome) {
  EngineScriptResult r = engineScriptResult(outcome);
  library_.scriptPostResult(requestId, r.action, r.status, r.url, r.method, r.headersJSON, r.body);
}

}  // namespace vindle::enginehost
