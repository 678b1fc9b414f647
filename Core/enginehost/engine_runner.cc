#include "enginehost/engine_runner.h"

#include <string.h>

#include <chrono>
#include <set>

#include "certs/certificate_manager.h"
#include "enginehost/engine_document.h"
#include "enginehost/native_engine.h"
#include "links/link_text.h"
#include "links/subscription_body.h"
#include "links/uri_parser.h"
#include "net/subscription_networking.h"
#include "storage/file_logger.h"
#include "storage/privacy_stats.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "storage/sqlite_store.h"
#include "subscriptions/subscription_manager.h"
#include "support/json.h"
#include "support/system_log.h"
#include "support/text.h"
#include "vindlecore/vindlecore.h"

namespace vindle::enginehost {
namespace {

constexpr auto kSamplerInterval = std::chrono::seconds(30);
constexpr auto kSubscriptionInterval = std::chrono::seconds(3600);
constexpr double kSubscriptionMaxAge = 86400;
constexpr double kMemoryPollInterval = 2.0;

std::string backendText(const EngineConfig& config) {
  if (!config.server) return "DIRECT (local mode)";
  const ServerConfig& s = *config.server;
  return std::string(rawValue(s.type)) + " → " + s.host + ":" + std::to_string(s.port);
}

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

EngineError EngineError::invalidConfig() { return EngineError(Kind::invalidConfig, "Invalid configuration format"); }

std::vector<ProxyServer> parseSubscriptionPayload(std::string_view body) {
  std::vector<ProxyServer> servers;
  for (const std::string& line : links::subscriptionLines(body)) {
    if (links::trimWhitespaceAndNewlines(line).empty()) continue;
    try {
      servers.push_back(URIParser::parse(line));
    } catch (const std::exception&) {
      // Not a link this build reads: the rest of the list still counts.
    }
  }
  return servers;
}

SubscriptionFetcher::Result HTTPSubscriptionFetcher::fetch(const std::string& url) {
  net::HttpNetworkingOptions options;
  options.caFile = caFile_;
  if (std::uint32_t mark = vindleCoreEngineLibrary().bypassMark(); mark != 0) options.socketMark = mark;
  net::HttpSubscriptionNetworking session(options);
  net::FetchRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(subscriptions::kDefaultUserAgent)},
                     {"Accept-Encoding", "gzip, deflate"}};
  request.timeout = subscriptions::kSubscriptionTimeout;
  net::FetchResult result = session.data(request);
  if (result.error) return {{}, result.error->logLine()};
  if (result.response->status < 200 || result.response->status > 299)
    return {{}, "HTTP status " + std::to_string(result.response->status)};
  auto payload = subscriptions::SubscriptionManager::parsePayload(result.response->body, std::nullopt);
  std::vector<ProxyServer> servers;
  if (payload.payload) servers = payload.payload->servers();
  if (servers.empty()) return {{}, std::string("the subscription holds no server")};
  return {std::move(servers), std::nullopt};
}

