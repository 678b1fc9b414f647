#include "rewrites/rewrite_subscriptions.h"

#include <algorithm>
#include <set>

#include "net/subscription_networking.h"
#include "rewrites/remote_script_store.h"
#include "rewrites/script_powers.h"
#include "storage/config_repository.h"
#include "storage/settings_store.h"
#include "support/json.h"
#include "support/system_log.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::rewrites {
namespace {

void logLine(SystemLogLevel level, const std::string& text) {
  systemLog("com.tassowe.vindleproxy", "rewrite-subscription", level, text);
}

bool validUTF8(const std::string& text) {
  try {
    (void)Json(text).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::vector<std::string> textList(const Json& j, const char* key) {
  std::vector<std::string> out;
  const Json* list = arrayMember(j, key);
  if (!list) return out;
  for (const auto& v : *list) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

std::string scriptKey(const Filter& filter, const std::string& source) {
  return filter.pattern + '\x01' + source;
}

}  // namespace

storage::ConfigEntry targetConfigEntry(storage::ConfigRepository& configs) {
  auto entries = configs.entries();
  for (const auto& id : {configs.activeConfigID(), configs.defaultConfigID()}) {
    if (!id) continue;
    for (const auto& e : entries) {
      if (e.id == *id) return e;
    }
  }
  if (!entries.empty()) return entries.front();
  return configs.ensureDefaultEntry();
}

// ---- Records -------------------------------------------------------------------

Json RewriteSubscriptionRecord::toJSON() const {
  Json j = {{"id", id},
            {"name", name},
            {"url", url},
            {"rewritePatterns", rewritePatterns},
            {"scriptKeys", scriptKeys},
            {"hostnames", hostnames},
            {"addedAt", formatISO8601(addedAt)},
            {"sha256", sha256},
            {"scripts", scripts},
            {"status", status}};
  if (catalogID) j["catalogID"] = *catalogID;
  if (pendingSHA256) j["pendingSHA256"] = *pendingSHA256;
  if (!powers.empty()) j["powers"] = powers;
  return j;
}

std::optional<RewriteSubscriptionRecord> RewriteSubscriptionRecord::fromJSON(const Json& j) {
  if (!j.is_object()) return std::nullopt;
  auto text = [&](const char* key) { return stringMember(j, key); };
  RewriteSubscriptionRecord r;
  auto id = text("id");
  auto url = text("url");
  if (!id || !url) return std::nullopt;
  r.id = *id;
  r.url = *url;
  r.name = text("name").value_or("");
  r.catalogID = text("catalogID");
  r.rewritePatterns = textList(j, "rewritePatterns");
  r.scriptKeys = textList(j, "scriptKeys");
  r.hostnames = textList(j, "hostnames");
  if (auto added = text("addedAt")) r.addedAt = parseISO8601(*added).value_or(Date());
  r.sha256 = text("sha256").value_or("");
  if (auto it = j.find("scripts"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) {
      if (v.is_string()) r.scripts[k] = v.get<std::string>();
    }
  }
  if (auto it = j.find("powers"); it != j.end() && it->is_object()) {
    for (const auto& [k, v] : it->items()) r.powers[k] = textList(*it, k.c_str());
  }
  r.status = text("status").value_or("approved");
  r.pendingSHA256 = text("pendingSHA256");
  return r;
}

RewriteSubscriptions::RewriteSubscriptions(storage::AppGroupStore& store, storage::ConfigRepository& configs,
                                           net::SubscriptionNetworking& network,
                                           std::filesystem::path storeDirectory)
    : store_(store), configs_(configs), network_(network), storeDirectory_(std::move(storeDirectory)) {}

std::vector<RewriteSubscriptionRecord> RewriteSubscriptions::records() const { return recordsIn(store_); }

std::vector<RewriteSubscriptionRecord> RewriteSubscriptions::recordsIn(const storage::AppGroupStore& store) {
  std::vector<RewriteSubscriptionRecord> out;
  auto stored = store.load(kRecordsKey);
  if (!stored || !stored->is_array()) return out;
  for (const auto& j : *stored) {
    if (auto r = RewriteSubscriptionRecord::fromJSON(j)) out.push_back(std::move(*r));
  }
  return out;
}

void RewriteSubscriptions::saveRecords(const std::vector<RewriteSubscriptionRecord>& list) const {
  store_.save(jsonArrayOf(list), kRecordsKey);
}

std::variant<RewritePreview, SubscribeError> RewriteSubscriptions::prepare(const std::string& url) {
  if (!ascii::startsWithIgnoringCase(url, "https://") || url.size() <= 8) return SubscribeError{SubscribeError::Kind::badURL, {}};
  Download list = downloadHTTPS(network_, url);
  if (!list.body) return SubscribeError{SubscribeError::Kind::fetchFailed, list.error};
  if (!validUTF8(*list.body)) return SubscribeError{SubscribeError::Kind::notText, {}};

  RewritePreview preview;
  preview.url = url;
  preview.size = list.body->size();
  preview.sha256 = sha256Hex(*list.body);
  preview.parsed = model::parseRewriteList(*list.body);
  for (const auto& filter : preview.parsed.scripts) {
    // A list from elsewhere never names a file of this machine to run.
    if (!isRemoteScript(filter.scriptPath)) {
      preview.failedScripts.push_back({filter.scriptPath, ListScriptFailure::Reason::localPath, {}});
      continue;
    }
    auto known = preview.bodies.find(filter.scriptPath);
    if (known == preview.bodies.end()) {
      Download script = downloadHTTPS(network_, filter.scriptPath);
      if (!script.body) {
        preview.failedScripts.push_back({filter.scriptPath, ListScriptFailure::Reason::notDownloaded, script.error});
        continue;
      }
      preview.scripts.push_back(
          {filter.scriptPath, script.body->size(), sha256Hex(*script.body), requestedPowers(*script.body)});
      known = preview.bodies.emplace(filter.scriptPath, std::move(*script.body)).first;
    }
    preview.filters.push_back(filter);
  }
  if (preview.parsed.urlRewrites.empty() && preview.filters.empty()) {
    logLine(SystemLogLevel::error, "rewrite subscription produced nothing url=" + net::redactedURL(url));
    return SubscribeError{SubscribeError::Kind::nothingUsable, {}};
  }
  auto entry = targetConfigEntry(configs_);
  const auto& existing = entry.configuration.httpsDecryption.hostnames;
  for (const auto& host : preview.parsed.hostnames) {
    if (std::find(existing.begin(), existing.end(), host) == existing.end()) preview.hostsAdded.push_back(host);
  }
  return preview;
}

RewriteReport RewriteSubscriptions::install(const RewritePreview& preview, std::string name,
                                            std::optional<std::string> catalogID) {
  name = std::string(ascii::trim(name));
  if (name.empty()) name = defaultName(preview.url);
  RewriteSubscriptionRecord record;
  record.id = Uuid::random().string();
  record.name = name;
  record.url = preview.url;
  record.catalogID = std::move(catalogID);
  record.addedAt = Date::now();
  record.sha256 = preview.sha256;
  record.hostnames = preview.parsed.hostnames;

  // The approved scripts become the local copies.
  int written = 0;
  std::vector<Filter> filters;
  std::size_t failed = preview.failedScripts.size();
  for (const auto& filter : preview.filters) {
    Filter local = filter;
    if (isRemoteScript(filter.scriptPath)) {
      auto body = preview.bodies.find(filter.scriptPath);
      auto path = body == preview.bodies.end() ? std::nullopt
                                               : writeRemoteScript(storeDirectory_, filter.scriptPath, body->second);
      if (!path) {
        ++failed;
        continue;
      }
      if (!record.scripts.count(filter.scriptPath)) ++written;
      record.scripts[filter.scriptPath] = sha256Hex(body->second);
      // The consent named the powers this text asks for: those are granted.
      if (auto powers = requestedPowers(body->second); !powers.empty())
        record.powers[filter.scriptPath] = std::move(powers);
      local.scriptPath = path->string();
    }
    record.scriptKeys.push_back(scriptKey(local, filter.scriptPath));
    filters.push_back(std::move(local));
  }

  storage::ConfigEntry entry = targetConfigEntry(configs_);
  auto& config = entry.configuration;
  for (const auto& rewrite : preview.parsed.urlRewrites) {
    record.rewritePatterns.push_back(rewrite.pattern);
    if (std::find(config.urlRewrites.begin(), config.urlRewrites.end(), rewrite) == config.urlRewrites.end())
      config.urlRewrites.push_back(rewrite);
  }
  for (const auto& filter : filters) {
    auto same = std::find_if(config.filters.begin(), config.filters.end(), [&](const Filter& f) {
      return f.pattern == filter.pattern && f.scriptPath == filter.scriptPath;
    });
    if (same == config.filters.end()) config.filters.push_back(filter);
  }
  auto& hosts = config.httpsDecryption.hostnames;
  for (const auto& host : preview.parsed.hostnames) {
    if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
  }
  if (!hosts.empty()) config.httpsDecryption.enabled = true;
  const bool entryWritten = configs_.saveEntry(entry);

  if (entryWritten) {
    auto list = records();
    list.erase(std::remove_if(list.begin(), list.end(), [&](const auto& r) { return r.url == record.url; }),
               list.end());
    list.push_back(record);
    saveRecords(list);
  }

  RewriteReport report;
  report.written = entryWritten;
  report.name = name;
  report.rewrites = static_cast<int>(preview.parsed.urlRewrites.size());
  report.scripts = static_cast<int>(filters.size());
  report.hostnames = static_cast<int>(preview.parsed.hostnames.size());
  report.scriptsDownloaded = written;
  report.scriptsFailed = static_cast<int>(failed);
  report.skippedHeaderRegex = preview.parsed.skippedHeaderRegex;
  report.skippedUnsupported = preview.parsed.skippedUnsupported;
  if (!entryWritten) {
    logLine(SystemLogLevel::error, "rewrite subscription not installed name=" + name + ": entry not written");
    return report;
  }
  logLine(SystemLogLevel::info, "rewrite subscription installed name=" + name +
                                    " rewrites=" + std::to_string(report.rewrites) +
                                    " scripts=" + std::to_string(report.scripts));
  return report;
}

std::vector<RewriteSubscriptions::UpdateOutcome> RewriteSubscriptions::update(bool consent) {
  std::vector<UpdateOutcome> out;
  for (const auto& record : records()) {
    UpdateOutcome outcome;
    outcome.name = record.name;
    auto prepared = prepare(record.url);
    if (auto* error = std::get_if<SubscribeError>(&prepared)) {
      logLine(SystemLogLevel::error, "refresh failed for " + record.name + "; left untouched");
      outcome.kind = UpdateOutcome::Kind::failed;
      outcome.error = *error;
      out.push_back(std::move(outcome));
      continue;
    }
    auto& preview = std::get<RewritePreview>(prepared);
    std::map<std::string, std::string> digests;
    for (const auto& s : preview.scripts) digests[s.url] = s.sha256;
    const bool same = preview.sha256 == record.sha256 && digests == record.scripts;
    if (same) {
      if (record.status != "approved") {
        auto list = records();
        for (auto& r : list) {
          if (r.id == record.id) {
            r.status = "approved";
            r.pendingSHA256.reset();
          }
        }
        saveRecords(list);
      }
      out.push_back(std::move(outcome));
      continue;
    }
    if (consent) {
      if (!install(preview, record.name, record.catalogID).written) {
        outcome.kind = UpdateOutcome::Kind::failed;
        outcome.error = SubscribeError{SubscribeError::Kind::notWritten, {}};
        out.push_back(std::move(outcome));
        continue;
      }
      outcome.kind = UpdateOutcome::Kind::updated;
    } else {
      auto list = records();
      for (auto& r : list) {
        if (r.id == record.id) {
          r.status = std::string(kAwaitingConsent);
          r.pendingSHA256 = preview.sha256;
        }
      }
      saveRecords(list);
      outcome.kind = UpdateOutcome::Kind::awaitingConsent;
    }
    outcome.preview = std::move(preview);
    out.push_back(std::move(outcome));
  }
  return out;
}

RewriteSubscriptions::Removal RewriteSubscriptions::remove(const std::string& id) {
  auto list = records();
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == id; });
  if (it == list.end()) return Removal::notFound;
  RewriteSubscriptionRecord gone = *it;
  list.erase(it);
  std::set<std::string> patterns, keys, hosts;
  for (const auto& r : list) {
    patterns.insert(r.rewritePatterns.begin(), r.rewritePatterns.end());
    for (const auto& k : r.scriptKeys) keys.insert(k.substr(0, k.find('\x01') + 1));
    hosts.insert(r.hostnames.begin(), r.hostnames.end());
  }
  storage::ConfigEntry entry = targetConfigEntry(configs_);
  auto& config = entry.configuration;
  std::set<std::string> gonePatterns(gone.rewritePatterns.begin(), gone.rewritePatterns.end());
  std::erase_if(config.urlRewrites, [&](const URLRewrite& r) {
    return gonePatterns.count(r.pattern) && !patterns.count(r.pattern);
  });
  std::set<std::string> goneKeys;
  for (const auto& k : gone.scriptKeys) goneKeys.insert(k.substr(0, k.find('\x01') + 1));
  std::erase_if(config.filters, [&](const Filter& f) {
    std::string key = f.pattern + '\x01';
    return goneKeys.count(key) && !keys.count(key);
  });
  std::set<std::string> goneHosts(gone.hostnames.begin(), gone.hostnames.end());
  std::erase_if(config.httpsDecryption.hostnames,
                [&](const std::string& h) { return goneHosts.count(h) && !hosts.count(h); });
  if (!configs_.saveEntry(entry)) {
    logLine(SystemLogLevel::error, "rewrite subscription not removed name=" + gone.name + ": entry not written");
    return Removal::notWritten;
  }
  saveRecords(list);
  logLine(SystemLogLevel::info, "rewrite subscription removed name=" + gone.name);
  return Removal::removed;
}

std::string RewriteSubscriptions::defaultName(const std::string& url) {
  std::size_t scheme = url.find("://");
  if (scheme == std::string::npos) return "Rewrite source";
  std::string rest = url.substr(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::size_t slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
  if (auto colon = host.rfind(':'); colon != std::string::npos && host.find(']') == std::string::npos)
    host = host.substr(0, colon);
  std::string path = slash == std::string::npos ? "" : rest.substr(slash);
  std::string last;
  std::size_t end = path.size();
  while (end > 0) {
    std::size_t start = path.rfind('/', end - 1);
    std::string piece = path.substr(start + 1, end - start - 1);
    if (!piece.empty()) {
      last = piece;
      break;
    }
    end = start;
  }
  if (auto dot = last.rfind('.'); dot != std::string::npos && dot > 0) last = last.substr(0, dot);
  std::replace(last.begin(), last.end(), '_', ' ');
  std::replace(last.begin(), last.end(), '-', ' ');
  if (!last.empty()) return last;
  return host.empty() ? "Rewrite source" : host;
}

}  // namespace vindle::rewrites
