#include "subscriptions/profile_import.h"

#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/server_repository.h"
#include "support/files.h"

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

// The download's own stages, without its "done": the import is done only
// once the document is resolved.
ProgressHandler downloadProgress(const ProgressHandler& progress) {
  if (!progress) return {};
  return [progress](const ImportStage& stage) {
    if (stage.kind != ImportStage::Kind::done) progress(stage);
  };
}

}  // namespace

bool ProfileActivity::isImporting() const {
  std::lock_guard lock(mutex_);
  return imports_ > 0;
}

std::optional<ImportStage> ProfileActivity::importStage() const {
  std::lock_guard lock(mutex_);
  return stage_;
}

std::set<Uuid> ProfileActivity::updating() const {
  std::lock_guard lock(mutex_);
  std::set<Uuid> ids;
  for (const auto& [id, count] : updating_) ids.insert(id);
  return ids;
}

void ProfileActivity::setObserver(std::function<void()> observer) {
  observer_.set(std::move(observer));
}

template <class Change>
void ProfileActivity::change(ProfileActivity* activity, Change apply) {
  if (!activity) return;
  {
    std::lock_guard lock(activity->mutex_);
    apply(*activity);
  }
  activity->observer_();
}

ProfileActivity::Import::Import(ProfileActivity* activity) : activity_(activity) {
  change(activity_, [](ProfileActivity& a) {
    ++a.imports_;
    a.stage_ = ImportStage{ImportStage::Kind::downloading};
  });
}

ProfileActivity::Import::~Import() {
  change(activity_, [](ProfileActivity& a) {
    if (--a.imports_ == 0) a.stage_.reset();
  });
}

void ProfileActivity::Import::stage(const ImportStage& stage) {
  change(activity_, [&](ProfileActivity& a) { a.stage_ = stage; });
}

ProfileActivity::Refresh::Refresh(ProfileActivity* activity, const Uuid& id) : activity_(activity), id_(id) {
  change(activity_, [this](ProfileActivity& a) { ++a.updating_[id_]; });
}

ProfileActivity::Refresh::~Refresh() {
  change(activity_, [this](ProfileActivity& a) {
    if (auto it = a.updating_.find(id_); it != a.updating_.end() && --it->second <= 0) a.updating_.erase(it);
  });
}

StandardImporter::StandardImporter()
    : store(storage::AppGroupStore::shared(), storage::ProfileRepository::shared(),
            storage::ServerRepository::shared(), storage::ConfigRepository::shared()),
      session(standardNetworking()),
      importer(store, storage::ProfileRepository::shared(), session, standardEnvironment(session),
               standardGeoSiteBaseURL(), standardSubscriptionTimeout()) {}

profiles::ProviderResolver ProfileImporter::resolver(const ProgressHandler& progress) const {
  return [this, progress](const ClashConfig& config, const std::vector<RoutingRule>& rules) {
    profiles::ProviderOutcome outcome;
    const int proxyCount = static_cast<int>(config.proxyProviders.size());
    const int total = proxyCount + static_cast<int>(config.ruleProviders.size());
    // Reported before each provider is loaded: the count already loaded.
    auto report = [&](int completed, int of) {
      if (progress) progress({ImportStage::Kind::resolvingProviders, profiles::SourceFormat::unknown, completed, of});
    };
    int completed = 0;
    ProxyProviderService proxies(providers_);
    for (const auto& [name, provider] : config.proxyProviders) {  // in name order
      report(completed, total);
      auto loaded = proxies.load(provider, config);
      if (loaded.status.lastError)
        AppLogger::error("providers: proxy provider \"" + name + "\": " + *loaded.status.lastError, AppLogger::storage);
      outcome.providerServers[name] = std::move(loaded.servers);
      if (!loaded.policies.empty()) outcome.providerPolicies[name] = std::move(loaded.policies);
      outcome.statuses.push_back(loaded.status.toJSON());
      outcome.diagnostics.insert(outcome.diagnostics.end(), loaded.diagnostics.begin(), loaded.diagnostics.end());
      ++completed;
    }
    outcome.proxyStatuses = outcome.statuses.size();
    RuleProviderService ruleService(providers_);
    std::map<std::string, std::pair<ClashRuleProvider::Behavior, std::vector<std::string>>> ruleEntries;
    for (const auto& [name, provider] : config.ruleProviders) {
      report(completed, total);
      auto loaded = ruleService.load(provider);
      if (loaded.status.lastError)
        AppLogger::error("providers: rule provider \"" + name + "\": " + *loaded.status.lastError, AppLogger::storage);
      // A provider that gave nothing because it failed leaves its RULE-SET
      // rules as they are, for the report to name.
      if (!loaded.entries.empty() || !loaded.status.lastError)
        ruleEntries[name] = {provider.behavior, std::move(loaded.entries)};
      outcome.statuses.push_back(loaded.status.toJSON());
      outcome.diagnostics.insert(outcome.diagnostics.end(), loaded.diagnostics.begin(), loaded.diagnostics.end());
      ++completed;
    }
    if (progress) progress({ImportStage::Kind::converting});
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
    auto categories = GeoSiteService::categories(expanded);
    if (categories.empty()) {
      outcome.rules = std::move(expanded);
      return outcome;
    }
    report(total, total + static_cast<int>(categories.size()));
    GeoSiteService geoSite(providers_, geoSiteBaseURL_);
    auto sites = geoSite.resolve(expanded);
    for (const auto& status : sites.statuses) outcome.statuses.push_back(status.toJSON());
    outcome.diagnostics.insert(outcome.diagnostics.end(), sites.diagnostics.begin(), sites.diagnostics.end());
    outcome.rules = GeoSiteService::expand(expanded, sites.entries);
    return outcome;
  };
}

