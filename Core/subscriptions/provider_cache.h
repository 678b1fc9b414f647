#pragma once

// What the proxy and rule provider services share: the status of one load,
// the texts of its failures, the on-disk cache of downloaded payloads with its
// freshness rule, and the download step.
//
// Cache files sit in the settings store's folder, one per kind and provider
// name ("providers_proxy-HK.json"), beside a sidecar ("….json.url") holding
// the URL the payload came from. A payload whose sidecar names another URL is
// no cache at all, so two profiles with a provider of the same name (or names
// that map to the same file) never read each other's servers. Both files are
// 0600.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clash/config_diagnostic.h"
#include "clash/subscription_user_info.h"
#include "model/json_coding.h"
#include "net/subscription_networking.h"
#include "support/clock.h"
#include "support/date.h"

namespace vindle::subscriptions {

inline constexpr std::chrono::seconds kProviderTimeout{30};

struct ProviderStatus {
  enum class Kind { proxy, rule };
  std::string name;
  Kind kind = Kind::proxy;
  std::optional<std::string> url;
  std::string subtitle;
  std::int64_t count = 0;
  std::optional<Date> updatedAt;
  std::optional<std::string> lastError;
  std::optional<std::int64_t> intervalSeconds;

  std::string id() const;  // "proxy:HK"
  // Fresh for intervalSeconds (> 0) after updatedAt; without a positive
  // interval a cached payload never goes stale; without a date it is stale.
  bool isStale(const Clock& clock) const;

  Json toJSON(DateStrategy dates = DateStrategy::iso8601) const;
  static ProviderStatus decode(const Json& object, std::string_view path, DateStrategy dates);
  bool operator==(const ProviderStatus&) const = default;
};
std::string_view rawValue(ProviderStatus::Kind kind);

// What goes into lastError: a finding's kind with its data, stored
// (ConfigDiagnostic::stored); a transport's own failure goes in as its text.
// The desktop program and the command line word both.
struct ProviderFetchError {
  static std::string noURL(std::string_view name);
  static std::string http(int status);
  static std::string tooLarge(std::int64_t limit);
  static std::string empty(std::string_view name);
  static std::string notDecodable(std::string_view name);
  static std::string binaryFormat(std::string_view format);
};

class ProviderCache {
 public:
  // No directory: no cache (nothing written, nothing read, no date).
  explicit ProviderCache(std::optional<std::filesystem::path> directory) : directory_(std::move(directory)) {}

  std::optional<std::filesystem::path> fileURL(ProviderStatus::Kind kind, std::string_view name) const;
  // Best effort: a failed write leaves no cache date, so the next load downloads.
  void save(std::string_view data, ProviderStatus::Kind kind, std::string_view name, const std::string& url) const;
  std::optional<std::string> load(ProviderStatus::Kind kind, std::string_view name, const std::string& url) const;
  std::optional<Date> lastUpdated(ProviderStatus::Kind kind, std::string_view name, const std::string& url) const;
  // The date of whatever file is kept under this name (inline and local
  // providers show it); nullopt without one.
  std::optional<Date> anyLastUpdated(ProviderStatus::Kind kind, std::string_view name) const;
  const std::optional<std::filesystem::path>& directory() const { return directory_; }

 private:
  bool sidecarMatches(const std::filesystem::path& file, const std::string& url) const;
  std::optional<std::filesystem::path> directory_;
};

// One download of a provider: GET, 30 s, the headers given, the body cap
// (`sizeLimit` when at least 1 and under the document cap, else the document
// cap), redirects as the download interface allows them.
struct ProviderDownload {
  std::optional<std::string> body;
  std::string error;  // the lastError text, with no body
  std::optional<std::string> userInfoHeader;
};
ProviderDownload downloadProvider(net::SubscriptionNetworking& session, const std::string& url,
                                  std::vector<std::pair<std::string, std::string>> headers,
                                  std::optional<std::int64_t> sizeLimit,
                                  std::chrono::milliseconds timeout = kProviderTimeout);

// True for an absolute http(s) URL with a host.
bool isFetchableURL(const std::string& url);

// A provider's local `path`: a relative name under `<store>/providers`; no
// absolute path, "..", or symbolic link that leaves that folder.
std::optional<std::filesystem::path> localProviderPath(const std::optional<std::filesystem::path>& storeDirectory,
                                                       const std::string& path);

// What a load hands the profile pipeline besides its items.
struct ProviderEnvironment {
  net::SubscriptionNetworking* session = nullptr;
  ProviderCache cache{std::nullopt};
  std::optional<std::filesystem::path> storeDirectory;
  const Clock* clock = &systemClock();
  std::chrono::milliseconds timeout = kProviderTimeout;  // per provider download
};

}  // namespace vindle::subscriptions
