#include "subscriptions/profile_import.h"

#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/server_repository.h"

namespace vindle::subscriptions {

namespace {

using storage::AppLogger;

net::HttpNetworkingOptions standardNetworking() {
  net::HttpNetworkingOptions options;
  if (auto directory = storage::AppGroupStore::shared().storeDirectory()) options.cacheDirectory = *directory / "http-cache";
  return options;
}

ProviderEnvironment standardEnvironment(net::SubscriptionNetworking& session) {
  auto& shared = storage::AppGroupStore::shared();
  ProviderEnvironment env;
  env.session = &session;
  env.storeDirectory = shared.storeDirectory();
  env.cache = ProviderCache(env.storeDirectory);
  if (std::int64_t seconds = shared.remoteFetchTimeoutSeconds(); seconds > 0 && seconds < 30)
    env.timeout = std::chrono::seconds(seconds);
  return env;
}

std::chrono::milliseconds standardSubscriptionTimeout() {
  std::int64_t seconds = storage::AppGroupStore::shared().remoteFetchTimeoutSeconds();
  if (seconds > 0 && seconds < 60) return std::chrono::seconds(seconds);
  return kSubscriptionTimeout;
}

std::string standardGeoSiteBaseURL() {
  std::string base = storage::AppGroupStore::shared().geoSiteBaseURL();
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base.empty() ? std::string(kDefaultGeoSiteBaseURL) : base;
}

}  // namespace

StandardImporter::StandardImporter()
    : store(storage::AppGroupStore::shared(), storage::ProfileRepository::shared(),
            storage::ServerRepository::shared(), storage::ConfigRepository::shared()),
      session(standardNetworking()),
      importer(store, storage::ProfileRepository::shared(), session, standardEnvironment(session),
               standardGeoSiteBaseURL(), standardSubscriptionTimeout()) {}

profiles::ProviderResolver ProfileImporter::resolver(const ProgressHandler& progress) const {
  return [this, progress](const ClashConfig& config, const std::vector<RoutingRule>& rules) {
    profiles::ProviderOutcome outcome;
    int total = static_cast<int>(config.proxyProviders.size() + config.ruleProviders.size());
    int completed = 0;
    auto report = [&] {
      if (progress) progress({ImportStage::Kind::resolvingProviders, profiles::SourceFormat::unknown, completed, total});
    };
    report();
    ProxyProviderService proxies(providers_);
    for (const auto& [name, provider] : config.proxyProviders) {
      auto loaded = proxies.load(provider, config);
      if (loaded.status.lastError)
        AppLogger::error("providers: proxy provider \"" + name + "\": " + *loaded.status.lastError, AppLogger::storage);
      outcome.providerServers[name] = std::move(loaded.servers);
      outcome.statuses.push_back(loaded.status.toJSON());
      outcome.diagnostics.insert(outcome.diagnostics.end(), loaded.diagnostics.begin(), loaded.diagnostics.end());
      ++completed;
      report();
    }
    RuleProviderService ruleService(providers_);
    std::map<std::string, std::pair<ClashRuleProvider::Behavior, std::vector<std::string>>> ruleEntries;
    for (const auto& [name, provider] : config.ruleProviders) {
      auto loaded = ruleService.load(provider);
      if (loaded.status.lastError)
        AppLogger::error("providers: rule provider \"" + name + "\": " + *loaded.status.lastError, AppLogger::storage);
      ruleEntries[name] = {provider.behavior, std::move(loaded.entries)};
      outcome.statuses.push_back(loaded.status.toJSON());
      outcome.diagnostics.insert(outcome.diagnostics.end(), loaded.diagnostics.begin(), loaded.diagnostics.end());
      ++completed;
      report();
    }
    std::vector<RoutingRule> expanded;
    expanded.reserve(rules.size());
    for (const auto& rule : rules) {
      auto it = rule.type == RuleType::ruleSet && rule.value ? ruleEntries.find(*rule.value) : ruleEntries.end();
      if (it == ruleEntries.end()) {
        expanded.push_back(rule);
        continue;
      }
      auto more = RuleProviderService::rules(it->second.second, it->second.first, rule.policy, rule.noResolve);
      expanded.insert(expanded.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    GeoSiteService geoSite(providers_, geoSiteBaseURL_);
    auto sites = geoSite.resolve(expanded);
    for (const auto& status : sites.statuses) outcome.statuses.push_back(status.toJSON());
    outcome.diagnostics.insert(outcome.diagnostics.end(), sites.diagnostics.begin(), sites.diagnostics.end());
    outcome.rules = sites.statuses.empty() ? std::move(expanded) : GeoSiteService::expand(expanded, sites.entries);
    return outcome;
  };
}

ProfileImporter::Outcome ProfileImporter::store(SubscriptionPayload payload, const std::string& name,
                                                const std::optional<std::string>& url,
                                                const std::optional<std::string>& userAgent,
                                                const ProgressHandler& progress) {
  Outcome outcome;
  if (progress) progress({ImportStage::Kind::converting});
  profiles::ResolveResult resolved = payload.isClash()
                                         ? profiles::resolveDocument(payload.document, resolver(progress))
                                         : profiles::resolveServers(payload.takeServers(), payload.format, payload.document);
  if (!resolved.outcome) {
    outcome.error = resolved.error;
    return outcome;
  }
  try {
    outcome.imported = store_.importResolved(std::move(*resolved.outcome), name, url, payload.userInfo, userAgent);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

ProfileImporter::Outcome ProfileImporter::importURL(const std::string& url, const std::string& name,
                                                    const std::string& userAgent, const ProgressHandler& progress) {
  SubscriptionManager manager(session_, subscriptionTimeout_);
  AppLogger::info("import: fetching " + net::redactedURL(url), AppLogger::storage);
  PayloadResult fetched = manager.fetchPayload(url, userAgent, progress, true);
  if (fetched.error) {
    Outcome outcome;
    outcome.error = fetched.error->errorDescription();
    AppLogger::error("import: " + net::redactedURL(url) + " failed: " + outcome.error, AppLogger::storage);
    return outcome;
  }
  return store(std::move(*fetched.payload), name, url, userAgent, progress);
}

ProfileImporter::Outcome ProfileImporter::importDocument(std::string_view text, const std::string& name,
                                                         const ProgressHandler& progress) {
  PayloadResult parsed = SubscriptionManager::parsePayload(text, std::nullopt, progress);
  if (parsed.error) return {std::nullopt, parsed.error->errorDescription()};
  return store(std::move(*parsed.payload), name, std::nullopt, std::nullopt, progress);
}

ProfileImporter::Outcome ProfileImporter::update(const Uuid& id, const ProgressHandler& progress) {
  Outcome outcome;
  auto record = profiles_.profile(id);
  if (!record) {
    outcome.error = "no profile with this id";
    return outcome;
  }
  if (!record->sourceURL) {
    outcome.error = "the profile was not imported from a URL";
    return outcome;
  }
  std::string agent = record->userAgent.empty() ? std::string(kDefaultUserAgent) : record->userAgent;
  outcome = importURL(*record->sourceURL, record->name, agent, progress);
  if (!outcome.imported) {
    // Only the error is recorded: the stored document, servers and rules stay.
    if (auto again = profiles_.profile(id)) {
      again->lastError = outcome.error;
      profiles_.saveProfile(*again);
    }
  }
  return outcome;
}

}  // namespace vindle::subscriptions