ProfileImporter::Outcome ProfileImporter::resolve(SubscriptionPayload& payload, const ProgressHandler& progress,
                                                  profiles::ResolveResult& resolved) {
  Outcome outcome;
  if (progress) {
    progress({ImportStage::Kind::detecting, payload.format});
    progress({ImportStage::Kind::parsing});
  }
  if (payload.isClash()) {
    resolved = profiles::resolveDocument(payload.document, resolver(progress));
  } else {
    if (progress) progress({ImportStage::Kind::converting});
    if (auto* links = std::get_if<profiles::ShareLinkList>(&payload.content)) {
      resolved = profiles::resolveLinks(std::move(*links), payload.format, std::move(payload.diagnostics));
    } else {
      resolved = profiles::resolveServers(payload.takeServers(), payload.format, payload.document,
                                          std::move(payload.diagnostics));
    }
  }
  if (!resolved.outcome) {
    outcome.error = resolved.error;
    outcome.findings = resolved.diagnostics;
  } else if (progress) progress({ImportStage::Kind::done});
  return outcome;
}

ProfileImporter::Outcome ProfileImporter::store(SubscriptionPayload payload, const std::string& name,
                                                const std::optional<std::string>& url,
                                                const std::optional<std::string>& userAgent,
                                                const ProgressHandler& progress) {
  if (progress) progress({ImportStage::Kind::parsing});
  std::string preview = profiles::previewText(payload.document);
  profiles::ResolveResult resolved;
  Outcome outcome = resolve(payload, progress, resolved);
  outcome.preview = std::move(preview);
  if (!resolved.outcome) return outcome;
  try {
    // A known URL refreshes its profile: one refresh of a profile at a time.
    std::optional<FileLock> lock;
    if (auto known = profiles::ProfileConfigLinkage::profile(url, profiles_.profiles())) lock = refreshLock(known->id);
    outcome.imported = store_.importResolved(std::move(*resolved.outcome), name, url, payload.userInfo, userAgent);
  } catch (const std::exception& e) {
    outcome.error = profiles::ImportError::of(e);
  }
  return outcome;
}

FileLock ProfileImporter::refreshLock(const Uuid& id) const {
  return FileLock::acquire(lockPathFor(profiles_.profileFileURL(id)));
}

namespace {

// The caller's progress, and the activity's stage of this import.
ProgressHandler tracked(ProfileActivity::Import& import, const ProgressHandler& progress) {
  return [&import, progress](const ImportStage& stage) {
    import.stage(stage);
    if (progress) progress(stage);
  };
}

}  // namespace

ProfileImporter::Outcome ProfileImporter::importURL(const std::string& url, const std::string& name,
                                                    const std::string& userAgent, const ProgressHandler& given) {
  ProfileActivity::Import import(activity_);
  ProgressHandler progress = tracked(import, given);
  // A known URL refreshes its profile: it counts as being refreshed.
  std::optional<ProfileActivity::Refresh> refresh;
  if (auto known = profiles::ProfileConfigLinkage::profile(url, profiles_.profiles())) refresh.emplace(activity_, known->id);
  SubscriptionManager manager(session_, subscriptionTimeout_);
  AppLogger::info("import: fetching " + net::redactedURL(url), AppLogger::storage);
  PayloadResult fetched = manager.fetchPayload(url, userAgent, downloadProgress(progress), true);
  if (fetched.error) {
    Outcome outcome;
    outcome.error = fetched.error->importError();
    outcome.unreadDocument = std::move(fetched.unreadBody);
    AppLogger::error("import: " + net::redactedURL(url) + " failed: " + outcome.error->logLine(), AppLogger::storage);
    return outcome;
  }
  return store(std::move(*fetched.payload), name, url, userAgent, progress);
}

