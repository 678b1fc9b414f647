#include "providers/directory_store.h"

#include "providers/provider_support.h"
#include "storage/app_logger.h"
#include "support/text.h"
#include "support/url.h"

namespace vindle::providers {

bool ProviderDirectoryStore::isSupported(ProviderKind kind) {
  return kind == ProviderKind::panel || kind == ProviderKind::wireguardVendor || kind == ProviderKind::manual;
}

std::optional<std::string> ProviderDirectoryStore::cachedEnvelope() const {
  if (!suite_) return std::nullopt;
  auto value = suite_->object(std::string(kCacheKey));
  if (!value) return std::nullopt;
  if (auto* data = value->get<storage::PlistData>()) return data->bytes;
  return std::nullopt;
}

bool ProviderDirectoryStore::storeEnvelope(const std::string& bytes) const {
  return suite_ && suite_->set(std::string(kCacheKey), storage::PlistData{bytes});
}

ProviderDirectory ProviderDirectoryStore::currentDirectory() const {
  const auto& builtIn = ProviderDirectory::builtIn();
  auto cached = cachedEnvelope();
  if (!cached) return builtIn;
  auto verified = verifyDirectoryEnvelope(*cached, trustedKeys_);
  if (!verified || verified->version < builtIn.version) return builtIn;
  return std::move(*verified);
}

std::vector<Provider> ProviderDirectoryStore::providers() const {
  const auto& builtIn = ProviderDirectory::builtIn();
  std::vector<Provider> shown;
  for (auto& p : currentDirectory().mergedProviders(builtIn.providers)) {
    if (isSupported(p.kind)) shown.push_back(std::move(p));
  }
  if (!shown.empty()) return shown;
  for (const auto& p : builtIn.providers) {
    if (isSupported(p.kind)) shown.push_back(p);
  }
  return shown;
}

std::optional<Provider> ProviderDirectoryStore::provider(std::string_view id) const {
  for (auto& p : providers()) {
    if (p.id == id) return std::move(p);
  }
  return std::nullopt;
}

ProviderDirectoryService::ProviderDirectoryService(ProviderDirectoryStore& store, net::SubscriptionNetworking& network,
                                                   std::optional<std::string> directoryURL, const Clock& clock)
    : store_(store), network_(network), clock_(clock) {
  if (directoryURL) {
    // The URL may carry a query (a published path with a version tag), but
    // never another scheme than https.
    auto url = parseURL(*directoryURL);
    if (url && url->hasAuthority && !url->percentEncodedHost.empty()) {
      std::string scheme = ascii::toLower(url->scheme);
      if (scheme == "https") directoryURL_ = std::move(directoryURL);
    }
  }
}

ProviderDirectoryService::Refresh ProviderDirectoryService::refreshDirectory(
    std::chrono::duration<double> minimumInterval) {
  if (!configured()) return Refresh::kept;
  {
    std::lock_guard lock(lock_);
    auto now = clock_.monotonic();
    if (lastRefresh_ && std::chrono::duration<double>(now - *lastRefresh_) < minimumInterval) return Refresh::kept;
    lastRefresh_ = now;
  }
  net::FetchRequest request;
  request.url = *directoryURL_;
  request.timeout = kRequestTimeout;
  request.maxBodyBytes = kDirectoryCap;
  request.redirects = net::RedirectPolicy::follow;
  auto result = network_.data(request);
  if (!result.response || result.response->status != 200) return Refresh::kept;
  auto downloaded = verifyDirectoryEnvelope(result.response->body, store_.trustedKeys());
  if (!downloaded) return Refresh::kept;
  if (downloaded->version < store_.currentDirectory().version) return Refresh::kept;
  if (!store_.storeEnvelope(result.response->body)) {
    storage::coreLogger("ProviderDirectory")
        .error("The downloaded provider directory (version " + std::to_string(downloaded->version) +
               ") could not be stored in the settings suite");
    return Refresh::notWritten;
  }
  return Refresh::stored;
}

}  // namespace vindle::providers
