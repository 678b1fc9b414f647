#include "vpn/controller/services.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "storage/app_logger.h"
#include "storage/settings_store.h"
#include "rules/rule_set_resolver.h"

namespace vindle::vpn {

WorkerThreads::~WorkerThreads() {
  // A finishing thread may start the next one; wait until none is left.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& thread : threads) thread.join();
  }
}

void WorkerThreads::start(std::function<void()> work) {
  std::lock_guard lock(mutex_);
  threads_.emplace_back(std::move(work));
}

void ThreadedWebClient::fetch(net::HttpRequest request, std::shared_ptr<std::atomic<bool>> cancel,
                              std::function<void(net::HttpResult)> done) {
  net::HttpClientOptions options = options_;
  options.cancel = std::move(cancel);
  threads_.start([request = std::move(request), options = std::move(options), done = std::move(done)] {
    done(net::httpFetch(request, options));
  });
}

std::optional<std::int64_t> astrillServerID(const ProxyServer& server) {
  constexpr std::string_view prefix = "astrill:";
  if (!server.providerRef || !server.providerRef->starts_with(prefix)) return std::nullopt;
  std::string_view rest = std::string_view(*server.providerRef).substr(prefix.size());
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value, 10);
  if (rest.empty() || error != std::errc() || end != rest.data() + rest.size()) return std::nullopt;
  return value;
}

NotificationAuthorization::Status DesktopNotificationAuthorization::status() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus ? Status::authorized : Status::denied;
}

DownloadingRuleSetResolver::DownloadingRuleSetResolver(storage::AppGroupStore& store,
                                                       net::SubscriptionNetworking& session)
    : store_(store), session_(session) {}

void DownloadingRuleSetResolver::refreshRegionalRules(std::function<void(std::optional<std::string>)> done) {
  threads_.start([this, done = std::move(done)] {
    auto update = rules::RuleSetResolver(session_, store_).updateAll();
    std::optional<std::string> error;
    for (const auto& service : update.services)
      if (service.outcome == rules::ListUpdateOutcome::failed) error = service.name;  // the screens word it
    done(error);
  });
}

void DownloadingRuleSetResolver::refreshRuleSets(std::vector<std::string> urls, std::function<void()> done) {
  threads_.start([this, urls = std::move(urls), done = std::move(done)] {
    rules::RuleSetResolver(session_, store_).updateRuleSets(urls);
    done();
  });
}

void DownloadingRuleSetResolver::refreshDomainSets(std::vector<std::string> urls, std::function<void()> done) {
  threads_.start([this, urls = std::move(urls), done = std::move(done)] {
    rules::RuleSetResolver(session_, store_).updateDomainSets(urls);
    done();
  });
}

}  // namespace vindle::vpn
