#include "dns/smart_dns_resolver.h"

#include <arpa/inet.h>
#include <pthread.h>

#include <future>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "dns/dns_presets.h"
#include "dns/dns_text.h"
#include "dns/host_resolver.h"
#include "storage/settings_store.h"
#include "support/base64.h"
#include "support/system_log.h"
#include "support/text.h"

namespace vindle::dns {

namespace {

const char* familyName(std::uint16_t type) { return type == kTypeAAAA ? "AAAA" : "A"; }
std::string familyKey(std::uint16_t type, const std::string& name) { return std::string(familyName(type)) + ":" + name; }

bool isFamilyAddress(const std::string& text, std::uint16_t type) {
  return type == kTypeAAAA ? HostResolver::isIPv6Literal(text) : HostResolver::isIPv4Literal(text);
}

}  // namespace

SmartDNSResolver::SmartDNSResolver(SmartDNSSink sink, SmartUpstreamOptions options)
    : SmartDNSResolver(std::move(sink), UpstreamFactory{}) {
  options_ = std::move(options);
  factory_ = [this](asio::io_context& io, std::string_view server) {
    SmartUpstreamOptions o;
    {
      std::lock_guard guard(lock_);
      o = options_;
    }
    return parseSmartUpstream(io, server, o);
  };
}

SmartDNSResolver::SmartDNSResolver(SmartDNSSink sink, UpstreamFactory factory)
    : sink_(std::move(sink)), factory_(std::move(factory)) {
  work_.emplace(io_.get_executor());
}

asio::io_context& SmartDNSResolver::running() {
  std::call_once(started_, [this] {
    thread_ = std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "smartdns");
      io_.run();
    });
    threadId_.store(thread_.get_id(), std::memory_order_release);
  });
  return io_;
}

SmartDNSResolver::~SmartDNSResolver() {
  {
    std::lock_guard guard(lock_);
    upstreams_.clear();
    policyUpstreams_.clear();
  }
  work_.reset();
  io_.stop();
  if (thread_.joinable()) thread_.join();
}

void SmartDNSResolver::setUpstreamOptions(SmartUpstreamOptions options) {
  std::lock_guard guard(lock_);
  options_ = std::move(options);
}

void SmartDNSResolver::drain() {
  const std::thread::id worker = threadId_.load(std::memory_order_acquire);
  // Not started: nothing was posted.
  if (worker == std::thread::id() || std::this_thread::get_id() == worker) return;
  std::promise<void> done;
  asio::post(running(), [&] { done.set_value(); });
  done.get_future().wait();
}

void SmartDNSResolver::logInfo(const std::string& line) {
  systemLog("com.tassowe.vindleproxy.core", "SmartDNSResolver", SystemLogLevel::info, line);
  if (sink_.fileLog) sink_.fileLog(line, "INFO");
}

void SmartDNSResolver::logDebug(const std::string& line) {
  if (!debugLogging()) return;
  systemLog("com.tassowe.vindleproxy.core", "SmartDNSResolver", SystemLogLevel::debug, line);
}

void SmartDNSResolver::logError(const std::string& line) {
  systemLog("com.tassowe.vindleproxy.core", "SmartDNSResolver", SystemLogLevel::error, line);
  if (sink_.fileLog) sink_.fileLog(line, "ERROR");
}

std::vector<SmartUpstream> SmartDNSResolver::parseAll(const std::vector<std::string>& servers,
                                                      std::vector<std::string>* problems) {
  std::vector<SmartUpstream> out;
  for (const auto& s : servers) {
    if (auto u = factory_(io_, s)) {
      out.push_back(std::move(*u));
    } else if (problems) {
      // The reason, from the parser (a client made here is dropped at once).
      SmartUpstreamOptions o;
      {
        std::lock_guard guard(lock_);
        o = options_;
      }
      std::string why;
      parseSmartUpstream(io_, s, o, &why);
      problems->push_back(text::trimmed(s) + ": " + (why.empty() ? "cannot be used" : why));
    }
  }
  return out;
}

