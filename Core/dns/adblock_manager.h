#pragma once

// Keeps the ad and tracker block list: downloads it from an HTTPS endpoint
// with a conditional request through the document download path (https
// redirects followed, never down to http; gzip undone; the cap counts
// decoded bytes), stores the extracted names and the validators
// in the settings store, rebuilds rule sets from what is stored (or from the
// seed list shipped with the program) and writes the domain-set file the
// engine maps. Holds no state of its own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dns/domain_trie.h"
#include "net/subscription_networking.h"

namespace vindle::storage {
class AppGroupStore;
}

namespace vindle::dns {

// notStored: the list came, but the settings could not keep it or its stamps.
enum class AdBlockError { parseError, invalidEndpoint, invalidResponse, noRulesFound, transport, tooLarge, notStored };
// The code's stable name ("invalidEndpoint", ...).
std::string_view adBlockErrorName(AdBlockError error);

struct AdBlockRefresh {
  std::optional<AdBlockRuleSet> ruleSet;
  std::optional<AdBlockError> error;
  std::string message;     // `transport`: the download's failure in its stored form (net::FetchError)
  bool unchanged = false;  // the server answered 304
};

class AdBlockManager {
 public:
  using Fetch = std::function<net::FetchResult(const net::FetchRequest&)>;
  static constexpr const char* kCompiledKey = "adblock_compiled_domains";
  static constexpr const char* kDomainSetFile = "adblock_domains.txt";

  // `fetch` defaults to httpFetch(); every request asks for at most
  // kAdBlockListMaxBytes (64 MiB) of decoded body. `seedFile` defaults to the
  // program's shared data ("adblock_seed.conf").
  explicit AdBlockManager(storage::AppGroupStore& store, Fetch fetch = {},
                          std::optional<std::filesystem::path> seedFile = std::nullopt);
  static Fetch httpFetch(std::optional<std::filesystem::path> caFile = std::nullopt,
                         std::optional<std::uint32_t> socketMark = std::nullopt);
  static std::filesystem::path defaultSeedFile();

  // A list is stored with its stamps (rule count, time, ETag, Last-Modified)
  // or not at all: when the settings refuse the stamps the earlier list is
  // put back and the refresh fails (notStored).
  AdBlockRefresh refreshRules(const std::string& url);
  // Switching the blocker on: downloads the list and, when that fails for
  // any reason, keeps what is already compiled or else stores the seed
  // list. The number of domains then in force; nothing when there are none
  // (no download, nothing compiled, no seed list, or ad blocking off).
  std::optional<std::size_t> refreshOrSeed(const std::string& url);
  std::optional<AdBlockRuleSet> cachedRuleSet() const;
  std::optional<AdBlockRuleSet> seedRuleSet() const;
  std::vector<std::string> compiledDomains() const;
  std::vector<std::string> blockedDomains() const;
  // Stores the seed list when nothing is compiled; false (and an error in
  // the log) when it could not be stored.
  bool seedIfNeeded() const;
  // The domain-set file's path; nothing when disabled, empty or on failure.
  std::optional<std::string> writeDomainSetFile() const;

 private:
  bool disabled() const;
  std::optional<std::vector<std::string>> storedCompiled() const;
  std::vector<std::string> seedDomains() const;
  void log(const std::string& line, bool toFile) const;
  void logError(const std::string& line) const;

  storage::AppGroupStore& store_;
  Fetch fetch_;
  std::filesystem::path seedFile_;
};

}  // namespace vindle::dns
