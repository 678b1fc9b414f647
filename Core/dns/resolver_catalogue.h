#pragma once

// The public resolver catalogue: the DNSCrypt project's "public-resolvers.md"
// (version 3) downloaded on request into the store's "DNSResolvers" folder,
// parsed into entries whose address is their first usable DNS stamp, and kept
// in memory until the stored file changes. Downloads take the document
// download path: https redirects followed (never down to http), gzip undone,
// at most kCatalogueMaxBytes (4 MiB) of decoded body. Without a usable download it falls
// back to the program's copy of the list, then to one built-in entry.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/subscription_networking.h"
#include "storage/dns_resolver_endpoint.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::dns {

using storage::DNSResolverEndpoint;

inline constexpr std::size_t kCatalogueMaxBytes = 4u << 20;
inline constexpr std::size_t kCatalogueMinEntries = 50;

std::string resolverDisplayName(const std::string& providerName);
bool resolverHasServer(const DNSResolverEndpoint& endpoint);

// Why a refresh kept the existing list: a kind with its data. The desktop
// program and the command line word it.
struct CatalogueRefreshError {
  enum class Kind {
    transport,       // detail: the download's failure in its stored form (net::FetchError)
    downloadFailed,  // not a 200 answer with a body under the cap
    incomplete,      // fewer than kCatalogueMinEntries entries read
  };
  Kind kind = Kind::transport;
  std::string detail;

  bool operator==(const CatalogueRefreshError&) const = default;
};

struct CatalogueRefresh {
  std::optional<std::vector<DNSResolverEndpoint>> endpoints;
  std::optional<CatalogueRefreshError> error;  // set exactly when endpoints is not
};

struct DNSResolverCatalog {
  using Fetch = std::function<net::FetchResult(const net::FetchRequest&)>;
  // The standard download path, trusting `caFile` instead of the system's
  // roots when given.
  static Fetch httpFetch(std::optional<std::filesystem::path> caFile = std::nullopt);

  static std::vector<DNSResolverEndpoint> parse(std::string_view text);
  static std::vector<DNSResolverEndpoint> endpoints(storage::AppGroupStore& store,
                                                    const std::filesystem::path& resourceFile = defaultResourceFile());
  // Downloads `url`; stores it only when it parses to 50 entries or more.
  static CatalogueRefresh refresh(storage::AppGroupStore& store, const std::string& url, const Fetch& fetch);
  static std::optional<std::filesystem::path> storedFileURL(storage::AppGroupStore& store);
  static std::filesystem::path defaultResourceFile();
  static const DNSResolverEndpoint& builtIn();
};

}  // namespace vindle::dns
