#include "dns/adblock_manager.h"

#include "dns/adblock_list.h"
#include "dns/dns_text.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"
#include "support/date.h"
#include "support/files.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/url.h"

#ifndef VINDLE_SHARED_DATA_DIR
#define VINDLE_SHARED_DATA_DIR "/usr/share/vindleproxy"
#endif

namespace vindle::dns {

namespace {

AdBlockRefresh failure(AdBlockError e, std::string message = {}) {
  AdBlockRefresh out;
  out.error = e;
  out.message = std::move(message);
  return out;
}

}  // namespace

std::string_view adBlockErrorName(AdBlockError error) {
  switch (error) {
    case AdBlockError::parseError: return "parseError";
    case AdBlockError::invalidEndpoint: return "invalidEndpoint";
    case AdBlockError::invalidResponse: return "invalidResponse";
    case AdBlockError::noRulesFound: return "noRulesFound";
    case AdBlockError::transport: return "transport";
    case AdBlockError::tooLarge: return "tooLarge";
    case AdBlockError::notStored: return "notStored";
  }
  return "invalidResponse";
}

AdBlockManager::AdBlockManager(storage::AppGroupStore& store, Fetch fetch, std::optional<std::filesystem::path> seedFile)
    : store_(store), fetch_(fetch ? std::move(fetch) : httpFetch()), seedFile_(seedFile.value_or(defaultSeedFile())) {}

std::filesystem::path AdBlockManager::defaultSeedFile() {
  return std::filesystem::path(VINDLE_SHARED_DATA_DIR) / "adblock_seed.conf";
}

AdBlockManager::Fetch AdBlockManager::httpFetch(std::optional<std::filesystem::path> caFile,
                                                std::optional<std::uint32_t> socketMark) {
  net::HttpNetworkingOptions options;
  options.caFile = std::move(caFile);
  options.socketMark = socketMark;
  auto networking = std::make_shared<net::HttpSubscriptionNetworking>(std::move(options));
  return [networking](const net::FetchRequest& request) { return networking->data(request); };
}

void AdBlockManager::log(const std::string& line, bool toFile) const {
  systemLog("com.tassowe.vindleproxy.core", "AdBlockManager", SystemLogLevel::info, line);
  if (toFile) storage::FileLogger::shared().log(line, "INFO");
}

void AdBlockManager::logError(const std::string& line) const {
  systemLog("com.tassowe.vindleproxy.core", "AdBlockManager", SystemLogLevel::error, line);
  storage::FileLogger::shared().log(line, "ERROR");
}

bool AdBlockManager::disabled() const { return store_.hasAdblockEnabledValue() && !store_.adblockEnabled(); }

std::optional<std::vector<std::string>> AdBlockManager::storedCompiled() const {
  auto value = store_.load(kCompiledKey);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::vector<std::string> AdBlockManager::seedDomains() const {
  std::error_code ec;
  auto text = readFileNoFollow(seedFile_, ec);
  if (!text || text->size() > kAdBlockListMaxBytes) return {};
  auto parsed = parseAdBlockList(*text);
  if (parsed.overCap) return {};
  return std::move(parsed.names);
}

AdBlockRefresh AdBlockManager::refreshRules(const std::string& url) {
  auto parsed = parseURL(url);
  if (!parsed || ascii::toLower(parsed->scheme) != "https") return failure(AdBlockError::invalidEndpoint);
  net::FetchRequest request{.url = url,
                            .headers = {{"User-Agent", "VindleProxy/1.0"}, {"Accept-Encoding", "gzip, deflate"}},
                            .timeout = std::chrono::seconds(15),
                            .maxBodyBytes = kAdBlockListMaxBytes};
  if (auto etag = store_.adblockETag()) request.headers.emplace_back("If-None-Match", *etag);
  if (auto modified = store_.adblockLastModified()) request.headers.emplace_back("If-Modified-Since", *modified);
  // Without user information or query: a list address may carry a token.
  std::string shown = parsed->scheme + "://" + parsed->percentEncodedHost +
                      (parsed->port ? ":" + std::to_string(*parsed->port) : std::string()) + parsed->percentEncodedPath;
  log("Fetching ad-block rules from " + shown, false);
  net::FetchResult result = fetch_(request);
  if (result.error) {
    if (result.error->code == net::FetchErrorCode::tooLarge) return failure(AdBlockError::tooLarge, result.error->stored());
    return failure(AdBlockError::transport, result.error->stored());
  }
  const net::FetchResponse& response = *result.response;
  if (response.status == 304) {
    log("Ad-block rules unchanged (304)", false);
    auto cached = cachedRuleSet();
    if (!cached) return failure(AdBlockError::invalidResponse);
    AdBlockRefresh out;
    out.ruleSet = std::move(cached);
    out.unchanged = true;
    return out;
  }
  if (response.status < 200 || response.status > 299) return failure(AdBlockError::invalidResponse);
  if (response.body.empty() || !isValidUTF8(response.body)) return failure(AdBlockError::invalidResponse);
  if (response.body.size() > kAdBlockListMaxBytes) return failure(AdBlockError::tooLarge);
  auto etag = response.header("ETag");
  auto lastModified = response.header("Last-Modified");
  AdBlockListNames names = parseAdBlockList(response.body);
  if (names.overCap) return failure(AdBlockError::tooLarge);
  if (names.names.empty()) return failure(AdBlockError::noRulesFound);
  AdBlockRuleSet set = AdBlockRuleSet::make(names.names, store_.adblockAllowlist(), url, etag);
  // The names and their stamps go together: a list whose stamps the
  // settings refuse is taken back, so the stored state stays the earlier one.
  const std::optional<Json> earlier = store_.load(kCompiledKey);
  if (!store_.save(Json(names.names), kCompiledKey)) {
    logError("Ad-block rules downloaded but not stored: the list could not be written");
    return failure(AdBlockError::notStored, "the list could not be stored");
  }
  const storage::AppGroupStore::AdblockUpdateStamps stamps{
      etag, lastModified, Date::now(), static_cast<std::int64_t>(set.domainCount())};
  if (!store_.setAdblockUpdateStamps(stamps)) {
    const bool restored = earlier ? store_.save(*earlier, kCompiledKey) : store_.removeValue(kCompiledKey);
    logError(std::string("Ad-block rules downloaded but not stored: the settings refused the rule count, time and "
                         "validators; ") +
             (restored ? "the earlier list stays in force" : "the earlier list could not be put back"));
    return failure(AdBlockError::notStored, "the list's stamps could not be stored");
  }
  log("Ad-block rules updated: " + std::to_string(set.domainCount()) + " domains from " +
          (parsed->percentEncodedHost.empty() ? std::string("unknown") : parsed->percentEncodedHost),
      true);
  AdBlockRefresh out;
  out.ruleSet = std::move(set);
  return out;
}

std::optional<std::size_t> AdBlockManager::refreshOrSeed(const std::string& url) {
  AdBlockRefresh refresh = refreshRules(url);
  if (refresh.ruleSet) return refresh.ruleSet->domainCount();
  seedIfNeeded();
  std::size_t count = compiledDomains().size();
  if (count == 0) return std::nullopt;
  log("Ad-block rules could not be downloaded; " + std::to_string(count) + " compiled domains stay in force", false);
  return count;
}

std::optional<AdBlockRuleSet> AdBlockManager::cachedRuleSet() const {
  if (disabled()) return std::nullopt;
  auto compiled = storedCompiled();
  if (compiled && !compiled->empty())
    return AdBlockRuleSet::make(*compiled, store_.adblockAllowlist(), store_.adblockEndpoint(), store_.adblockETag());
  return seedRuleSet();
}

std::optional<AdBlockRuleSet> AdBlockManager::seedRuleSet() const {
  auto names = seedDomains();
  if (names.empty()) return std::nullopt;
  return AdBlockRuleSet::make(names, store_.adblockAllowlist(), "seed", std::nullopt);
}

std::vector<std::string> AdBlockManager::compiledDomains() const {
  if (disabled()) return {};
  return storedCompiled().value_or(std::vector<std::string>{});
}

std::vector<std::string> AdBlockManager::blockedDomains() const {
  if (disabled()) return {};
  auto compiled = storedCompiled();
  if (compiled && !compiled->empty()) return *compiled;
  return seedDomains();
}

bool AdBlockManager::seedIfNeeded() const {
  if (disabled()) return true;
  auto compiled = storedCompiled();
  if (compiled && !compiled->empty()) return true;
  auto names = seedDomains();
  if (names.empty() || store_.save(Json(names), kCompiledKey)) return true;
  logError("Ad-block: the seed list could not be stored; no list is compiled");
  return false;
}

std::optional<std::string> AdBlockManager::writeDomainSetFile() const {
  if (disabled()) return std::nullopt;
  auto names = blockedDomains();
  if (names.empty()) return std::nullopt;
  auto dir = store_.storeDirectory();
  if (!dir) return std::nullopt;
  std::filesystem::path file = *dir / kDomainSetFile;
  std::string content;
  for (const auto& n : names) content += n + "\n";
  std::error_code ec;
  if (auto existing = readFileNoFollow(file, ec); existing && *existing == content) return file.string();
  std::filesystem::create_directories(*dir, ec);
  if (!ec) ec = writeFileAtomically(file, content, AtomicWriteOptions{.mode = 0600, .sync = true});
  if (ec) {
    systemLog("com.tassowe.vindleproxy.core", "AdBlockManager", SystemLogLevel::error,
              "AdBlock: failed to write domain-set file: " + ec.message());
    return std::nullopt;
  }
  return file.string();
}

}  // namespace vindle::dns
