#pragma once

// The fake-IP DNS server: answers every A and AAAA query at once with an
// address from the fake-IP pool, answers names on the ad-block list with
// NXDOMAIN, and resolves answered names in the background (DoH first, else the
// first plain upstream) only to record their real addresses in the DNS cache
// and the query log. Transport-free: `handleQuery` takes one datagram and
// gives the reply; `FakeIPUDPListener` attaches it to a UDP socket.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dns/dns_cache.h"
#include "dns/domain_trie.h"
#include "dns/fakeip_pool.h"
#include "dns/smart_upstream.h"
#include "storage/sqlite_store.h"

namespace vindle::dns {

// Where the server reports what it did; defaults write to the shared query
// log, privacy counters and file log.
struct FakeIPServerEvents {
  std::function<void(const storage::DNSLog&)> logDNS;
  std::function<void()> recordBlocked;
  std::function<void(bool encrypted)> recordDNSQuery;
  std::function<void(std::string_view message, std::string_view level)> fileLog;
  static FakeIPServerEvents standard();
};

class FakeIPDNSServer : public std::enable_shared_from_this<FakeIPDNSServer> {
 public:
  static constexpr std::uint32_t kAnswerTTL = 600;

  // Background lookups run on `io` (the clients' context).
  FakeIPDNSServer(asio::io_context& io, std::shared_ptr<UpstreamClient> doh,
                  std::vector<std::shared_ptr<UpstreamClient>> plain, FakeIPServerEvents events = FakeIPServerEvents::standard(),
                  FakeIPPool& pool = FakeIPPool::shared(), DNSCache& cache = DNSCache::shared());

  void setDoHClient(std::shared_ptr<UpstreamClient> doh);
  void setPlainClients(std::vector<std::shared_ptr<UpstreamClient>> plain);
  void setAdBlockRuleSet(std::optional<AdBlockRuleSet> set);

  // The reply to one datagram, or nothing (dropped).
  std::optional<Bytes> handleQuery(ByteView datagram);
  // The same reply written into `reply`, whose storage is reused; false when
  // the datagram is dropped.
  bool answer(ByteView datagram, Bytes& reply);

  // Exposed for tests and fuzzing.
  struct Question {
    std::string name;
    std::uint16_t type = 0;
    std::size_t end = 0;  // offset just past QCLASS
  };
  static std::optional<Question> readQuestion(ByteView datagram);
  static std::optional<Bytes> makeFakeIPResponse(ByteView query, std::size_t questionEnd, const std::string& address,
                                                 std::uint16_t type);
  static std::optional<Bytes> makeNXDomainResponse(ByteView query, std::size_t questionEnd);

  // Lookups started so far (tests and the benchmark read it).
  std::uint64_t lookupsStarted() const;

 private:
  void startLookup(const std::string& name, std::uint16_t type, std::size_t slot);
  void logResolution(const std::string& name, std::chrono::steady_clock::time_point started, const std::string& label,
                     const Result<std::vector<std::string>>& result);

  asio::io_context& io_;
  FakeIPServerEvents events_;
  FakeIPPool& pool_;
  DNSCache& cache_;
  mutable std::mutex lock_;
  std::shared_ptr<UpstreamClient> doh_;
  std::vector<std::shared_ptr<UpstreamClient>> plain_;
  std::shared_ptr<const AdBlockRuleSet> adBlock_;  // shared with the queries reading it
  std::set<std::string> inflight_;  // "A:name", "AAAA:name"
  std::uint64_t lookups_ = 0;
};

// Serves a FakeIPDNSServer on a UDP socket (loopback tests, the benchmark).
class FakeIPUDPListener {
 public:
  // Binds `address`:`port` (0: any free port) on `io`; nothing when it cannot.
  static std::unique_ptr<FakeIPUDPListener> bind(asio::io_context& io, std::shared_ptr<FakeIPDNSServer> server,
                                                 const std::string& address, std::uint16_t port, std::string* why);
  ~FakeIPUDPListener();
  std::uint16_t port() const { return port_; }
  void stop();

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::uint16_t port_ = 0;
};

}  // namespace vindle::dns
