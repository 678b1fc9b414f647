// Names the engine asks the host about: real addresses (smart DNS or the
// system's resolvers, a few lookups at a time, one per name), ECH
// configurations, forwarded queries (answered exactly once), and the
// nameserver policy of a configuration.

#include <atomic>

#include "enginehost/native_core_bridge.h"
#include "enginehost/native_core_bridge_impl.h"
#include "support/json.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::enginehost {

namespace {

constexpr std::size_t kSystemDNSSlots = 6;
constexpr std::uint32_t kSystemDNSLifetime = 300;

}  // namespace

void NativeCoreBridge::setSystemResolver(std::shared_ptr<HostResolver> resolver) {
  if (!resolver) return;
  std::lock_guard lock(impl_->dnsLock);
  impl_->resolver = std::move(resolver);
}

std::vector<std::string> NativeCoreBridge::resolveOutsideTunnel(const std::string& name) {
  std::shared_ptr<HostResolver> resolver;
  {
    std::lock_guard lock(impl_->dnsLock);
    resolver = impl_->resolver;
  }
  std::vector<std::string> addresses;
  if (!resolver) return addresses;
  ResolvedAddresses found = resolver->resolve(ascii::toLower(name));
  if (found.ipv4) addresses.push_back(*found.ipv4);
  if (found.ipv6) addresses.push_back(*found.ipv6);
  return addresses;
}

std::optional<std::string> NativeCoreBridge::dnsProblem() { return services_.smartDNS->problem(); }

// ---- Name resolution ---------------------------------------------------------

void NativeCoreBridge::handleRealIPRequest(const char* name) {
  if (name == nullptr) return;
  std::string text(name);
  SmartDNSService& smart = *services_.smartDNS;
  if (smart.enabled() || smart.policyMatches(text)) {
    smart.resolveRealIP(text);
    return;
  }
  requestSystemResolution(text);
}

void NativeCoreBridge::requestSystemResolution(const std::string& name) {
  std::string lower = ascii::toLower(name);
  if (lower.empty()) return;
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.dnsLock);
    if (impl.dnsStopping || !impl.dnsInflight.insert(lower).second) return;  // one lookup per name
    impl.dnsPending.push_back(lower);
    if (impl.dnsWorkers.size() < kSystemDNSSlots && impl.dnsBusy + impl.dnsPending.size() > impl.dnsWorkers.size()) {
      impl.dnsWorkers.emplace_back([this, &impl] {
        std::unique_lock workerLock(impl.dnsLock);
        for (;;) {
          impl.dnsWake.wait(workerLock, [&] { return impl.dnsStopping || !impl.dnsPending.empty(); });
          if (impl.dnsPending.empty()) return;  // stopping
          std::string next = std::move(impl.dnsPending.front());
          impl.dnsPending.pop_front();
          std::shared_ptr<HostResolver> resolver = impl.resolver;
          ++impl.dnsBusy;
          workerLock.unlock();
          resolveWithSystem(*resolver, next);
          workerLock.lock();
          impl.dnsInflight.erase(next);
          --impl.dnsBusy;
          if (impl.dnsPending.empty() && impl.dnsBusy == 0) impl.dnsIdle.notify_all();
        }
      });
    }
  }
  impl.dnsWake.notify_one();
}

void NativeCoreBridge::resolveWithSystem(HostResolver& resolver, const std::string& lowerName) {
  ResolvedAddresses found = resolver.resolve(lowerName);
  if (found.ipv4 || found.ipv6) {
    library_.dnsCachePut(lowerName, found.ipv4, found.ipv6, kSystemDNSLifetime);
  } else {
    library_.dnsCachePutFailed(lowerName);
  }
}

void NativeCoreBridge::handleECHRequest(const char* name) {
  if (name == nullptr) return;
  services_.smartDNS->fetchECHConfig(name);
}

void NativeCoreBridge::answerForwardedQuery(const ForwardTarget& target,
                                            const std::optional<std::vector<std::uint8_t>>& answer) {
  // Held across the hand-over: the engines are freed only after their stop
  // clears the targets under this lock.
  std::lock_guard lock(answersLock_);
  if (target.generation != answerGeneration_ || target.engine >= answerTargets_.size()) return;  // nobody waits
  answerTargets_[target.engine]->dnsForwardComplete(target.requestId, answer ? *answer : std::vector<std::uint8_t>{});
}

void NativeCoreBridge::handleDNSForward(std::size_t engine, std::uint32_t requestId, const char* upstream,
                                        const std::uint8_t* query, std::uint16_t length) {
  ForwardTarget target{0, engine, requestId};
  {
    std::lock_guard lock(answersLock_);
    target.generation = answerGeneration_;
  }
  if (length == 0 || upstream == nullptr || query == nullptr) {
    answerForwardedQuery(target, std::nullopt);
    return;
  }
  std::vector<std::uint8_t> bytes(query, query + length);
  std::string destination = upstream;
  std::string lower = ascii::toLower(destination);
  if (lower == "smartdns:") {
    destination = lower;
  } else if (!lower.starts_with("tls://") && !lower.starts_with("dot://") && !lower.starts_with("quic://") &&
             !lower.starts_with("doq://")) {
    if (lower.starts_with("h3://")) destination = "https://" + destination.substr(5);
    if (!parseURL(destination)) {
      answerForwardedQuery(target, std::nullopt);
      return;
    }
  }
  // Answered exactly once, whatever the resolver does with its completion.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  services_.smartDNS->forwardQuery(bytes, destination,
                                   [this, target, answered](std::optional<std::vector<std::uint8_t>> answer) {
                                     if (answered->exchange(true)) return;
                                     answerForwardedQuery(target, answer);
                                   });
}

std::map<std::string, std::vector<std::string>> NativeCoreBridge::nameserverPolicy(const std::string& configJSON) {
  std::map<std::string, std::vector<std::string>> policy;
  auto root = parseJSON(configJSON);
  if (!root || !root->is_object()) return {};
  auto route = root->find("route");
  if (route == root->end() || !route->is_object()) return {};
  auto entries = route->find("nameserverPolicy");
  if (entries == route->end() || !entries->is_object()) return {};
  for (const auto& [pattern, servers] : entries->items()) {
    if (!servers.is_array()) return {};
    std::vector<std::string> list;
    for (const auto& server : servers) {
      if (!server.is_string()) return {};
      list.push_back(server.get<std::string>());
    }
    policy[pattern] = std::move(list);
  }
  return policy;
}

}  // namespace vindle::enginehost
