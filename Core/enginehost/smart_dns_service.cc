#include "enginehost/smart_dns_service.h"

#include <boost/asio/post.hpp>

#include "dns/dns_text.h"
#include "dns/doh_client.h"
#include "dns/doq_client.h"
#include "dns/dot_client.h"
#include "enginehost/native_engine.h"
#include "support/text.h"

namespace vindle::enginehost {

using dns::Bytes;

// Clients for forwarded queries, by upstream text; used on the resolver's
// work thread only.
struct ResolverSmartDNS::ForwardClients {
  std::map<std::string, std::unique_ptr<dns::DoTClient>> dot;
  std::map<std::string, std::unique_ptr<dns::DoQClient>> doq;
  std::map<std::string, std::unique_ptr<dns::DoHClient>> doh;
  std::set<std::string> refused;  // texts that gave no client
};

ResolverSmartDNS::ResolverSmartDNS(std::shared_ptr<dns::SmartDNSResolver> resolver, storage::AppGroupStore& store,
                                   dns::SmartUpstreamOptions options, std::function<std::uint32_t()> markSource)
    : resolver_(std::move(resolver)),
      store_(store),
      options_(std::move(options)),
      markSource_(std::move(markSource)),
      clients_(std::make_shared<ForwardClients>()) {
  resolver_->setUpstreamOptions(options_);
}

ResolverSmartDNS::~ResolverSmartDNS() {
  // The clients live on the resolver's thread; they go there to end.
  boost::asio::post(resolver_->io(), [clients = std::move(clients_)] {});
  resolver_->drain();
}

dns::SmartDNSSink ResolverSmartDNS::engineSink(NativeEngineLibrary& library,
                                               std::function<void(std::string_view, std::string_view)> fileLog) {
  dns::SmartDNSSink sink;
  sink.cachePut = [&library](const std::string& name, const std::optional<std::string>& v4,
                             const std::optional<std::string>& v6, std::int32_t ttl) {
    library.dnsCachePut(name, v4, v6, ttl);
  };
  sink.cachePutFailed = [&library](const std::string& name) { library.dnsCachePutFailed(name); };
  sink.echPut = [&library](const std::string& host, const std::optional<std::string>& ech, std::int32_t ttl) {
    library.echCachePut(host, ech, ttl);
  };
  sink.fileLog = std::move(fileLog);
  return sink;
}

bool ResolverSmartDNS::enabled() { return resolver_->isEnabled(); }
std::optional<std::string> ResolverSmartDNS::problem() { return resolver_->problem(); }
bool ResolverSmartDNS::hasNameserverPolicy() { return resolver_->hasAnyNameserverPolicy(); }
bool ResolverSmartDNS::policyMatches(const std::string& name) { return resolver_->hasNameserverPolicy(name); }
void ResolverSmartDNS::resolveRealIP(const std::string& name) { resolver_->resolveRealIP(name); }
void ResolverSmartDNS::fetchECHConfig(const std::string& name) { resolver_->fetchECHConfig(name); }
dns::SmartUpstreamOptions ResolverSmartDNS::options() const {
  std::lock_guard guard(optionsLock_);
  return options_;
}

void ResolverSmartDNS::reloadConfiguration() {
  if (markSource_) {
    std::lock_guard guard(optionsLock_);
    options_.upstream.socketMark = markSource_();
    resolver_->setUpstreamOptions(options_);
  }
  resolver_->reloadConfiguration(store_);
}

void ResolverSmartDNS::setNameserverPolicy(const std::map<std::string, std::vector<std::string>>& policy) {
  resolver_->setNameserverPolicy(dns::PolicyEntries(policy.begin(), policy.end()));
}

void ResolverSmartDNS::forwardQuery(const std::vector<std::uint8_t>& query, const std::string& upstream,
                                    std::function<void(std::optional<std::vector<std::uint8_t>>)> completion) {
  std::string lower = ascii::toLower(upstream);
  if (lower == "smartdns:") {
    resolver_->forwardQuery(query, std::move(completion));
    return;
  }
  static constexpr std::chrono::milliseconds kLimit{5000};
  boost::asio::post(resolver_->io(), [this, clients = clients_, query, upstream, lower,
                                      completion = std::move(completion)]() mutable {
    auto& io = resolver_->io();
    auto& c = *clients;
    const dns::SmartUpstreamOptions options = this->options();
    if (c.refused.count(upstream)) return completion(std::nullopt);
    auto fromFragment = [&](auto& client) {
      if (auto hash = upstream.find('#'); hash != std::string::npos)
        if (auto named = dns::DoHClient::serverNameFromFragment(upstream.substr(hash + 1)))
          client.setServerName(*named);
    };
    if (lower.starts_with("tls://") || lower.starts_with("dot://")) {
      auto& slot = c.dot[upstream];
      if (!slot) {
        if (auto server = dns::parseDoTUpstream(upstream)) slot = dns::DoTClient::make(io, *server, options.upstream);
        if (!slot) {
          c.dot.erase(upstream);
          c.refused.insert(upstream);
          return completion(std::nullopt);
        }
        fromFragment(*slot);
      }
      slot->forwardQuery(query, kLimit, std::move(completion));
      return;
    }
    if (lower.starts_with("quic://") || lower.starts_with("doq://")) {
      auto& slot = c.doq[upstream];
      if (!slot) {
        auto server = dns::parseDoQUpstream(upstream);
        if (!server) {
          c.doq.erase(upstream);
          c.refused.insert(upstream);
          return completion(std::nullopt);
        }
        slot = std::make_unique<dns::DoQClient>(io, *server, options.upstream);
        fromFragment(*slot);
      }
      slot->forwardQuery(query, kLimit, std::move(completion));
      return;
    }
    auto& slot = c.doh[upstream];
    if (!slot) slot = dns::DoHClient::make(io, upstream, options.upstream);
    if (!slot) {
      c.doh.erase(upstream);
      c.refused.insert(upstream);
      return completion(std::nullopt);
    }
    slot->query(query, [completion = std::move(completion)](std::optional<Bytes> answer) {
      if (answer && answer->empty()) answer.reset();
      completion(std::move(answer));
    });
  });
}

}  // namespace vindle::enginehost