RunnerServices RunnerServices::standard() {
  RunnerServices s;
  s.fileLog = [](std::string_view message, std::string_view level) { storage::FileLogger::shared().log(message, level); };
  s.systemLog = [](std::string_view message, std::string_view level) {
    SystemLogLevel l = level == "ERROR" ? SystemLogLevel::error
                       : level == "DEBUG" ? SystemLogLevel::debug
                                          : SystemLogLevel::info;
    vindle::systemLog("com.tassowe.vindleproxy.tunnel", "EngineRunner", l, message);
  };
  s.memoryMonitor = &MemoryMonitor::shared();
  s.trafficMonitor = &TrafficMonitor::shared();
  s.logTraffic = [](storage::TrafficSample sample) { storage::SQLiteStore::shared().logTraffic(sample); };
  s.flushPrivacyStats = [] { storage::PrivacyStats::shared().flush(); };
  s.writeWidgetStats = [](const WidgetStats& stats) {
    storage::DefaultsSuite* suite = storage::AppGroupStore::shared().defaults();
    if (suite == nullptr) return false;
    storage::PlistDict entry;
    entry["txBytes"] = static_cast<std::int64_t>(stats.txBytes);
    entry["rxBytes"] = static_cast<std::int64_t>(stats.rxBytes);
    entry["activeConnections"] = stats.activeConnections;
    entry["isConnected"] = true;
    entry["timestamp"] = stats.timestamp;
    return suite->set("widgetStats", entry);
  };
  s.clearDNSCache = [] {};
  s.exportRootCADER = []() -> std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> {
    auto [certificate, key] = certs::CertificateManager::shared().exportRootCADER();
    return {std::move(certificate), std::move(key.bytes)};
  };
  // The repository takes its own lock in each call (it is not recursive).
  s.subscriptions = [] { return storage::ServerRepository::shared().subscriptions(); };
  s.servers = [] { return storage::ServerRepository::shared().servers(); };
  s.appendServer = [](const ProxyServer& server) { return storage::ServerRepository::shared().addServer(server); };
  s.updateSubscription = [](const Subscription& subscription) {
    return storage::ServerRepository::shared().updateSubscription(subscription);
  };
  s.subscriptionFetcher = std::make_shared<HTTPSubscriptionFetcher>();
  return s;
}

EngineRunner::EngineRunner(NativeCoreBridge& bridge, RunnerServices services)
    : bridge_(bridge), services_(std::move(services)) {
  if (!services_.subscriptionFetcher) services_.subscriptionFetcher = std::make_shared<HTTPSubscriptionFetcher>();
  LeakDetector::shared().track("EngineRunner");
}

EngineRunner::~EngineRunner() {
  if (services_.trafficMonitor != nullptr) {
    services_.trafficMonitor->setConnectionCountSource({});
    services_.trafficMonitor->setTotalsRefresh({});
  }
  stateQueue_.sync([&] {
    samplerTimer_.reset();
    subscriptionTimer_.reset();
  });
  timerQueue_.drain();
  subscriptionQueue_.drain();
  LeakDetector::shared().untrack("EngineRunner");
}

EngineRunner& EngineRunner::shared() {
  static auto* runner = new EngineRunner(NativeCoreBridge::shared(), RunnerServices::standard());
  return *runner;
}

void EngineRunner::log(std::string_view message, std::string_view level) {
  if (services_.fileLog) services_.fileLog(message, level);
}

void EngineRunner::syslog(std::string_view message, std::string_view level) {
  if (services_.systemLog) services_.systemLog(message, level);
}

bool EngineRunner::isRunning() {
  bool running = false;
  stateQueue_.sync([&] { running = isRunning_; });
  return running;
}

std::optional<EngineConfig> EngineRunner::currentConfig() {
  std::optional<EngineConfig> config;
  stateQueue_.sync([&] { config = currentConfig_; });
  return config;
}

std::int32_t EngineRunner::tunFd() {
  std::vector<std::int32_t> fds = tunFds();
  return fds.empty() ? -1 : fds.front();
}

std::vector<std::int32_t> EngineRunner::tunFds() {
  std::vector<std::int32_t> fds;
  stateQueue_.sync([&] { fds = tunFds_; });
  return fds;
}

