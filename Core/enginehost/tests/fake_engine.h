#pragma once

// A recording stand-in for the native engine: remembers every call in order,
// returns scripted results, and keeps the callbacks so tests can fire them.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "enginehost/bridge_services.h"
#include "enginehost/native_engine.h"

namespace vindle::enginehost::testing {

struct FakeEngineState {
  std::mutex mutex;
  std::vector<std::string> calls;  // "setLogCallback", "start:<fd>", ...
  int startResult = 0;
  int reloadResult = 0;
  bool createFails = false;
  int created = 0;
  int freed = 0;
  std::string statsLine = "conns=0 udp=0";
  std::string groupsText;  // what every engine's groups() answers
  // By engine (in the order they were made), over startResult, reloadResult and statsLine.
  std::map<int, int> startResultOf;
  std::map<int, int> reloadResultOf;
  std::map<int, std::string> statsLineOf;
  // The running totals each engine reads out now (by engine).
  std::map<int, std::pair<std::uint64_t, std::uint64_t>> trafficOf;
  // "<engine>:<request id>:<answer size>" for each forwarded answer.
  std::vector<std::string> forwardAnswers;
  void* userData = nullptr;
  std::map<int, void*> userDataOf;  // by engine
  // Kept apart from `calls`: the level and the crash handlers are set around the recorded sequence.
  std::atomic<int> logLevel{-1};
  std::atomic<int> crashHandlerInstalls{0};
  vc_log_cb log = nullptr;
  vc_intercept_cb intercept = nullptr;
  vc_conn_log_cb connLog = nullptr;
  vc_dns_log_cb dnsLog = nullptr;
  vc_traffic_cb traffic = nullptr;
  vc_dns_forward_cb dnsForward = nullptr;
  // Answers pushed back to the engine.
  std::vector<std::string> answers;

  void record(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return calls;
  }
  std::vector<std::string> answerSnapshot() {
    std::lock_guard lock(mutex);
    return answers;
  }
  void answer(std::string text) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(text));
  }
};

class FakeEngine final : public NativeEngine {
 public:
  FakeEngine(FakeEngineState& state, int number) : state_(state), number_(number) {}
  ~FakeEngine() override {
    state_.record("free");
    ++state_.freed;
  }
  void setLogCallback(vc_log_cb cb, void* ud) override {
    state_.log = cb;
    note("setLogCallback", ud);
  }
  void setLogLevel(int level) override { state_.logLevel.store(level); }
  void setTrafficCallback(vc_traffic_cb cb, void* ud) override {
    state_.traffic = cb;
    note("setTrafficCallback", ud);
  }
  void setInterceptCallback(vc_intercept_cb cb, void* ud) override {
    state_.intercept = cb;
    note("setInterceptCallback", ud);
  }
  void setHTTPLogCallback(vc_http_log_cb, void* ud) override { note("setHTTPLogCallback", ud); }
  void setConnLogCallback(vc_conn_log_cb cb, void* ud) override {
    state_.connLog = cb;
    note("setConnLogCallback", ud);
  }
  void setDNSLogCallback(vc_dns_log_cb cb, void* ud) override {
    state_.dnsLog = cb;
    note("setDNSLogCallback", ud);
  }
  void setScriptCallback(vc_script_cb, void* ud) override { note("setScriptCallback", ud); }
  void setRealIPCallback(vc_real_ip_cb, void* ud) override { note("setRealIPCallback", ud); }
  void setSmartDNSCallback(vc_smart_dns_cb, void* ud) override { note("setSmartDNSCallback", ud); }
  void setDNSForwardCallback(vc_dns_forward_cb cb, void* ud) override {
    state_.dnsForward = cb;
    note("setDNSForwardCallback", ud);
  }
  void setDNSInterface(std::uint32_t ifindex) override { state_.record("setDNSInterface:" + std::to_string(ifindex)); }
  void setIPv6Available(bool available) override {
    state_.record(std::string("setIPv6Available:") + (available ? "1" : "0"));
  }
  void setSystemResolvers(const std::vector<std::string>& addresses) override {
    std::string text = "setSystemResolvers";
    for (const auto& a : addresses) text += ":" + a;
    state_.record(text);
  }
  int start(std::int32_t fd, const std::string&) override {
    state_.record("start:" + std::to_string(fd));
    std::lock_guard lock(state_.mutex);
    auto scripted = state_.startResultOf.find(number_);
    return scripted != state_.startResultOf.end() ? scripted->second : state_.startResult;
  }
  void stop() override { state_.record("stop"); }
  int reload(const std::string&) override {
    state_.record("reload");
    std::lock_guard lock(state_.mutex);
    auto scripted = state_.reloadResultOf.find(number_);
    return scripted != state_.reloadResultOf.end() ? scripted->second : state_.reloadResult;
  }
  std::string stats() override {
    std::lock_guard lock(state_.mutex);
    auto scripted = state_.statsLineOf.find(number_);
    return scripted != state_.statsLineOf.end() ? scripted->second : state_.statsLine;
  }
  std::string groups() override {
    std::lock_guard lock(state_.mutex);
    return state_.groupsText;
  }
  std::pair<std::uint64_t, std::uint64_t> trafficTotals() override {
    std::lock_guard lock(state_.mutex);
    auto scripted = state_.trafficOf.find(number_);
    return scripted != state_.trafficOf.end() ? scripted->second : std::pair<std::uint64_t, std::uint64_t>{};
  }
  void networkChanged() override { state_.record("networkChanged"); }
  void requestRecycle(int level) override { state_.record("recycle:" + std::to_string(level)); }
  void dnsForwardComplete(std::uint32_t id, const std::vector<std::uint8_t>& answer) override {
    state_.answer("forward:" + std::to_string(id) + ":" + std::to_string(answer.size()));
    std::lock_guard lock(state_.mutex);
    state_.forwardAnswers.push_back(std::to_string(number_) + ":" + std::to_string(id) + ":" +
                                    std::to_string(answer.size()));
  }
  void setMitMCA(const std::vector<std::uint8_t>& cert, const std::vector<std::uint8_t>& key) override {
    state_.record(cert.empty() || key.empty() ? "setMitMCA:clear" : "setMitMCA:set");
  }