void SmartDNSResolver::warmUp(std::vector<SmartUpstream> list) {
  if (list.empty()) return;
  asio::post(running(), [list = std::move(list)] {
    for (const auto& u : list) u.client->probe();
  });
}

// ---- Configuration ------------------------------------------------------------

void SmartDNSResolver::reloadConfiguration(storage::AppGroupStore& store) {
  configure(store.smartDNSEnabled(), store.smartDNSActiveOverrideServers(), DNSPresetManager(store).activeServers());
}

void SmartDNSResolver::configure(bool settingEnabled, const std::optional<std::vector<std::string>>& overrideServers,
                                 const std::vector<std::string>& activeServers) {
  const std::vector<std::string>& servers = overrideServers ? *overrideServers : activeServers;
  std::string mode = overrideServers ? "per-server pairing" : "global setting";
  bool wanted = settingEnabled || overrideServers.has_value();
  std::vector<std::string> problems;
  std::vector<SmartUpstream> list = parseAll(servers, &problems);
  // Chosen but without a usable upstream, the resolver stays on and fails
  // every lookup: names are never handed to the clear-text system resolver.
  std::optional<std::string> problem;
  if (wanted && list.empty()) {
    problem = "no usable upstream";
    for (size_t i = 0; i < problems.size(); ++i) *problem += (i == 0 ? " (" : "; ") + problems[i];
    if (!problems.empty()) *problem += ")";
  }
  answers_.removeAll();
  {
    std::lock_guard guard(lock_);
    enabled_ = wanted;
    problem_ = problem;
    upstreams_ = list;
    inflight_.clear();
    echInflight_.clear();
    resolvePositive_.clear();
  }
  if (!wanted) {
    logInfo("Smart DNS disabled");
    return;
  }
  for (const auto& p : problems) logInfo("Smart DNS upstream unusable: " + p);
  if (problem) {
    logError("Smart DNS (" + mode + "): " + *problem + " — name lookups fail; none go out in clear text");
    return;
  }
  std::string kinds;
  for (const auto& u : list) {
    if (!kinds.empty()) kinds += ",";
    kinds += dnsSchemeName(u.kind);
  }
  logInfo("Smart DNS configured (" + mode + "): " + std::to_string(list.size()) + " upstream(s) [" + kinds + "]");
  warmUp(std::move(list));
}

void SmartDNSResolver::setNameserverPolicy(const PolicyEntries& policy) {
  PolicyMap normalized = NameserverPolicy::normalized(policy);
  PolicyMap raw;
  std::map<std::string, std::vector<SmartUpstream>> parsed;
  std::vector<SmartUpstream> all;
  for (const auto& [pattern, servers] : normalized) {
    auto list = parseAll(servers);
    if (list.empty()) continue;
    raw[pattern] = servers;
    all.insert(all.end(), list.begin(), list.end());
    parsed[pattern] = std::move(list);
  }
  std::size_t count = parsed.size();
  answers_.removeAll();
  {
    std::lock_guard guard(lock_);
    policyRaw_ = std::move(raw);
    policyUpstreams_ = std::move(parsed);
  }
  if (count == 0) return;
  logInfo("Smart DNS nameserver-policy: " + std::to_string(count) + " pattern(s)");
  warmUp(std::move(all));
}

void SmartDNSResolver::refreshAfterNetworkChange(storage::AppGroupStore& store) {
  bool enabled;
  PolicyMap policy;
  {
    std::lock_guard guard(lock_);
    enabled = enabled_;
    policy = policyRaw_;
  }
  if (!enabled && policy.empty()) return;
  reloadConfiguration(store);
  setNameserverPolicy(PolicyEntries(policy.begin(), policy.end()));
}

bool SmartDNSResolver::isEnabled() const {
  std::lock_guard guard(lock_);
  return enabled_;
}

std::optional<std::string> SmartDNSResolver::problem() const {
  std::lock_guard guard(lock_);
  return problem_;
}

