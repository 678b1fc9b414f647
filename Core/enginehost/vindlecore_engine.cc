// The real engine behind the bridge's seam.

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "enginehost/native_engine.h"
#include "vindlecore/crash_handlers.h"

namespace vindle::enginehost {
namespace {

const char* textOrNull(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

class VindleCoreEngine final : public NativeEngine {
 public:
  explicit VindleCoreEngine(vc_engine_t* engine) : engine_(engine) {}
  ~VindleCoreEngine() override { vc_engine_free(engine_); }

  void setLogCallback(vc_log_cb cb, void* userData) override { vc_engine_set_log_callback(engine_, cb, userData); }
  void setLogLevel(int level) override { vc_engine_set_log_level(engine_, level); }
  void setTrafficCallback(vc_traffic_cb cb, void* userData) override {
    vc_engine_set_traffic_callback(engine_, cb, userData);
  }
  void setInterceptCallback(vc_intercept_cb cb, void* userData) override {
    vc_engine_set_intercept_callback(engine_, cb, userData);
  }
  void setHTTPLogCallback(vc_http_log_cb cb, void* userData) override {
    vc_engine_set_http_log_callback(engine_, cb, userData);
  }
  void setDNSLogCallback(vc_dns_log_cb cb, void* userData) override {
    vc_engine_set_dns_log_callback(engine_, cb, userData);
  }
  void setConnLogCallback(vc_conn_log_cb cb, void* userData) override {
    vc_engine_set_conn_log_callback(engine_, cb, userData);
  }
  void setScriptCallback(vc_script_cb cb, void* userData) override {
    vc_engine_set_script_callback(engine_, cb, userData);
  }
  void setRealIPCallback(vc_real_ip_cb cb, void* userData) override {
    vc_engine_set_real_ip_callback(engine_, cb, userData);
  }
  void setSmartDNSCallback(vc_smart_dns_cb cb, void* userData) override {
    vc_engine_set_smart_dns_callback(engine_, cb, userData);
  }
  void setDNSForwardCallback(vc_dns_forward_cb cb, void* userData) override {
    vc_engine_set_dns_forward_callback(engine_, cb, userData);
  }
  void setDNSInterface(std::uint32_t ifindex) override { vc_engine_set_dns_interface(engine_, ifindex); }
  void setIPv6Available(bool available) override { vc_engine_set_ipv6_available(engine_, available ? 1 : 0); }
  void setSystemResolvers(const std::vector<std::string>& addresses) override {
    std::vector<const char*> texts;
    for (const auto& address : addresses) texts.push_back(address.c_str());
    vc_engine_set_system_resolvers(engine_, texts.data(), texts.size());
  }

  int start(std::int32_t tunFd, const std::string& configJSON) override {
    return vc_engine_start(engine_, tunFd, configJSON.c_str());
  }
  void stop() override { vc_engine_stop(engine_); }
  int reload(const std::string& configJSON) override { return vc_engine_reload(engine_, configJSON.c_str()); }
  std::string stats() override {
    char buffer[256] = {};
    vc_engine_get_stats(engine_, buffer, sizeof buffer);
    return std::string(buffer, strnlen(buffer, sizeof buffer));
  }
  std::string groups() override {
    std::string text(4096, '\0');
    std::size_t length = vc_engine_get_groups(engine_, text.data(), text.size());
    if (length >= text.size()) {
      text.assign(length + 1, '\0');
      length = vc_engine_get_groups(engine_, text.data(), text.size());
      if (length >= text.size()) return {};  // grew again meanwhile (a reload); asked again next time
    }
    text.resize(length);
    return text;
  }
  std::string dnsRefusedResolver() override {
    char text[256] = {};
    std::size_t length = vc_engine_get_dns_refused_resolver(engine_, text, sizeof text);
    return length < sizeof text ? std::string(text, length) : std::string();
  }
  std::pair<std::uint64_t, std::uint64_t> trafficTotals() override {
    std::uint64_t up = 0, down = 0;
    vc_engine_get_traffic(engine_, &up, &down);
    return {up, down};
  }
  void networkChanged() override { vc_engine_network_changed(engine_); }
  void requestRecycle(int level) override { vc_engine_request_recycle(engine_, level); }
  void dnsForwardComplete(std::uint32_t requestId, const std::vector<std::uint8_t>& answer) override {
    vc_dns_forward_complete(engine_, requestId, answer.empty() ? nullptr : answer.data(), answer.size());
  }
  void setMitMCA(const std::vector<std::uint8_t>& certificateDER, const std::vector<std::uint8_t>& keyDER) override {
    if (certificateDER.empty() || keyDER.empty()) {
      vc_engine_set_mitm_ca(engine_, nullptr, 0, nullptr, 0);
      return;
    }
    vc_engine_set_mitm_ca(engine_, certificateDER.data(), certificateDER.size(), keyDER.data(), keyDER.size());
  }

 private:
  vc_engine_t* engine_;
};

// The host's answers go to one name cache that every engine it creates
// reads, so that answers given while no engine runs (or to an engine being
// replaced) still serve the next one. It lives as long as the process: an
// engine may still be freed during exit.
class VindleCoreLibrary final : public NativeEngineLibrary {
 public:
  std::unique_ptr<NativeEngine> create() override {
    vc_engine_t* engine = vc_engine_new_in(services_);
    if (engine == nullptr) return nullptr;
    vc_engine_set_name_cache(engine, names_);
    vc_engine_set_http_capture_credentials(engine, reveal_credentials_.load() ? 1 : 0);
    // The helper's policy routing sends marked sockets around the tunnel.
    vc_engine_set_bypass_mark(engine, bypass_mark_.load());
    if (int fd = wireguard_socket_.exchange(-1); fd >= 0) vc_engine_adopt_wireguard_socket(engine, fd);
    return std::make_unique<VindleCoreEngine>(engine);
  }
  void setLogCallback(vc_log_cb cb, void* userData, int level) override {
    vc_services_set_log_callback(services_, cb, userData, level);
  }
  void setGeoIPDirectory(const std::string& directory) override {
    vc_services_set_geoip_dir(services_, directory.c_str());
  }
  void setMapLocalDirectory(const std::string& directory) override {
    vc_services_set_map_local_dir(services_, directory.c_str());
  }
  // Taken by each engine created from here on.
  void setCaptureCredentials(bool reveal) override { reveal_credentials_.store(reveal); }
  void installCrashHandlers() override { vc_crash_handlers_install(); }
  void setBypassMark(std::uint32_t mark) override { bypass_mark_.store(mark); }
  std::uint32_t bypassMark() const override { return bypass_mark_.load(); }
  void adoptWireGuardSocket(int fd) override {
    if (int earlier = wireguard_socket_.exchange(fd); earlier >= 0 && earlier != fd) ::close(earlier);
  }

  void dnsCachePut(const std::string& name, const std::optional<std::string>& ipv4,
                   const std::optional<std::string>& ipv6, std::uint32_t ttlSeconds) override {
    vc_dns_cache_put(names_, name.c_str(), textOrNull(ipv4), textOrNull(ipv6), ttlSeconds);
  }
  void dnsCachePutFailed(const std::string& name) override { vc_dns_cache_put_failed(names_, name.c_str()); }
  void echCachePut(const std::string& host, const std::optional<std::string>& echBase64,
                   std::uint32_t ttlSeconds) override {
    vc_ech_cache_put_base64(names_, host.c_str(), textOrNull(echBase64), ttlSeconds);
  }
  void scriptPostResult(std::uint64_t requestId, int action, int status, const std::string& url,
                        const std::string& method, const std::string& headersJSON,
                        const std::vector<std::uint8_t>& body) override {
    vc_services_post_script_result(services_, requestId, action, status, url.c_str(), method.c_str(),
                                   headersJSON.c_str(), body.empty() ? nullptr : body.data(), body.size());
  }
  vc_interception_services_t* interceptionServices() override { return vc_services_interception(services_); }
  ProbeResult probeTCP(const std::string& configJSON, std::int32_t timeoutMillis) override {
    ProbeResult result;
    std::uint64_t latency = 0;
    result.code = vc_probe_tcp(services_, configJSON.c_str(), timeoutMillis, bypass_mark_.load(), &latency);
    result.latencyMicros = static_cast<std::int64_t>(latency);
    return result;
  }

 private:
  vc_name_cache_t* names_ = vc_name_cache_new();
  // Every engine it creates shares these: the queues' loops serve one local
  // proxy port, probe a group once and hand out one fake-IP pool.
  vc_services_t* services_ = vc_services_new();
  std::atomic<bool> reveal_credentials_{false};
  std::atomic<std::uint32_t> bypass_mark_{0};
  std::atomic<int> wireguard_socket_{-1};
};

}  // namespace

NativeEngineLibrary& vindleCoreEngineLibrary() {
  static VindleCoreLibrary library;
  return library;
}

}  // namespace vindle::enginehost