void EngineRunner::start(const EngineConfig& config, const std::vector<std::int32_t>& tunFds) {
  std::int32_t tunFd = tunFds.empty() ? -1 : tunFds.front();
  log("RUNNER-1: EngineRunner.start() called, tunFd=" + std::to_string(tunFd) +
      (tunFds.size() > 1 ? " queues=" + std::to_string(tunFds.size()) : ""));
  if (isRunning()) {
    log("RUNNER-1: engine still running from a previous session — restarting it");
    stop();
  }
  shedLevelLogged_.store(0);
  if (MemoryMonitor* monitor = services_.memoryMonitor) {
    // Sized for what this start runs: its rules in each engine loop.
    std::size_t rules = config.rules.size();
    monitor->setLimits(memoryLimitsFor(rules, std::max<std::size_t>(tunFds.size(), 1)));
    monitor->onMemoryPressure = [this](MemoryMonitor::Pressure level) { shedMemory(level); };
    monitor->censusProvider = [this] { return bridge_.statsText(); };
    monitor->start(kMemoryPollInterval);
    log("RUNNER-2: MemoryMonitor started");
  }
  if (TrafficMonitor* traffic = services_.trafficMonitor) {
    // The engines' open flows, asked at each statistics reply and sample; a
    // stopped engine has none.
    traffic->setConnectionCountSource(
        [this]() -> std::optional<std::int64_t> { return connectionCountFromStats(bridge_.statsText()).value_or(0); });
    traffic->setTotalsRefresh([this] { bridge_.pullTrafficTotals(); });
  }
  stateQueue_.sync([&] {
    tunFds_ = tunFds;
    currentConfig_ = config;
  });

  std::string error;
  std::optional<std::string> json = toJSONText(config, &error);
  if (!json) {
    log("RUNNER-FAIL: config.toJSON() returned nil", "ERROR");
    throw EngineError::invalidConfig();
  }
  log("RUNNER-3: config JSON generated (" + std::to_string(json->size()) + " bytes)");
  std::string backend = backendText(config);
  log("RUNNER-4: about to call NativeCoreBridge.start(" + backend + ")");
  {
    std::lock_guard guard(bridge_.lock());
    bridge_.start(*json, tunFds);
  }
  log("RUNNER-5: NativeCoreBridge.start() returned OK");
  log("RUNNER-6: about to start MitM if needed");
  installInterception(config);
  log("RUNNER-7: MitM check done");

  stateQueue_.sync([&] {
    isRunning_ = true;
    samplerTimer_ = std::make_unique<Timer>(timerQueue_);
    subscriptionTimer_ = std::make_unique<Timer>(timerQueue_);
    samplerTimer_->startRepeating(kSamplerInterval, [this] { captureTrafficSample(); });
    subscriptionTimer_->startRepeating(kSubscriptionInterval, [this] { checkSubscriptions(); });
  });
  // Both timers also fire once right away.
  timerQueue_.post([this] { captureTrafficSample(); });
  timerQueue_.post([this] { checkSubscriptions(); });

  std::string summary = "═══ Engine Pipeline Summary (C Core) ═══\n";
  summary += "Backend: " + backend + "\n";
  summary += "DNS servers: " + joined(config.dnsServers, ", ") + "\n";
  summary += std::string("UDP relay: ") + (config.udpRelay ? "true" : "false") + "\n";
  summary += std::string("IPv6: ") + (config.ipv6 ? "true" : "false") + "\n";
  summary += "Rules: " + std::to_string(config.rules.size()) + "\n";
  summary += "TUN fd: " + std::to_string(tunFd) + "\n";
  for (int i = 0; i < 41; ++i) summary += "═";
  syslog(summary);
  log(summary);
}

void EngineRunner::stopTimersAndMonitor() {
  stateQueue_.sync([&] {
    if (samplerTimer_) samplerTimer_->cancel();
    if (subscriptionTimer_) subscriptionTimer_->cancel();
    samplerTimer_.reset();
    subscriptionTimer_.reset();
  });
  if (services_.memoryMonitor != nullptr) services_.memoryMonitor->stop();
}

void EngineRunner::markStopped(std::string_view line) {
  stateQueue_.sync([&] {
    isRunning_ = false;
    currentConfig_.reset();
    tunFds_.clear();
  });
  syslog(line);
  log(line);
}

void EngineRunner::stop() {
  stopTimersAndMonitor();
  if (services_.flushPrivacyStats) services_.flushPrivacyStats();
  tearDownInterception();
  {
    std::lock_guard guard(bridge_.lock());
    bridge_.stop();
  }
  markStopped("EngineRunner stopped");
}

void EngineRunner::stopForExit() {
  stopTimersAndMonitor();
  if (services_.flushPrivacyStats) services_.flushPrivacyStats();
  bridge_.stopForExit();
  markStopped("EngineRunner stopped (exit path)");
}

