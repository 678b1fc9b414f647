#pragma once

// Free-node feeds: public lists of share links. An import (only once the
// feature is on and its disclosure accepted) fetches every configured feed in
// turn, parses, de-duplicates and marks the nodes, caps their number, probes
// each through an injected connect probe and stores the nodes that answered.
// A run in which no feed could be fetched keeps the stored list, count and
// date and returns nothing, so callers keep their free nodes rather than drop
// every one because the network was down. The stored list holds no secrets
// (it is for display; the servers themselves live in the server repository).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/proxy_server.h"
#include "net/subscription_networking.h"
#include "storage/free_node_feeds.h"
#include "storage/settings_store.h"

namespace vindle::subscriptions {

inline constexpr std::string_view kFreeNodeDisclosure =
    "Free public servers are community-run, unverified, may be slow or unreliable, and could log traffic. Use only "
    "for testing; never for sensitive data.";
inline constexpr std::string_view kFreeNodeUserAgent = "VindleProxy/1.0";
inline constexpr std::string_view kFreeNodePrefix = "\U0001F310 ";
inline constexpr std::string_view kFreeNodesCacheKey = "freenodes_cached_nodes";

struct FreeNodeProgress {
  enum class Status { fetched, failed, done, fetching, deduplicating, testing };
  int feedIndex = 0;
  int feedCount = 0;
  std::string feedName;
  Status status = Status::fetching;
  std::int64_t count = 0;  // fetched, done
  std::string error;       // failed
  bool operator==(const FreeNodeProgress&) const = default;
};

struct FreeNodeError {
  static constexpr std::string_view fetchFailed = "Failed to fetch free node feed.";
  static constexpr std::string_view emptyResponse = "The free node feed returned an empty response.";
  static constexpr std::string_view notAcknowledged = "Safety disclosure not acknowledged.";
};

class FreeNodeFeedManager {
 public:
  // Measures one node: the connect time in microseconds, nothing on failure.
  using Probe = std::function<std::optional<std::int64_t>(const ProxyServer&)>;

  FreeNodeFeedManager(net::SubscriptionNetworking& session, storage::AppGroupStore& store, Probe probe,
                      std::chrono::milliseconds timeout = std::chrono::seconds(60))
      : session_(session), store_(store), probe_(std::move(probe)), timeout_(timeout) {}

  // The kept nodes in the order their probes finished (empty while the
  // feature is off or its disclosure not accepted); nullopt when feeds were
  // configured and none could be fetched.
  std::optional<std::vector<ProxyServer>> importNodes(
      const std::function<void(const FreeNodeProgress&)>& progress = {}) const;

  std::vector<storage::FreeNodeFeed> customFeeds() const;
  std::vector<ProxyServer> cachedNodes() const;
  static bool isFreeNode(const ProxyServer& server);

  // Steps of the import.
  std::variant<std::vector<ProxyServer>, std::string> fetchFeed(const std::string& url) const;
  // A feed's body (share links, one a line, or their base64 form) read into
  // nodes; the error text when it is empty or not UTF-8.
  static std::variant<std::vector<ProxyServer>, std::string> parseFeedBody(std::string_view body);
  static std::vector<ProxyServer> deduplicate(const std::vector<ProxyServer>& nodes);
  static ProxyServer markAsFreeNode(ProxyServer node);
  std::optional<ProxyServer> probeNode(const ProxyServer& node) const;
  static std::string feedLabel(const std::string& url, int position);

  static constexpr int kProbeConcurrency = 32;

 private:
  net::SubscriptionNetworking& session_;
  storage::AppGroupStore& store_;
  Probe probe_;
  std::chrono::milliseconds timeout_;
};

}  // namespace vindle::subscriptions