ProfileImporter::Outcome ProfileImporter::importDocument(std::string_view text, const std::string& name,
                                                         const ProgressHandler& given) {
  ProfileActivity::Import import(activity_);
  ProgressHandler progress = tracked(import, given);
  PayloadResult parsed = SubscriptionManager::parsePayload(text, std::nullopt);
  if (parsed.error) {
    Outcome outcome;
    outcome.error = parsed.error->importError();
    if (parsed.error->kind == SubscriptionError::Kind::unrecognizedFormat) outcome.unreadDocument = std::string(text);
    return outcome;
  }
  return store(std::move(*parsed.payload), name, std::nullopt, std::nullopt, progress);
}

ProfileImporter::Outcome ProfileImporter::update(const Uuid& id, const ProgressHandler& progress) {
  Outcome outcome;
  auto record = profiles_.profile(id);
  if (!record) {
    outcome.error = profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}};
    return outcome;
  }
  if (!record->sourceURL || !net::originOf(*record->sourceURL)) {
    outcome.error = profiles::ImportError{profiles::ImportError::Kind::unrecognizedFormat, {}};
    return outcome;
  }
  ProfileActivity::Refresh refresh(activity_, id);
  // A second refresh of this profile waits for the first to end.
  FileLock lock = refreshLock(id);
  SubscriptionManager manager(session_, subscriptionTimeout_);
  AppLogger::info("update: fetching " + net::redactedURL(*record->sourceURL), AppLogger::storage);
  PayloadResult fetched = manager.fetchPayload(*record->sourceURL, record->userAgent, downloadProgress(progress), true);
  if (fetched.error) {
    outcome.error = fetched.error->importError();
  } else {
    profiles::ResolveResult resolved;
    outcome = resolve(*fetched.payload, progress, resolved);
    if (resolved.outcome) {
      try {
        // The profile read again: the refresh applies to this very record.
        if (auto current = profiles_.profile(id)) record = std::move(current);
        outcome.imported = store_.applyDocument(std::move(*resolved.outcome), *record, fetched.payload->userInfo, true);
      } catch (const std::exception& e) {
        outcome.error = profiles::ImportError::of(e);
      }
    }
  }
  if (!outcome.imported) {
    // Only the error is recorded, on the record as it is stored now: its
    // document, counts, format and time stay those of the stored document.
    const std::string why = outcome.error ? outcome.error->logLine() : "nothing imported";
    AppLogger::error("update: " + net::redactedURL(*record->sourceURL) + " failed: " + why, AppLogger::storage);
    if (auto again = profiles_.profile(id)) {
      again->lastError = outcome.error ? outcome.error->stored() : std::string();
      if (!profiles_.saveProfile(*again))
        AppLogger::error("update: the failure could not be recorded on " + record->name, AppLogger::storage);
    }
  }
  return outcome;
}

ProfileImporter::Outcome ProfileImporter::saveEdited(const Uuid& id, std::string_view text) {
  Outcome outcome;
  auto record = profiles_.profile(id);
  if (!record) {
    outcome.error = profiles::ImportError{profiles::ImportError::Kind::invalidResponse, {}};
    return outcome;
  }
  ProfileActivity::Refresh refresh(activity_, id);
  FileLock lock = refreshLock(id);
  PayloadResult parsed = SubscriptionManager::parsePayload(text, std::nullopt);
  if (parsed.error) {
    outcome.error = parsed.error->importError();
    return outcome;
  }
  profiles::ResolveResult resolved;
  outcome = resolve(*parsed.payload, {}, resolved);
  if (!resolved.outcome) return outcome;
  try {
    if (auto current = profiles_.profile(id)) record = std::move(current);
    outcome.imported = store_.applyDocument(std::move(*resolved.outcome), *record, std::nullopt, false);
  } catch (const std::exception& e) {
    outcome.error = profiles::ImportError::of(e);
  }
  return outcome;
}

std::vector<std::pair<Uuid, ProfileImporter::Outcome>> ProfileImporter::updateAll() {
  std::vector<std::pair<Uuid, Outcome>> results;
  for (const auto& record : profiles_.profiles())
    if (record.sourceURL) results.emplace_back(record.id, update(record.id));
  return results;
}

std::vector<std::pair<Uuid, ProfileImporter::Outcome>> ProfileImporter::refreshDueProfiles(const Clock& clock) {
  std::vector<std::pair<Uuid, Outcome>> results;
  for (const auto& record : profiles_.profiles())
    if (record.needsAutoUpdate(clock)) results.emplace_back(record.id, update(record.id));
  return results;
}

}  // namespace vindle::subscriptions
