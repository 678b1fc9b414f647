#pragma once

// The host-side owner of the native engine inside the tunnel helper: creates
// the engine, registers its callbacks, starts, hot-reloads and stops it, and
// answers what the engine asks of the host (log lines, traffic totals,
// interception decisions, captured exchanges, finished connections, name
// resolution, script requests).
//
// One process-wide instance (`shared()`); tests build their own over a fake
// engine and fake services. Engine callbacks carry the bridge's ticket as
// their user data and reach that bridge only (engine_callbacks.h).
//
// The bridge may run several engines at once, one per queue of the TUN
// device, each on its own loop thread, with the same configuration, callbacks
// and name cache. To the host they are one engine: their statistics are
// summed, their log lines and connection records go to the same sinks, every
// command (reload, recycle, network change, stop) reaches all of them, and a
// forwarded DNS query is answered to the engine that asked.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "enginehost/bridge_services.h"
#include "enginehost/native_engine.h"
#include "support/locked_callback.h"

namespace vindle::enginehost {

class EngineCallbackTicket;

class NativeCoreError : public std::runtime_error {
 public:
  enum class Kind { startFailed, engineCreationFailed, notRunning, invalidConfig, reloadRejected };

  static NativeCoreError startFailed(int code);
  static NativeCoreError engineCreationFailed();
  static NativeCoreError notRunning();
  static NativeCoreError invalidConfig();
  static NativeCoreError reloadRejected(int code);

  Kind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  NativeCoreError(Kind kind, int code, const std::string& description);
  Kind kind_;
  int code_;
};

class NativeCoreBridge {
 public:
  // One parsed interception host pattern.
  struct MitMPattern {
    bool isExclusion = false;
    std::string host;  // lower case, may hold "*"
    std::uint16_t port = 443;

    static std::optional<MitMPattern> parse(std::string_view text);
    friend bool operator==(const MitMPattern&, const MitMPattern&) = default;
  };

  NativeCoreBridge(NativeEngineLibrary& library, BridgeServices services);
  ~NativeCoreBridge();
  NativeCoreBridge(const NativeCoreBridge&) = delete;
  NativeCoreBridge& operator=(const NativeCoreBridge&) = delete;

  // The bridge of this process, over the real engine and the shared services.
  static NativeCoreBridge& shared();

  // Guards the engine handle, the running configuration and the running flag.
  // Not recursive. `start` and `stop` expect the caller to hold it.
  std::mutex& lock() { return lock_; }

  // The most engines one bridge runs: the engine links one copy of its
  // network stack for each (vindlecore/tun/stack_copies.h).
  static constexpr std::size_t kMaxEngines = 8;

  // Caller holds lock(). Throws NativeCoreError (startFailed, engineCreationFailed).
  void start(const std::string& configJSON, std::int32_t tunFd) {
    start(configJSON, std::vector<std::int32_t>{tunFd});
  }
  // One engine per descriptor (1 to kMaxEngines: the queues of one TUN
  // device). When any engine cannot be made or started, every engine made so
  // far is stopped and freed and the error is thrown.
  void start(const std::string& configJSON, const std::vector<std::int32_t>& tunFds);
  // Caller holds lock(). Cancels the cron scripts, stops and frees the engines (joins their loops).
  void stop();
  // Takes no lock: cancels the cron scripts and signals the engine to stop without waiting or freeing.
  void stopForExit();
  void shutdownForExit() { stopForExit(); }
  // What stops the whole tunnel when a script asks for it ("/v1/stop"); the
  // helper sets it once its provider exists. Without one the engine alone
  // stops. requestTunnelStop takes no lock of the caller's.
  void setTunnelStopHandler(std::function<void()> handler);
  void requestTunnelStop();
  // Where scripts' notifications go (the helper publishes them to the
  // desktop program); without a handler they are only logged.
  void setScriptNotificationHandler(std::function<void(const scripting::ScriptNotification&)> handler);
  void postScriptNotification(const scripting::ScriptNotification& notification);
  // Takes lock() itself. A running engine is hot-reloaded; when it rejects the
  // document it keeps its old configuration and NativeCoreError::reloadRejected
  // is thrown. Without a running engine: stop and start afresh (start's errors).
  void reload(const std::string& configJSON, std::int32_t tunFd) {
    reload(configJSON, std::vector<std::int32_t>{tunFd});
  }
  // The same; a restart starts one engine per descriptor.
  void reload(const std::string& configJSON, const std::vector<std::int32_t>& tunFds);

