#include "vpn/services.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <set>

#include "storage/app_logger.h"
#include "storage/settings_store.h"
#include "support/fnv1a.h"

namespace vindle::vpn {

ThreadedWebClient::~ThreadedWebClient() {
  // A finishing request may start the next one; wait until none is left.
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

void ThreadedWebClient::fetch(net::HttpRequest request, std::shared_ptr<std::atomic<bool>> cancel,
                              std::function<void(net::HttpResult)> done) {
  net::HttpClientOptions options = options_;
  options.cancel = std::move(cancel);
  std::lock_guard lock(mutex_);
  threads_.emplace_back([request = std::move(request), options = std::move(options), done = std::move(done)] {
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

std::string DownloadingRuleSetResolver::cacheKey(std::string_view prefix, std::string_view url) {
  return std::string(prefix) + fnv1a64Hex(url);
}

void DownloadingRuleSetResolver::refreshRegionalRules(std::function<void(std::optional<std::string>)> done) {
  done(std::nullopt);
}

void DownloadingRuleSetResolver::refreshRuleSets(std::vector<std::string> urls, std::function<void()> done) {
  refresh("ruleset_", "RULE-SET", std::move(urls), std::move(done));
}

void DownloadingRuleSetResolver::refreshDomainSets(std::vector<std::string> urls, std::function<void()> done) {
  refresh("domainset_", "DOMAIN-SET", std::move(urls), std::move(done));
}

// One URL after another; each list is stored as its rule lines (comments and
// blank lines dropped).
void DownloadingRuleSetResolver::refresh(std::string prefix, std::string label, std::vector<std::string> urls,
                                         std::function<void()> done) {
  std::vector<std::string> distinct;
  std::set<std::string> seen;
  for (auto& url : urls) {
    if (seen.insert(url).second) distinct.push_back(std::move(url));
  }
  struct Walk : std::enable_shared_from_this<Walk> {
    DownloadingRuleSetResolver* self;
    std::string prefix, label;
    std::vector<std::string> urls;
    size_t next = 0;
    std::function<void()> done;
    void step() {
      if (next >= urls.size()) {
        done();
        return;
      }
      std::string url = urls[next++];
      net::HttpRequest request;
      request.url = url;
      request.headers = {{"User-Agent", "VindleProxy/1.0"}};
      request.timeout = std::chrono::seconds(30);
      auto walk = shared_from_this();
      self->web_.fetch(request, nullptr, [walk, url](net::HttpResult result) {
        constexpr storage::Logger logger = storage::coreLogger("RuleSetResolver");
        if (result.error || result.response->status != 200) {
          std::string reason = result.error ? result.error->message
                                            : "HTTP " + std::to_string(result.response->status);
          logger.error(walk->label + " fetch failed " + url + ": " + reason);
        } else {
          Json lines = Json::array();
          std::string_view body = result.response->body;
          while (!body.empty()) {
            size_t end = body.find('\n');
            std::string_view line = body.substr(0, end);
            body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
              line.remove_suffix(1);
            }
            while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
            if (line.empty() || line.starts_with("#") || line.starts_with("//") || line.starts_with(";")) continue;
            lines.push_back(std::string(line));
          }
          walk->self->store_.save(lines, cacheKey(walk->prefix, url));
          logger.info(walk->label + " " + url + " → " + std::to_string(lines.size()) + " rules cached");
        }
        walk->step();
      });
    }
  };
  auto walk = std::make_shared<Walk>();
  walk->self = this;
  walk->prefix = std::move(prefix);
  walk->label = std::move(label);
  walk->urls = std::move(distinct);
  walk->done = std::move(done);
  walk->step();
}

}  // namespace vindle::vpn