bool SmartDNSResolver::hasNameserverPolicy(const std::string& host) const {
  std::lock_guard guard(lock_);
  return NameserverPolicy::match(host, policyRaw_).has_value();
}

bool SmartDNSResolver::hasAnyNameserverPolicy() const {
  std::lock_guard guard(lock_);
  return !policyRaw_.empty();
}

std::vector<UpstreamKind> SmartDNSResolver::upstreamKinds() const {
  std::lock_guard guard(lock_);
  std::vector<UpstreamKind> out;
  for (const auto& u : upstreams_) out.push_back(u.kind);
  return out;
}

// ---- Addresses ------------------------------------------------------------------

void SmartDNSResolver::resolveRealIP(const std::string& host) {
  std::string name = ascii::toLower(host);
  if (name.empty()) return;
  std::shared_ptr<const std::vector<SmartUpstream>> list;
  std::optional<std::string> matchedPattern, refusedBecause;
  bool newA, newAAAA;
  {
    std::lock_guard guard(lock_);
    auto match = NameserverPolicy::match(name, policyRaw_);
    if (match && policyUpstreams_.count(match->key)) {
      list = std::make_shared<const std::vector<SmartUpstream>>(policyUpstreams_.at(match->key));
      matchedPattern = match->key;
    } else if (!enabled_) {
      return;
    } else {
      // Without a usable upstream the list is empty: both families end at
      // once with the failure push.
      list = std::make_shared<const std::vector<SmartUpstream>>(upstreams_);
      refusedBecause = problem_;
    }
    newA = inflight_.insert(familyKey(kTypeA, name)).second;
    newAAAA = inflight_.insert(familyKey(kTypeAAAA, name)).second;
  }
  if (matchedPattern && (newA || newAAAA)) logInfo("Smart DNS nameserver-policy " + name + " -> " + *matchedPattern);
  if (refusedBecause && (newA || newAAAA)) logInfo("Smart DNS " + name + " -> refused: " + *refusedBecause);
  // Never inline: the engine hears back on another thread than the one asking.
  for (std::uint16_t type : {kTypeA, kTypeAAAA}) {
    if (!(type == kTypeA ? newA : newAAAA)) continue;
    asio::post(running(), [this, list, name, type] {
      if (!replayFamily(name, type)) addressStep(list, 0, name, type);
    });
  }
}

// A family answered within its time is pushed again from memory instead of
// asking; it ends through finishFamily like a chain, so the failure push still
// comes once, when neither family has an address.
bool SmartDNSResolver::replayFamily(const std::string& name, std::uint16_t type) {
  auto cached = answers_.lookup(familyKey(type, name));
  if (!cached) return false;
  if (!cached->empty()) {
    if (sink_.cachePut) {
      if (type == kTypeA) sink_.cachePut(name, cached->front(), std::nullopt, kResultTTL);
      else sink_.cachePut(name, std::nullopt, cached->front(), kResultTTL);
    }
    std::lock_guard guard(lock_);
    resolvePositive_.insert(name);
  }
  finishFamily(name, type);
  return true;
}

void SmartDNSResolver::addressStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i,
                                   std::string name, std::uint16_t type) {
  if (i >= list->size()) {
    logDebug("Smart DNS: no answer for " + name + " (" + familyName(type) + ") from any upstream");
    finishFamily(name, type);
    return;
  }
  const SmartUpstream& upstream = (*list)[i];
  std::string kind(dnsSchemeName(upstream.kind));
  upstream.client->resolve(name, type, [this, list, i, name, type, kind](Result<UpstreamClient::Addresses> r) {
    if (!r.ok()) {
      logDebug("Smart DNS [" + kind + "] " + name + " failed: " + r.error->message);
      asio::post(running(), [this, list, i, name, type] { addressStep(list, i + 1, name, type); });
      return;
    }
    for (const auto& address : *r.value) {
      if (!isFamilyAddress(address, type)) continue;
      if (sink_.cachePut) {
        if (type == kTypeA) sink_.cachePut(name, address, std::nullopt, kResultTTL);
        else sink_.cachePut(name, std::nullopt, address, kResultTTL);
      }
      answers_.store(familyKey(type, name), {address}, kResultTTL);
      {
        std::lock_guard guard(lock_);
        resolvePositive_.insert(name);
      }
      logInfo("Smart DNS [" + kind + "] " + name + " " + familyName(type) + " -> " + address);
      finishFamily(name, type);
      return;
    }
    if ((*list)[i].kind == UpstreamKind::plain) {
      asio::post(running(), [this, list, i, name, type] { addressStep(list, i + 1, name, type); });
      return;
    }
    answers_.store(familyKey(type, name), {}, kResultTTL);
    logInfo("Smart DNS [" + kind + "] " + name + " " + familyName(type) +
            " -> no record (definitive; not re-asking in cleartext)");
    finishFamily(name, type);
  });
}