  // Asks a running engine to release memory (1 warning, 2 critical). Takes lock().
  void requestRecycle(int level);
  // The engines' statistics line (their counters summed), or "engine=stopped".
  std::string statsText();
  // The groups as the first engine routes them (the engines of one device
  // share their probe results and picks); empty when stopped.
  std::string groupsText();
  // The encrypted resolver the first engine cannot carry through its proxy
  // (its proxied names' other record types fail on purpose); empty when
  // none or stopped.
  std::string dnsRefusedResolver();
  // Hands every running engine's byte totals, read now, to the traffic
  // monitor (as its traffic callbacks do once a second). Takes lock().
  void pullTrafficTotals();
  // How many engines run (0 when stopped).
  std::size_t engineCount() const;
  // One statistics line from the lines of several engines: the per-engine
  // counters (connections, UDP sessions, interceptions, declined flows,
  // pooled sessions) summed, the process-wide figures (heap, rules) as the
  // first line gives them.
  static std::string sumEngineStats(const std::vector<std::string>& lines);
  // Empty certificate or key removes the interception root from the engine.
  void setMitMCA(const std::vector<std::uint8_t>& certificateDER, const std::vector<std::uint8_t>& keyDER);
  std::set<std::string> mitmHostnames() const;
  void setMitMHostnames(std::set<std::string> patterns);

  bool isRunning() const { return isRunning_.load(); }
  // Resolver for real-IP names when smart DNS does not take them. The helper
  // installs one that asks the DNS servers saved before its takeover.
  void setSystemResolver(std::shared_ptr<HostResolver> resolver);
  // What that resolver answers for `name` (address texts; empty when it
  // does not resolve): where the engine's direct connections to the name go.
  // Blocking; any thread.
  std::vector<std::string> resolveOutsideTunnel(const std::string& name);
  std::optional<std::string> runningConfigJSON() const;

  // Network-path updates from the tunnel helper. Both return at once.
  void scheduleIPv6Probe();
  void updateIPv6Availability() { scheduleIPv6Probe(); }
  void notifyNetworkChanged();
  void networkChanged() { notifyNetworkChanged(); }

  // Waits until the background work started so far (IPv6 probes, system
  // resolutions, connection records) is done. For tests and orderly shutdown.
  void drainBackgroundWork();

  // One-server TCP probe over a complete engine document; latency in
  // microseconds, or nullopt on any failure. Blocks the caller (the
  // application runs it off its interface thread); needs no running engine.
  static std::optional<std::int64_t> probeTCP(const std::string& configJSON, std::int32_t timeoutMillis,
                                              NativeEngineLibrary& library = vindleCoreEngineLibrary());

  // Statistics text: {"txBytes":T,"rxBytes":R,"txSpeed":S,"rxSpeed":Q,"activeConnections":N}.
  std::string statisticsJSON();
  static std::string statisticsJSON(const TrafficMonitor::Snapshot& snapshot);
  // Why every name lookup fails on purpose (encrypted DNS chosen without a
  // usable upstream), or nothing.
  std::optional<std::string> dnsProblem();

  // Interception patterns.
  static std::string normalizeMitMHost(std::string_view text);
  static bool shouldIntercept(std::string_view lowerHost, std::uint16_t port, const std::set<std::string>& patterns);
  static bool wildcardMatch(std::string_view text, std::string_view pattern);

  // A captured body without its chunked framing (when Transfer-Encoding says
  // chunked) and inflated (when Content-Encoding says gzip, up to
  // `inflateLimit` bytes). Broken framing or data keeps the bytes as captured.
  static std::vector<std::uint8_t> decodeLoggedBody(const std::vector<std::uint8_t>& body, std::string_view headers,
                                                    std::size_t inflateLimit = kMinInflateLimit);
  static constexpr std::size_t kMinInflateLimit = 1 << 20;

  // How many engines a document runs on when the device has `queues`
  // queues: one when an outbound keeps a single session per peer and
  // account (WireGuard, OpenConnect), which a second engine would open again
  // with the same keys; otherwise one per queue.
  static std::size_t enginesFor(const std::string& configJSON, std::size_t queues);

  // Sections of a configuration document the host reads itself.
  static std::map<std::string, std::vector<std::string>> nameserverPolicy(const std::string& configJSON);
  static std::vector<CronScriptConfig> cronScripts(const std::string& configJSON);