void EngineRunner::reload(const EngineConfig& config) {
  std::vector<std::int32_t> fds = tunFds();
  if (fds.empty() || fds.front() < 0) {
    syslog("Cannot reload — no TUN fd available", "ERROR");
    return;
  }
  std::optional<std::string> json = toJSONText(config);
  if (!json) {
    syslog("Cannot reload — failed to serialize config to JSON", "ERROR");
    return;
  }
  syslog("Reloading engine with new config");
  log("Reloading engine with new config");
  bridge_.reload(*json, fds);  // a rejected document throws and leaves the running one in force
  tearDownInterception();
  installInterception(config);
  stateQueue_.sync([&] {
    currentConfig_ = config;
    isRunning_ = true;
  });
  syslog("Engine reloaded successfully");
}

std::string EngineRunner::statisticsJSON() { return bridge_.statisticsJSON(); }

std::string EngineRunner::stats() {
  std::string text = NativeCoreBridge::statisticsJSON(
      services_.trafficMonitor == nullptr ? TrafficMonitor::Snapshot{} : services_.trafficMonitor->snapshot());
  // Lookups failing on purpose say why, so that `status` can tell the person.
  auto problem = bridge_.dnsProblem();
  // The groups as routing takes them, so that the screens and `groups list`
  // show the engine's picks and probe results rather than guesses of their own.
  std::optional<Json> groups;
  if (std::string listed = bridge_.groupsText(); !listed.empty()) {
    if (auto parsed = parseJSON(listed); parsed && parsed->is_object() && parsed->contains("groups") &&
                                         (*parsed)["groups"].is_array() && !(*parsed)["groups"].empty()) {
      groups = std::move((*parsed)["groups"]);
      // The reply has to fit one control message, whatever a provider's
      // profile holds: the hand-picked groups are left out first (their
      // picks are the stored ones), then all of them.
      if (listed.size() > kMaxGroupsText) {
        Json probed = Json::array();
        for (auto& g : *groups)
          if (g.is_object() && g.value("type", "") != "select") probed.push_back(std::move(g));
        groups = std::move(probed);
        if (writeJSON(*groups).size() > kMaxGroupsText || groups->empty()) groups.reset();
      }
    }
  }
  // Names routed through the proxy whose other record types fail on purpose.
  std::string refused = bridge_.dnsRefusedResolver();
  if (problem || groups || !refused.empty()) {
    if (auto json = parseJSON(text)) {
      if (problem) (*json)["dnsProblem"] = *problem;
      if (!refused.empty()) (*json)["dnsRefusedThroughProxy"] = refused;
      if (groups) (*json)["groups"] = std::move(*groups);
      text = writeJSON(*json);
    }
  }
  return text;
}

void EngineRunner::installInterception(const EngineConfig& config) {
  if (!config.mitmEnabled) return;
  std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>> ca;
  try {
    if (!services_.exportRootCADER) throw std::runtime_error("no interception certificate authority");
    ca = services_.exportRootCADER();
  } catch (const std::exception& e) {
    syslog(std::string("Failed to install MitM CA: ") + e.what(), "ERROR");
    log(std::string("[ENGINE] MitM CA install failed: ") + e.what(), "ERROR");
    return;
  }
  bridge_.setMitMCA(ca.first, ca.second);
  if (!ca.second.empty()) explicit_bzero(ca.second.data(), ca.second.size());
  bridge_.setMitMHostnames(std::set<std::string>(config.mitmHostnames.begin(), config.mitmHostnames.end()));
  bool all = config.mitmHostnames.empty();
  syslog("MitM CA installed in C core; decrypting " +
         (all ? std::string("ALL") : std::to_string(config.mitmHostnames.size())) + " host(s)");
  log("[ENGINE] MitM CA installed (C-core decryption); hosts=" + (all ? std::string("ALL") : joined(config.mitmHostnames, ",")));
}

void EngineRunner::tearDownInterception() {
  bridge_.setMitMHostnames({});
  bridge_.setMitMCA({}, {});
}

