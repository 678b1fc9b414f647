#include "subscriptions/free_node_feeds.h"

#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "links/base64_url.h"
#include "storage/app_logger.h"
#include "subscriptions/subscription_manager.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::subscriptions {

namespace {

using storage::AppLogger;

std::optional<std::string> hostOf(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || !parsed->hasAuthority || parsed->host().empty()) return std::nullopt;
  return parsed->host();
}

}  // namespace

bool FreeNodeFeedManager::isFreeNode(const ProxyServer& server) {
  return server.subscriptionURL == ProxyServer::kFreeFeedOrigin;
}

std::string FreeNodeFeedManager::feedLabel(const std::string& url, int position) {
  for (const auto& feed : storage::builtInFreeNodeFeeds())
    if (feed.url == url) return feed.name;
  if (auto host = hostOf(url)) return *host;
  return "Feed " + std::to_string(position + 1);
}

std::vector<storage::FreeNodeFeed> FreeNodeFeedManager::customFeeds() const {
  std::vector<storage::FreeNodeFeed> out;
  auto urls = store_.freeNodesFeeds();
  for (std::size_t i = 0; i < urls.size(); ++i) {
    storage::FreeNodeFeed feed{"custom-" + std::to_string(i), "Custom Feed", urls[i], std::nullopt, 0};
    for (const auto& known : storage::builtInFreeNodeFeeds())
      if (known.url == urls[i]) {
        feed.id = known.id;
        feed.name = known.name;
      }
    feed.lastUpdated = store_.freeNodesLastUpdated();
    feed.nodeCount = store_.freeNodesCount();
    out.push_back(std::move(feed));
  }
  return out;
}

std::vector<ProxyServer> FreeNodeFeedManager::cachedNodes() const {
  if (!store_.freeNodesEnabled()) return {};
  auto json = store_.load(kFreeNodesCacheKey);
  if (!json || !json->is_array()) return {};
  std::vector<ProxyServer> out;
  for (const auto& item : *json) {
    try {
      out.push_back(ProxyServer::decode(item, "", DateStrategy::iso8601));
    } catch (const std::exception&) {
      // A damaged entry is skipped; the others still count.
    }
  }
  return out;
}

std::variant<std::vector<ProxyServer>, std::string> FreeNodeFeedManager::fetchFeed(const std::string& url) const {
  net::FetchRequest request;
  request.url = url;
  request.headers = {{"User-Agent", std::string(kFreeNodeUserAgent)}};
  request.timeout = timeout_;
  auto fetched = session_.data(request);
  if (fetched.error) return fetched.error->stored();
  if (fetched.response->status < 200 || fetched.response->status > 299) return std::string(FreeNodeError::fetchFailed);
  return parseFeedBody(fetched.response->body);
}

std::variant<std::vector<ProxyServer>, std::string> FreeNodeFeedManager::parseFeedBody(std::string_view body) {
  if (!isValidUTF8(body)) return std::string(FreeNodeError::emptyResponse);
  std::string_view text = ascii::trim(body);
  if (text.empty()) return std::string(FreeNodeError::emptyResponse);
  std::string decoded;
  if (text.find("://") == std::string_view::npos)
    if (auto bytes = decodeBase64URLData(text); bytes && isValidUTF8(*bytes)) {
      decoded = std::move(*bytes);
      text = decoded;
    }
  return SubscriptionManager::parseShareLinkLines(text);
}

std::vector<ProxyServer> FreeNodeFeedManager::deduplicate(const std::vector<ProxyServer>& nodes) {
  std::set<std::string> seen;
  std::vector<ProxyServer> out;
  for (const auto& node : nodes) {
    std::string key = std::string(rawValue(node.type)) + "|" + node.host + ":" + std::to_string(node.port) + "|" +
                      node.transport.value_or("tcp");
    if (seen.insert(key).second) out.push_back(node);
  }
  return out;
}

ProxyServer FreeNodeFeedManager::markAsFreeNode(ProxyServer node) {
  if (!node.remark) {
    node.remark = std::string(kFreeNodePrefix) + std::string(rawValue(node.type)) + " " + node.host;
  } else if (!node.remark->starts_with(kFreeNodePrefix)) {
    node.remark = std::string(kFreeNodePrefix) + *node.remark;
  }
  node.subscriptionURL = std::string(ProxyServer::kFreeFeedOrigin);
  return node;
}

