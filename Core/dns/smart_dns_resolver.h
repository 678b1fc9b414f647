#pragma once

// Resolves, for the engine, the names it cannot answer from its own tables,
// over an ordered list of DoH, DoT, DoQ and plain upstreams. Upstreams are
// tried one after another; an answer from an encrypted upstream is final (a
// name it has no address for is never asked again in cleartext), and raw
// forwarded queries never go to a plain upstream. A nameserver policy picks
// other upstreams by domain.
//
// All lookups run on the resolver's own work thread (an io_context of its
// own); entry points take the lock briefly and return at once.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dns/dns_cache.h"
#include "dns/dns_test_error.h"
#include "dns/nameserver_policy.h"
#include "dns/smart_upstream.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::dns {

// Where answers go: the running engine's caches.
struct SmartDNSSink {
  std::function<void(const std::string& name, const std::optional<std::string>& ipv4,
                     const std::optional<std::string>& ipv6, std::int32_t ttl)>
      cachePut;
  std::function<void(const std::string& name)> cachePutFailed;
  std::function<void(const std::string& host, const std::optional<std::string>& echBase64, std::int32_t ttl)> echPut;
  // The shared file log (message, level).
  std::function<void(std::string_view, std::string_view)> fileLog;
};

struct DNSTestOutcome {
  bool success = false;
  std::string transport;
  std::vector<std::string> addresses;
  std::int64_t latencyMs = 0;
  std::optional<DNSTestError> error;
};

class SmartDNSResolver {
 public:
  using UpstreamFactory = std::function<std::optional<SmartUpstream>(asio::io_context&, std::string_view)>;

  explicit SmartDNSResolver(SmartDNSSink sink, SmartUpstreamOptions options = {});
  // Tests make upstreams of their own.
  SmartDNSResolver(SmartDNSSink sink, UpstreamFactory factory);
  ~SmartDNSResolver();
  SmartDNSResolver(const SmartDNSResolver&) = delete;
  SmartDNSResolver& operator=(const SmartDNSResolver&) = delete;

  // Replaces the options of upstreams made from now on (socket mark, CA).
  void setUpstreamOptions(SmartUpstreamOptions options);

  // Reads "smartdns_enabled", the paired override list and the preset
  // manager's active servers.
  void reloadConfiguration(storage::AppGroupStore& store);
  // The same from explicit values (override: the paired servers, if any).
  void configure(bool settingEnabled, const std::optional<std::vector<std::string>>& overrideServers,
                 const std::vector<std::string>& activeServers);
  void setNameserverPolicy(const PolicyEntries& policy);
  void refreshAfterNetworkChange(storage::AppGroupStore& store);

  // On when chosen, even with no usable upstream: lookups then fail at once
  // (never falling back to the system's clear-text resolver).
  bool isEnabled() const;
  // Why the chosen configuration has no usable upstream, or nothing.
  std::optional<std::string> problem() const;
  bool hasNameserverPolicy(const std::string& host) const;
  bool hasAnyNameserverPolicy() const;
  std::vector<UpstreamKind> upstreamKinds() const;

  void resolveRealIP(const std::string& host);
  void fetchECHConfig(const std::string& host);
  void forwardQuery(const Bytes& query, std::function<void(std::optional<Bytes>)> completion);
  // Completion exactly once, on the work thread.
  void testServer(const std::string& server, const std::string& name, std::function<void(DNSTestOutcome)> completion,
                  double timeoutSeconds);

  // The work thread's context (the engine host keeps its forward clients
  // there), its thread started.
  asio::io_context& io() { return running(); }
  // Waits until the work thread has run what was posted before (tests).
  void drain();

  static constexpr std::int32_t kResultTTL = 300;

 private:
  struct Chain;
  // io_ with its thread, which starts with the first work posted: a resolver
  // that is never asked costs no thread.
  asio::io_context& running();
  void logInfo(const std::string& line);
  void logDebug(const std::string& line);
  std::vector<SmartUpstream> parseAll(const std::vector<std::string>& servers,
                                      std::vector<std::string>* problems = nullptr);
  void logError(const std::string& line);
  void warmUp(std::vector<SmartUpstream> list);
  void addressStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i, std::string name,
                   std::uint16_t type);
  void finishFamily(const std::string& name, std::uint16_t type);
  bool replayFamily(const std::string& name, std::uint16_t type);
  void echStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i, std::string name);
  void forwardStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i, Bytes query,
                   std::function<void(std::optional<Bytes>)> completion);

  SmartDNSSink sink_;
  UpstreamFactory factory_;
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  std::once_flag started_;
  std::thread thread_;
  std::atomic<std::thread::id> threadId_{};

  mutable std::mutex lock_;
  SmartUpstreamOptions options_;
  std::vector<SmartUpstream> upstreams_;
  std::set<std::string> inflight_;
  std::set<std::string> resolvePositive_;
  std::set<std::string> echInflight_;
  bool enabled_ = false;
  std::optional<std::string> problem_;
  PolicyMap policyRaw_;
  std::map<std::string, std::vector<SmartUpstream>> policyUpstreams_;
  // Each family's last answer ("A:name" -> the pushed address, or nothing for
  // a definitive no-record) for the time the engine was told to keep it: a
  // request within that time is answered again without asking upstream.
  DNSCache answers_;
};

}  // namespace vindle::dns