void SmartDNSResolver::finishFamily(const std::string& name, std::uint16_t type) {
  bool positive;
  {
    std::lock_guard guard(lock_);
    inflight_.erase(familyKey(type, name));
    if (inflight_.count(familyKey(type == kTypeA ? kTypeAAAA : kTypeA, name))) return;
    positive = resolvePositive_.erase(name) > 0;
  }
  if (positive) return;
  if (sink_.cachePutFailed) sink_.cachePutFailed(name);
  logInfo("Smart DNS " + name + " -> no address from any upstream");
}

// ---- ECH -------------------------------------------------------------------------

void SmartDNSResolver::fetchECHConfig(const std::string& host) {
  std::string name = ascii::toLower(host);
  if (name.empty() || HostResolver::isIPLiteral(name)) return;
  std::shared_ptr<const std::vector<SmartUpstream>> list;
  {
    std::lock_guard guard(lock_);
    if (!enabled_ || upstreams_.empty() || !echInflight_.insert(name).second) return;
    list = std::make_shared<const std::vector<SmartUpstream>>(upstreams_);
  }
  asio::post(running(), [this, list, name] { echStep(list, 0, name); });
}

void SmartDNSResolver::echStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i,
                               std::string name) {
  if (i >= list->size()) {
    if (sink_.echPut) sink_.echPut(name, std::nullopt, kResultTTL);
    logDebug("Smart DNS ECH: none for " + name);
    std::lock_guard guard(lock_);
    echInflight_.erase(name);
    return;
  }
  std::string kind(dnsSchemeName((*list)[i].kind));
  (*list)[i].client->lookupECHConfig(name, [this, list, i, name, kind](Result<std::optional<Bytes>> r) {
    if (!r.ok() || !*r.value) {
      if (!r.ok()) logDebug("Smart DNS ECH [" + kind + "] " + name + " failed: " + r.error->message);
      asio::post(running(), [this, list, i, name] { echStep(list, i + 1, name); });
      return;
    }
    const Bytes& ech = **r.value;
    std::string encoded = base64Encode(std::string_view(reinterpret_cast<const char*>(ech.data()), ech.size()));
    if (sink_.echPut) sink_.echPut(name, encoded, kResultTTL);
    systemLog("com.tassowe.vindleproxy.core", "SmartDNSResolver", SystemLogLevel::info,
              "Smart DNS ECH [" + kind + "] " + name + " -> " + std::to_string(ech.size()) + " bytes");
    std::lock_guard guard(lock_);
    echInflight_.erase(name);
  });
}

// ---- Forwarding ------------------------------------------------------------------

void SmartDNSResolver::forwardQuery(const Bytes& query, std::function<void(std::optional<Bytes>)> completion) {
  std::shared_ptr<const std::vector<SmartUpstream>> list;
  {
    std::lock_guard guard(lock_);
    list = std::make_shared<const std::vector<SmartUpstream>>(upstreams_);
  }
  asio::post(running(), [this, list, query, completion = std::move(completion)]() mutable {
    forwardStep(list, 0, std::move(query), std::move(completion));
  });
}