std::optional<ProxyServer> FreeNodeFeedManager::probeNode(const ProxyServer& node) const {
  if (!probe_) return std::nullopt;
  auto micros = probe_(node);
  if (!micros || *micros <= 0) return std::nullopt;
  ProxyServer out = node;
  out.latency = *micros / 1000;
  return out;
}

std::optional<std::vector<ProxyServer>> FreeNodeFeedManager::importNodes(
    const std::function<void(const FreeNodeProgress&)>& progress) const {
  if (!store_.defaults() || !store_.freeNodesEnabled() || !store_.freeNodesAcknowledged())
    return std::vector<ProxyServer>{};
  auto report = [&](FreeNodeProgress p) {
    if (progress) progress(p);
  };
  const auto feeds = store_.freeNodesFeeds();
  const int n = static_cast<int>(feeds.size());
  std::vector<ProxyServer> collected;
  int fetchedFeeds = 0;
  for (int i = 0; i < n; ++i) {
    const std::string& url = feeds[static_cast<std::size_t>(i)];
    std::string label = feedLabel(url, i);
    report({i, n, label, FreeNodeProgress::Status::fetching});
    if (!parseURL(url)) continue;
    auto result = fetchFeed(url);
    if (auto nodes = std::get_if<std::vector<ProxyServer>>(&result)) {
      ++fetchedFeeds;
      AppLogger::info("Free nodes: fetched " + std::to_string(nodes->size()) + " from " + hostOf(url).value_or("feed"),
                      AppLogger::storage);
      report({i, n, label, FreeNodeProgress::Status::fetched, static_cast<std::int64_t>(nodes->size())});
      collected.insert(collected.end(), nodes->begin(), nodes->end());
    } else {
      const std::string& error = std::get<std::string>(result);
      AppLogger::error("Free nodes: failed to fetch " + net::redactedURL(url) + ": " + error, AppLogger::storage);
      report({i, n, label, FreeNodeProgress::Status::failed, 0, error});
    }
  }
  if (n > 0 && fetchedFeeds == 0) {
    // Nothing could be fetched: what the last good run kept stays.
    report({n - 1, n, "", FreeNodeProgress::Status::done, store_.freeNodesCount()});
    return std::nullopt;
  }
  report({n - 1, n, "", FreeNodeProgress::Status::deduplicating});
  std::vector<ProxyServer> nodes = deduplicate(collected);
  for (auto& node : nodes) node = markAsFreeNode(std::move(node));
  std::int64_t cap = store_.freeNodesMaxCount();
  if (cap < 1) cap = 200;
  if (static_cast<std::int64_t>(nodes.size()) > cap) nodes.resize(static_cast<std::size_t>(cap));

  report({n - 1, n, "", FreeNodeProgress::Status::testing});
  std::vector<ProxyServer> kept;
  std::mutex keptLock;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < nodes.size();) {
      if (auto answered = probeNode(nodes[i])) {
        std::lock_guard guard(keptLock);
        kept.push_back(std::move(*answered));
      }
    }
  };
  {
    std::vector<std::jthread> workers;
    std::size_t count = std::min<std::size_t>(nodes.size(), kProbeConcurrency);
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back(worker);
  }
  Json list = Json::array();
  for (ProxyServer node : kept) {
    node.password.reset();
    (void)node.takeSecrets();
    list.push_back(node.toJSON());
  }
  // The count and the time follow the cache: a cache not stored leaves
  // them as the last good run wrote them.
  if (!store_.save(list, kFreeNodesCacheKey) || !store_.setFreeNodesCount(static_cast<std::int64_t>(kept.size())) ||
      !store_.setFreeNodesLastUpdated(Date::now())) {
    AppLogger::error("Free nodes: the " + std::to_string(kept.size()) +
                         " kept servers could not be stored in the free-node cache; its count and time stay",
                     AppLogger::storage);
  }
  AppLogger::info("Free nodes: imported " + std::to_string(kept.size()) + " unique servers (capped at " +
                      std::to_string(cap) + ")",
                  AppLogger::storage);
  report({n - 1, n, "", FreeNodeProgress::Status::done, static_cast<std::int64_t>(kept.size())});
  return kept;
}

}  // namespace vindle::subscriptions
