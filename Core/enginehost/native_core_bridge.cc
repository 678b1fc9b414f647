#include "enginehost/native_core_bridge.h"

// The bridge's lifecycle: services filled in, the engine created with its
// callbacks, started, hot-reloaded, stopped; its errors. What the engine
// asks of the host is answered in the bridge_*.cc and interception files.

#include <algorithm>

#include "dns/dns_text.h"
#include "enginehost/engine_callbacks.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge_impl.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::enginehost {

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

NativeCoreBridge::NativeCoreBridge(NativeEngineLibrary& library, BridgeServices services)
    : library_(library),
      services_(std::move(services)),
      mitmHostnames_(std::make_shared<const std::set<std::string>>()),
      impl_(std::make_unique<Impl>()),
      callbacks_(std::make_unique<EngineCallbackTicket>(*this)) {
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
  callbacks_.reset();  // no handler runs past here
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

std::optional<std::string> NativeCoreBridge::runningConfigJSON() const {
  std::lock_guard guard(lock_);
  return runningConfigJSON_;
}

// ---- Lifecycle ---------------------------------------------------------------

void NativeCoreBridge::registerCallbacks(const std::string& configJSON) {
  using namespace engine_callbacks;
  void* self = callbacks_->userData();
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

}  // namespace vindle::enginehost