  // Engine callback handlers (public for the C trampolines and for tests).
  void handleCoreLog(int level, const char* text);
  // An engine's running totals; `engine` is its slot (0 for the first).
  void handleTraffic(std::uint64_t up, std::uint64_t down) { handleTraffic(0, up, down); }
  void handleTraffic(std::size_t engine, std::uint64_t up, std::uint64_t down);
  int handleInterceptQuery(const char* host, std::uint16_t port);
  void handleHTTPLog(const char* method, const char* url, int status, const char* requestHeaders,
                     const char* responseHeaders, const std::uint8_t* requestBody, std::uint32_t requestBodyLength,
                     const std::uint8_t* responseBody, std::uint32_t responseBodyLength);
  void handleConnectionLog(const char* host, const char* destination, std::uint16_t port, std::uint64_t bytesUp,
                           std::uint64_t bytesDown);
  // One A answer of the tunnel, for the DNS log (stored in batches on the
  // connection log's queue; a store that falls behind loses rows, counted).
  void handleDNSLog(const char* name, const char* address, const char* server, std::uint32_t durationMs);
  void handleRealIPRequest(const char* name);
  void handleECHRequest(const char* name);
  // A query the engine in slot `engine` forwards; the answer goes back to
  // that engine under its own request id, or nowhere once it stopped.
  void handleDNSForward(std::uint32_t requestId, const char* upstream, const std::uint8_t* query,
                        std::uint16_t length) {
    handleDNSForward(0, requestId, upstream, query, length);
  }
  void handleDNSForward(std::size_t engine, std::uint32_t requestId, const char* upstream, const std::uint8_t* query,
                        std::uint16_t length);
  void handleScriptRequest(const char* requestJSON, const std::uint8_t* body, std::size_t bodyLength);

  void postScriptOutcome(std::uint64_t requestId, const scripting::ScriptOutcome& outcome);

 private:
  struct Impl;
  void fileLog(const std::string& line, std::string_view level = "INFO");
  void systemLog(std::string_view message, bool error = false);
  struct ForwardTarget {
    std::uint64_t generation = 0;  // of the engines running when the query came
    std::size_t engine = 0;
    std::uint32_t requestId = 0;
  };
  void configureHostServices(const std::string& configJSON);
  void registerCallbacks(NativeEngine& engine, std::size_t slot);
  void startEngine(std::size_t slot, std::int32_t tunFd, const std::string& configJSON);
  void freeEngines();
  void applyIPv6Probe(bool testServer);
  void requestSystemResolution(const std::string& name);
  void resolveWithSystem(HostResolver& resolver, const std::string& lowerName);
  void answerForwardedQuery(const ForwardTarget& target, const std::optional<std::vector<std::uint8_t>>& answer);
  void runScriptRequest(const std::string& requestJSON, std::vector<std::uint8_t> body);
  std::size_t inflateLimit() const;

  NativeEngineLibrary& library_;
  BridgeServices services_;
  mutable std::mutex lock_;
  LockedCallback<> tunnelStopHandler_;
  LockedCallback<const scripting::ScriptNotification&> notificationHandler_;
  std::vector<std::unique_ptr<NativeEngine>> engines_;
  std::optional<std::string> runningConfigJSON_;
  std::atomic<bool> isRunning_{false};
  std::array<std::atomic<NativeEngine*>, kMaxEngines> enginesForExit_{};

  // Where forwarded DNS answers go: the engines by slot, from start until
  // their stop begins. The generation counts starts, so that an answer to an
  // engine already replaced reaches nobody.
  std::mutex answersLock_;
  std::vector<NativeEngine*> answerTargets_;
  std::uint64_t answerGeneration_ = 0;

  // Each engine's running traffic totals, summed for the traffic monitor.
  std::mutex trafficLock_;
  std::array<std::pair<std::uint64_t, std::uint64_t>, kMaxEngines> engineTotals_{};

  // The interception callback reads the patterns without the bridge lock:
  // a stop holds that lock while it joins the loop thread the callback runs on.
  mutable std::mutex mitmLock_;
  std::shared_ptr<const std::set<std::string>> mitmHostnames_;

  std::mutex ipv6StateLock_;
  bool supportsIPv6_ = false;
  std::int64_t ipv6TransitionCount_ = 0;
  bool ipv6ProbePending_ = false;

  std::unique_ptr<Impl> impl_;
  std::vector<std::unique_ptr<EngineCallbackTicket>> callbacks_;  // one per engine slot
};

}  // namespace vindle::enginehost