void EngineRunner::captureTrafficSample() {
  if (!isRunning() || services_.trafficMonitor == nullptr) return;
  storage::TrafficSample sample = services_.trafficMonitor->currentSample();
  if (services_.logTraffic) services_.logTraffic(sample);
  if (services_.flushPrivacyStats) services_.flushPrivacyStats();
  syslog("Captured traffic sample: " + std::to_string(sample.up) + " up, " + std::to_string(sample.down) + " down",
         "DEBUG");
  if (services_.writeWidgetStats) {
    TrafficMonitor::Snapshot snapshot = services_.trafficMonitor->snapshot();
    RunnerServices::WidgetStats stats;
    stats.txBytes = snapshot.txBytes;
    stats.rxBytes = snapshot.rxBytes;
    stats.activeConnections = sample.connectionCount;
    stats.timestamp = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Said once per change: the timer writes every few seconds.
    const bool refused = !services_.writeWidgetStats(stats);
    if (refused && !widgetStatsRefused_.exchange(true))
      log("The widget statistics could not be written to the settings file", "ERROR");
    if (!refused) widgetStatsRefused_ = false;
  }
}

void EngineRunner::checkSubscriptions() {
  if (!isRunning() || !services_.subscriptions) return;
  std::vector<Subscription> list = services_.subscriptions();
  Date now = Date::now();
  for (const Subscription& subscription : list) {
    if (!subscription.autoUpdate) continue;
    double age = subscription.lastUpdated ? now.referenceSeconds() - subscription.lastUpdated->referenceSeconds()
                                          : std::numeric_limits<double>::infinity();
    if (age <= kSubscriptionMaxAge) continue;
    subscriptionQueue_.post([this, subscription, now] { autoUpdateSubscription(subscription, now); });
  }
}

void EngineRunner::autoUpdateSubscription(const Subscription& subscription, Date now) {
  SubscriptionFetcher::Result result;
  std::string scheme = ascii::toLower(subscription.url.substr(0, subscription.url.find(':')));
  if (scheme != "http" && scheme != "https") {
    result.error = "only http and https subscription URLs are fetched";
  } else {
    result = services_.subscriptionFetcher->fetch(subscription.url);
  }
  if (result.error) {
    syslog("Auto-update failed for " + subscription.name + ": " + *result.error, "ERROR");
    return;
  }
  std::vector<ProxyServer> stored = services_.servers ? services_.servers() : std::vector<ProxyServer>{};
  for (const ProxyServer& server : result.servers) {
    bool known = std::any_of(stored.begin(), stored.end(), [&](const ProxyServer& s) {
      return s.host == server.host && s.port == server.port;
    });
    if (!known && services_.appendServer && !services_.appendServer(server)) {
      // Not done: the time stays, so the next check fetches it again.
      std::string line = "Auto-update failed for " + subscription.name + ": a server could not be stored";
      syslog(line, "ERROR");
      log(line, "ERROR");
      return;
    }
  }
  Subscription updated = subscription;
  updated.lastUpdated = now;
  if (services_.updateSubscription && !services_.updateSubscription(updated)) {
    // Not done: its stored time stays as it was, so the next check tries it again.
    std::string line = "Auto-update failed for " + subscription.name + ": the subscription could not be stored";
    syslog(line, "ERROR");
    log(line, "ERROR");
    return;
  }
  syslog("Auto-updated subscription: " + subscription.name);
  log("Auto-updated subscription: " + subscription.name);
}

void EngineRunner::shedMemory(MemoryMonitor::Pressure level) {
  int raw = static_cast<int>(level);
  // Every shed recycles; the line is written when the level changes.
  if (shedLevelLogged_.exchange(raw) != raw) log("[MEM] shedding (level=" + std::to_string(raw) + ")", "WARNING");
  if (services_.clearDNSCache) services_.clearDNSCache();
  bridge_.requestRecycle(raw);
}

void EngineRunner::drainBackgroundWork() {
  timerQueue_.drain();
  subscriptionQueue_.drain();
}

}  // namespace vindle::enginehost
