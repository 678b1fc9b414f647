#include "enginehost/native_core_bridge.h"

// The bridge's lifecycle: services filled in, the engine created with its
// callbacks, started, hot-reloaded, stopped; its errors. What the engine
// asks of the host is answered in the bridge_*.cc and interception files.

#include <algorithm>

#include "dns/dns_text.h"
#include "enginehost/engine_callbacks.h"
#include "enginehost/engine_document.h"
#include "enginehost/host_network.h"
#include "enginehost/native_core_bridge_impl.h"
#include "support/json.h"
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
      impl_(std::make_unique<Impl>()) {
  for (std::size_t slot = 0; slot < kMaxEngines; ++slot)
    callbacks_.push_back(std::make_unique<EngineCallbackTicket>(*this, slot));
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
    if (!engines_.empty()) stop();
  }
  library_.setLogCallback(nullptr, nullptr, VC_LOG_INFO);
  callbacks_.clear();  // no handler runs past here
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

void NativeCoreBridge::configureHostServices(const std::string& configJSON) {
  int logLevel = services_.engineLogLevel ? services_.engineLogLevel() : VC_LOG_INFO;
  dns::setDebugLogging(logLevel <= VC_LOG_DEBUG);  // the DNS services' per-query lines follow the engine's
  services_.smartDNS->reloadConfiguration();
  services_.smartDNS->setNameserverPolicy(nameserverPolicy(configJSON));
  services_.cron->schedule(cronScripts(configJSON));
}

void NativeCoreBridge::registerCallbacks(NativeEngine& engine, std::size_t slot) {
  using namespace engine_callbacks;
  void* self = callbacks_[slot]->userData();
  bool first = slot == 0;  // the steps are logged once, not once per engine
  int logLevel = services_.engineLogLevel ? services_.engineLogLevel() : VC_LOG_INFO;
  engine.setLogCallback(onLog, self);
  engine.setLogLevel(logLevel);
  if (first) library_.setLogCallback(onLog, self, logLevel);  // the work beside the engines logs as the first
  engine.setTrafficCallback(onTraffic, self);
  engine.setInterceptCallback(onIntercept, self);
  engine.setHTTPLogCallback(onHTTPLog, self);
  engine.setConnLogCallback(onConnLog, self);
  engine.setDNSLogCallback(onDNSLog, self);
  engine.setScriptCallback(onScript, self);

  engine.setRealIPCallback(onRealIP, self);
  if (first) fileLog("BRIDGE-3a: real-IP resolve callback registered");

  bool smartDNSOn = (services_.smartDNSSetting && services_.smartDNSSetting()) || services_.smartDNS->enabled();
  if (smartDNSOn) {
    engine.setSmartDNSCallback(onSmartDNS, self);
    engine.setDNSForwardCallback(onDNSForward, self);
    if (first) fileLog("BRIDGE-3b: Smart DNS resolver registered");
  }
}

std::size_t NativeCoreBridge::enginesFor(const std::string& configJSON, std::size_t queues) {
  return engineLoopsFor(configJSON, queues);
}

// Makes, sets up and starts the engine of one slot; throws as start() does
// and leaves a made engine in engines_ for the caller to free.
void NativeCoreBridge::startEngine(std::size_t slot, std::int32_t tunFd, const std::string& configJSON) {
  bool first = slot == 0;
  if (first) fileLog("BRIDGE-2: creating new engine instance");
  std::unique_ptr<NativeEngine> made = library_.create();
  if (!made) {
    fileLog("BRIDGE-FAIL: vc_engine_new returned nil!", "ERROR");
    throw NativeCoreError::engineCreationFailed();
  }
  NativeEngine& engine = *made;
  engines_.push_back(std::move(made));
  enginesForExit_[slot].store(&engine);
  if (first) fileLog("BRIDGE-3: engine pointer OK, setting callbacks...");
  registerCallbacks(engine, slot);

  fileLog("BRIDGE-4: callbacks set, calling vc_engine_start(fd=" + std::to_string(tunFd) + ")...");
  std::uint32_t ifindex = services_.network->dnsInterfaceIndex();
  engine.setDNSInterface(ifindex);
  if (first) fileLog("BRIDGE-4b: DNS bound interface index = " + std::to_string(ifindex));
  bool ipv6 = services_.network->hasGlobalIPv6Address();
  engine.setIPv6Available(ipv6);
  {
    std::lock_guard lock(impl_->dnsLock);
    std::vector<std::string> servers = impl_->resolver ? impl_->resolver->servers() : std::vector<std::string>{};
    if (!servers.empty()) engine.setSystemResolvers(servers);
  }
  {
    std::lock_guard guard(ipv6StateLock_);
    supportsIPv6_ = ipv6;
    ipv6ProbePending_ = true;
  }
  {
    // Before the start: the engine may forward a query at once.
    std::lock_guard lock(answersLock_);
    answerTargets_.push_back(&engine);
  }
  int rc = engine.start(tunFd, configJSON);
  fileLog("BRIDGE-5: vc_engine_start returned " + std::to_string(rc));
  if (rc != 0) {
    fileLog("BRIDGE-FAIL: vc_engine_start failed with code " + std::to_string(rc), "ERROR");
    throw NativeCoreError::startFailed(rc);
  }
}

