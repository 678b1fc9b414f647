#pragma once

// The narrow seam between the bridge and the native engine: one engine
// instance (`NativeEngine`) and the process-wide entries of the engine
// (`NativeEngineLibrary`). `vindleCoreEngineLibrary()` calls the real engine;
// tests hand the bridge a recording fake.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vindlecore/vindlecore.h"

namespace vindle::enginehost {

// One engine handle. Destroying it frees the engine (joins its loop thread).
class NativeEngine {
 public:
  virtual ~NativeEngine() = default;

  virtual void setLogCallback(vc_log_cb cb, void* userData) = 0;
  // Lines below the level (VC_LOG_TRACE..VC_LOG_ERROR) are not even formatted.
  virtual void setLogLevel(int level) = 0;
  virtual void setTrafficCallback(vc_traffic_cb cb, void* userData) = 0;
  virtual void setInterceptCallback(vc_intercept_cb cb, void* userData) = 0;
  virtual void setHTTPLogCallback(vc_http_log_cb cb, void* userData) = 0;
  virtual void setConnLogCallback(vc_conn_log_cb cb, void* userData) = 0;
  virtual void setDNSLogCallback(vc_dns_log_cb cb, void* userData) = 0;
  virtual void setScriptCallback(vc_script_cb cb, void* userData) = 0;
  virtual void setRealIPCallback(vc_real_ip_cb cb, void* userData) = 0;
  virtual void setSmartDNSCallback(vc_smart_dns_cb cb, void* userData) = 0;
  virtual void setDNSForwardCallback(vc_dns_forward_cb cb, void* userData) = 0;
  virtual void setDNSInterface(std::uint32_t ifindex) = 0;
  virtual void setIPv6Available(bool available) = 0;
  // The resolvers the system used before the tunnel took DNS over (address
  // literals); set before start.
  virtual void setSystemResolvers(const std::vector<std::string>& /*addresses*/) {}

  virtual int start(std::int32_t tunFd, const std::string& configJSON) = 0;
  // Signals the loop to end; never waits for it.
  virtual void stop() = 0;
  virtual int reload(const std::string& configJSON) = 0;
  virtual std::string stats() = 0;
  // The policy groups as the engine routes them now, its picks and probe
  // results: {"groups":[...]} (see vc_engine_get_groups); empty when it has none.
  virtual std::string groups() { return {}; }
  // The encrypted resolver the engine cannot carry through its proxy, so
  // that proxied names' queries other than A and AAAA fail on purpose (see
  // vc_engine_get_dns_refused_resolver); empty when none.
  virtual std::string dnsRefusedResolver() { return {}; }
  // The running byte totals (up, down) the traffic callback reports, read now.
  virtual std::pair<std::uint64_t, std::uint64_t> trafficTotals() = 0;
  virtual void networkChanged() = 0;
  virtual void requestRecycle(int level) = 0;
  // The host's answer to one of this engine's DNS-forward requests (empty:
  // it failed). Any thread, until the handle is destroyed.
  virtual void dnsForwardComplete(std::uint32_t requestId, const std::vector<std::uint8_t>& answer) = 0;
  // Empty certificate or key removes the interception root.
  virtual void setMitMCA(const std::vector<std::uint8_t>& certificateDER, const std::vector<std::uint8_t>& keyDER) = 0;
};

// What the engine offers without a handle: creation, process settings, the
// name answers the host pushes back from any thread (into the one cache every
// engine it creates reads), and the one-server probe.
class NativeEngineLibrary {
 public:
  virtual ~NativeEngineLibrary() = default;

  // Null when the engine cannot be created.
  virtual std::unique_ptr<NativeEngine> create() = 0;
  // Where the lines of work beside the engines go (the resolver thread, the
  // standalone probes), with their level; null: nowhere.
  virtual void setLogCallback(vc_log_cb /*cb*/, void* /*userData*/, int /*level*/) {}
  virtual void setGeoIPDirectory(const std::string& directory) = 0;
  virtual void setMapLocalDirectory(const std::string& directory) = 0;
  // Whether captured exchanges keep credential header values (masked by default).
  virtual void setCaptureCredentials(bool /*reveal*/) {}
  // The engine's crash handlers (backtrace to standard error, then re-raise).
  virtual void installCrashHandlers() = 0;
  // The routing mark that sends this process's sockets around the tunnel
  // (the helper's policy routing; 0: none): each engine created from here on
  // and the standalone probes take it.
  virtual void setBypassMark(std::uint32_t /*mark*/) {}
  virtual std::uint32_t bypassMark() const { return 0; }
  // A UDP socket for the next engine's first WireGuard dial, owned from here
  // on; one not taken yet is replaced (and closed).
  virtual void adoptWireGuardSocket(int fd) = 0;

  virtual void dnsCachePut(const std::string& name, const std::optional<std::string>& ipv4,
                           const std::optional<std::string>& ipv6, std::uint32_t ttlSeconds) = 0;
  virtual void dnsCachePutFailed(const std::string& name) = 0;
  virtual void echCachePut(const std::string& host, const std::optional<std::string>& echBase64,
                           std::uint32_t ttlSeconds) = 0;
  virtual void scriptPostResult(std::uint64_t requestId, int action, int status, const std::string& url,
                                const std::string& method, const std::string& headersJSON,
                                const std::vector<std::uint8_t>& body) = 0;
  // What interception in the engines it creates shares: the root, its
  // leaves and the script requests whose results scriptPostResult takes
  // (null for a library without the real engine).
  virtual vc_interception_services_t* interceptionServices() { return nullptr; }

  // Result code of the engine's probe (0 = connected) and the latency in microseconds.
  struct ProbeResult {
    int code = -1;
    std::int64_t latencyMicros = 0;
  };
  virtual ProbeResult probeTCP(const std::string& configJSON, std::int32_t timeoutMillis) = 0;
};

// The real engine of this process.
NativeEngineLibrary& vindleCoreEngineLibrary();

}  // namespace vindle::enginehost