void SmartDNSResolver::forwardStep(std::shared_ptr<const std::vector<SmartUpstream>> list, std::size_t i, Bytes query,
                                   std::function<void(std::optional<Bytes>)> completion) {
  // Plain upstreams are skipped without sending anything.
  while (i < list->size() && (*list)[i].kind == UpstreamKind::plain) ++i;
  if (i >= list->size()) {
    completion(std::nullopt);
    return;
  }
  const SmartUpstream& upstream = (*list)[i];
  if (upstream.kind == UpstreamKind::dot && (query.empty() || query.size() >= 65536)) {
    asio::post(running(), [this, list, i, query = std::move(query), completion = std::move(completion)]() mutable {
      forwardStep(list, i + 1, std::move(query), std::move(completion));
    });
    return;
  }
  auto shared = std::make_shared<std::function<void(std::optional<Bytes>)>>(std::move(completion));
  upstream.client->forwardQuery(query, [this, list, i, query, shared](std::optional<Bytes> answer) {
    if (answer && !answer->empty()) {
      (*shared)(std::move(answer));
      return;
    }
    asio::post(running(), [this, list, i, query, shared] { forwardStep(list, i + 1, query, std::move(*shared)); });
  });
}

// ---- Tests -----------------------------------------------------------------------

void SmartDNSResolver::testServer(const std::string& server, const std::string& name,
                                  std::function<void(DNSTestOutcome)> completion, double timeoutSeconds) {
  std::string trimmedServer = text::trimmed(server);
  auto upstream = factory_(io_, trimmedServer);
  if (!upstream) {
    DNSTestOutcome o;
    o.transport = "\xE2\x80\x94";
    o.error = DNSTestError{DNSTestError::Kind::invalidServer, {}};
    asio::post(running(), [completion = std::move(completion), o] { completion(o); });
    return;
  }
  auto started = std::chrono::steady_clock::now();
  struct Guard {
    std::mutex lock;
    bool done = false;
    std::function<void(DNSTestOutcome)> completion;
    std::optional<asio::steady_timer> timer;
    std::shared_ptr<UpstreamClient> client;  // kept until an outcome is delivered
  };
  auto guard = std::make_shared<Guard>();
  guard->completion = std::move(completion);
  guard->client = upstream->client;
  auto deliver = [guard](DNSTestOutcome o) {
    std::function<void(DNSTestOutcome)> c;
    {
      std::lock_guard l(guard->lock);
      if (guard->done) return;
      guard->done = true;
      c = std::move(guard->completion);
    }
    if (guard->timer) guard->timer->cancel();
    c(std::move(o));
  };
  std::string kind(dnsSchemeName(upstream->kind));
  auto timeout = std::chrono::duration<double>(timeoutSeconds);
  asio::post(running(), [this, guard, deliver, kind, timeout, timeoutSeconds, name, started] {
    guard->timer.emplace(io_, std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout));
    guard->timer->async_wait([deliver, kind, timeoutSeconds](const boost::system::error_code& ec) {
      if (ec) return;
      DNSTestOutcome o;
      o.transport = kind;
      o.latencyMs = static_cast<std::int64_t>(timeoutSeconds * 1000);
      o.error = DNSTestError{DNSTestError::Kind::timedOut, {}};
      deliver(o);
    });
    guard->client->resolve(name, kTypeA, [deliver, kind, started](Result<UpstreamClient::Addresses> r) {
      DNSTestOutcome o;
      o.transport = kind;
      o.latencyMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
      if (!r.ok()) {
        // A client giving up at its own time limit is not the test's
        // outcome: the test's deadline decides when it has timed out.
        const DnsError& e = *r.error;
        if (e.code == -1 && (e.domain == "DoQClient" || e.domain == "DoTClient" || e.domain == "PlainDNSClient"))
          return;
        o.error = DNSTestError{DNSTestError::Kind::failed, e.message};
      } else if (r.value->empty()) {
        o.error = DNSTestError{DNSTestError::Kind::noRecords, {}};
      } else {
        o.success = true;
        o.addresses = *r.value;
      }
      deliver(o);
    });
  });
}

}  // namespace vindle::dns
