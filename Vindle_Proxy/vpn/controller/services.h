#pragma once

// The narrow services the controller uses beside the helper: web requests
// for the health check and the connectivity test, the rule-list refresh, the
// provider account re-authentication, notifications and interface defaults.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "model/proxy_server.h"
#include "net/http_client.h"
#include "support/date.h"

namespace vindle::storage {
class AppGroupStore;
}
namespace vindle::net {
class SubscriptionNetworking;
}

namespace vindle::vpn {

// Runs web requests off the caller's thread; `done` runs on a thread of the
// client's choosing.
class WebClient {
 public:
  virtual ~WebClient() = default;
  virtual void fetch(net::HttpRequest request, std::shared_ptr<std::atomic<bool>> cancel,
                     std::function<void(net::HttpResult)> done) = 0;
};

// Threads started for work handed off; the destructor waits for all of them,
// also for those a finishing one starts.
class WorkerThreads {
 public:
  WorkerThreads() = default;
  WorkerThreads(const WorkerThreads&) = delete;
  WorkerThreads& operator=(const WorkerThreads&) = delete;
  ~WorkerThreads();
  void start(std::function<void()> work);

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

// One thread per request over net::httpFetch; the destructor waits for them.
class ThreadedWebClient final : public WebClient {
 public:
  explicit ThreadedWebClient(net::HttpClientOptions options = {}) : options_(std::move(options)) {}
  void fetch(net::HttpRequest request, std::shared_ptr<std::atomic<bool>> cancel,
             std::function<void(net::HttpResult)> done) override;

 private:
  net::HttpClientOptions options_;
  WorkerThreads threads_;  // last: joined before the options go
};

// The cached RULE-SET and DOMAIN-SET lists and the regional lists. Each call
// completes once, on any thread.
class RuleSetResolver {
 public:
  virtual ~RuleSetResolver() = default;
  virtual void refreshRegionalRules(std::function<void(std::optional<std::string> error)> done) = 0;
  virtual void refreshRuleSets(std::vector<std::string> urls, std::function<void()> done) = 0;
  virtual void refreshDomainSets(std::vector<std::string> urls, std::function<void()> done) = 0;
};

// The program's downloads of the lists (see rules/rule_set_resolver.h),
// one call after another on a worker thread of this object; `done` runs
// there. The destructor waits for the call under way.
class DownloadingRuleSetResolver final : public RuleSetResolver {
 public:
  DownloadingRuleSetResolver(storage::AppGroupStore& store, net::SubscriptionNetworking& session);
  void refreshRegionalRules(std::function<void(std::optional<std::string>)> done) override;
  void refreshRuleSets(std::vector<std::string> urls, std::function<void()> done) override;
  void refreshDomainSets(std::vector<std::string> urls, std::function<void()> done) override;

 private:
  storage::AppGroupStore& store_;
  net::SubscriptionNetworking& session_;
  WorkerThreads threads_;
};

// Re-authentication of servers provisioned by a provider account ("astrill:N").
class ProviderSession {
 public:
  virtual ~ProviderSession() = default;
  // The refreshed server, or the error's description.
  using Result = std::variant<ProxyServer, std::string>;
  virtual void reauthenticate(const ProxyServer& server, bool force, Date now, std::function<void(Result)> done) = 0;
};

// The account number after "astrill:", parsed in base 10.
std::optional<std::int64_t> astrillServerID(const ProxyServer& server);

// Whether the user was asked about desktop notifications. Desktop
// notifications need no permission here, so the answer is known at once.
class NotificationAuthorization {
 public:
  enum class Status { notDetermined, denied, authorized };
  virtual ~NotificationAuthorization() = default;
  virtual Status status() = 0;
  virtual void request(std::function<void(bool)> done) = 0;
};

// Authorized when a session bus exists (notifications go through it), denied otherwise.
class DesktopNotificationAuthorization final : public NotificationAuthorization {
 public:
  Status status() override;
  void request(std::function<void(bool)> done) override { done(status() == Status::authorized); }
};

// Interface state of the application that the helper never reads.
class InterfaceDefaults {
 public:
  virtual ~InterfaceDefaults() = default;
  virtual std::optional<bool> boolValue(std::string_view key) const = 0;
  virtual void setBool(std::string_view key, bool value) = 0;
};

class MemoryInterfaceDefaults final : public InterfaceDefaults {
 public:
  std::optional<bool> boolValue(std::string_view key) const override {
    auto it = values_.find(std::string(key));
    return it == values_.end() ? std::nullopt : std::optional<bool>(it->second);
  }
  void setBool(std::string_view key, bool value) override { values_[std::string(key)] = value; }

 private:
  std::map<std::string, bool> values_;
};

}  // namespace vindle::vpn