void NativeCoreBridge::start(const std::string& configJSON, const std::vector<std::int32_t>& tunFds) {
  fileLog("BRIDGE-1: NativeCoreBridge.start() called, tunFd=" + std::to_string(tunFds.empty() ? -1 : tunFds[0]) +
          (tunFds.size() > 1 ? " queues=" + std::to_string(tunFds.size()) : ""));
  if (tunFds.empty() || tunFds.size() > kMaxEngines) {
    fileLog("BRIDGE-FAIL: " + std::to_string(tunFds.size()) + " TUN queues given, 1 to " +
                std::to_string(kMaxEngines) + " supported",
            "ERROR");
    throw NativeCoreError::startFailed(-1);
  }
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
  if (!engines_.empty()) {
    fileLog("BRIDGE-2: existing engine present, tearing it down before start");
    stop();
  }
  if (services_.crashHandlers) library_.installCrashHandlers();
  {
    std::lock_guard lock(trafficLock_);
    engineTotals_ = {};
  }
  configureHostServices(configJSON);
  // A queue without an engine is taken out of the device's flow steering
  // (else the kernel would keep putting flows on it that nobody reads), and
  // put back once a document runs an engine on it again.
  std::size_t count = enginesFor(configJSON, tunFds.size());
  if (count < tunFds.size()) {
    fileLog("BRIDGE-1b: " + std::to_string(count) + " engine loop for " + std::to_string(tunFds.size()) +
            " TUN queues: a WireGuard or OpenConnect outbound keeps one session per peer");
  }
  for (std::size_t slot = 1; slot < tunFds.size(); ++slot) (void)setTunQueueAttached(tunFds[slot], slot < count);
  try {
    for (std::size_t slot = 0; slot < count; ++slot) startEngine(slot, tunFds[slot], configJSON);
  } catch (const NativeCoreError&) {
    // The scripts this start scheduled must not run without an engine, and
    // the engines that did start must not run without the others.
    services_.cron->cancelAll();
    freeEngines();
    throw;
  }
  isRunning_.store(true);
  runningConfigJSON_ = configJSON;
  fileLog("BRIDGE-6: engine started successfully, isRunning=true");
  scheduleIPv6Probe();
}

// Signals every engine first, so that their loops wind down together, then
// frees them (each free joins its loop).
void NativeCoreBridge::freeEngines() {
  {
    std::lock_guard lock(answersLock_);
    answerTargets_.clear();
    ++answerGeneration_;
  }
  for (auto& engine : engines_) engine->stop();
  for (auto& handle : enginesForExit_) handle.store(nullptr);
  engines_.clear();
}

void NativeCoreBridge::stop() {
  services_.cron->cancelAll();
  services_.scripts->dropPendingOutcomes();
  freeEngines();
  isRunning_.store(false);
  systemLog("Native C Core engine stopped");
}

void NativeCoreBridge::stopForExit() {
  services_.cron->cancelAll();
  for (auto& handle : enginesForExit_)
    if (NativeEngine* engine = handle.load()) engine->stop();
  systemLog("Native C Core engine signalled to stop (exit path, no join)");
}

void NativeCoreBridge::reload(const std::string& configJSON, const std::vector<std::int32_t>& tunFds) {
  std::lock_guard guard(lock_);
  // A document that runs on another number of engines restarts them.
  if (!engines_.empty() && isRunning_.load() && enginesFor(configJSON, tunFds.size()) == engines_.size()) {
    // Every engine takes the document or none keeps running on a mixed set:
    // one that rejects it after others took it brings all back to the old one.
    int rc = 0;
    std::size_t taken = 0;
    for (; taken < engines_.size() && rc == 0; ++taken) rc = engines_[taken]->reload(configJSON);
    if (rc != 0 && taken > 1 && runningConfigJSON_) {
      for (std::size_t i = 0; i + 1 < taken; ++i) (void)engines_[i]->reload(*runningConfigJSON_);
    }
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
  start(configJSON, tunFds);
  systemLog("Native C Core engine reloaded with new config");
}

std::string NativeCoreBridge::statsText() {
  std::lock_guard guard(lock_);
  if (engines_.empty() || !isRunning_.load()) return "engine=stopped";
  std::vector<std::string> lines;
  for (auto& engine : engines_) lines.push_back(engine->stats());
  std::string text = sumEngineStats(lines);
  if (!isValidUTF8(text)) {
    for (char& c : text) {
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return text;
}

std::string NativeCoreBridge::groupsText() {
  std::lock_guard guard(lock_);
  if (engines_.empty() || !isRunning_.load()) return {};
  return engines_.front()->groups();
}

std::string NativeCoreBridge::dnsRefusedResolver() {
  std::lock_guard guard(lock_);
  if (engines_.empty() || !isRunning_.load()) return {};
  return engines_.front()->dnsRefusedResolver();
}

void NativeCoreBridge::pullTrafficTotals() {
  std::lock_guard guard(lock_);
  if (!isRunning_.load()) return;
  for (std::size_t slot = 0; slot < engines_.size(); ++slot) {
    auto [up, down] = engines_[slot]->trafficTotals();
    handleTraffic(slot, up, down);
  }
}

std::size_t NativeCoreBridge::engineCount() const {
  std::lock_guard guard(lock_);
  return isRunning_.load() ? engines_.size() : 0;
}

void NativeCoreBridge::requestRecycle(int level) {
  std::lock_guard guard(lock_);
  if (!isRunning_.load()) return;
  for (auto& engine : engines_) engine->requestRecycle(level);
}

void NativeCoreBridge::setMitMCA(const std::vector<std::uint8_t>& certificateDER,
                                 const std::vector<std::uint8_t>& keyDER) {
  std::lock_guard guard(lock_);
  for (auto& engine : engines_) {
    if (certificateDER.empty() || keyDER.empty()) {
      engine->setMitMCA({}, {});
    } else {
      engine->setMitMCA(certificateDER, keyDER);
    }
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