 private:
  void note(const char* name, void* ud) {
    {
      std::lock_guard lock(state_.mutex);
      state_.userData = ud;
      state_.userDataOf[number_] = ud;
    }
    state_.record(name);
  }
  FakeEngineState& state_;
  int number_;
};

class FakeEngineLibrary final : public NativeEngineLibrary {
 public:
  FakeEngineState state;

  std::unique_ptr<NativeEngine> create() override {
    state.record("create");
    if (state.createFails) return nullptr;
    return std::make_unique<FakeEngine>(state, state.created++);
  }
  void setGeoIPDirectory(const std::string& dir) override { state.record("geoip:" + dir); }
  void setMapLocalDirectory(const std::string& dir) override { state.record("maplocal:" + dir); }
  void installCrashHandlers() override { ++state.crashHandlerInstalls; }
  void adoptWireGuardSocket(int) override {}
  void dnsCachePut(const std::string& name, const std::optional<std::string>& v4, const std::optional<std::string>& v6,
                   std::uint32_t ttl) override {
    state.answer("put:" + name + ":" + v4.value_or("-") + ":" + v6.value_or("-") + ":" + std::to_string(ttl));
  }
  void dnsCachePutFailed(const std::string& name) override { state.answer("failed:" + name); }
  void echCachePut(const std::string& host, const std::optional<std::string>&, std::uint32_t) override {
    state.answer("ech:" + host);
  }
  void scriptPostResult(std::uint64_t id, int action, int status, const std::string& url, const std::string& method,
                        const std::string& headers, const std::vector<std::uint8_t>& body) override {
    state.answer("script:" + std::to_string(id) + ":" + std::to_string(action) + ":" + std::to_string(status) + ":" +
                 url + ":" + method + ":" + headers + ":" + std::string(body.begin(), body.end()));
  }
  ProbeResult probeTCP(const std::string&, std::int32_t) override { return {-4, 0}; }
};

// A machine without IPv6, for bridges and runners in tests.
class NoIPv6Network final : public NetworkFacts {
 public:
  std::uint32_t dnsInterfaceIndex() override { return 0; }
  bool hasGlobalIPv6Address() override { return false; }
  bool systemPathSupportsIPv6() override { return false; }
  int testIPv6Server() override { return 0; }
};

}  // namespace vindle::enginehost::testing
