#include "profiles/profile_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "links/base64_url.h"
#include "links/group_resolver.h"
#include "links/uri_parser.h"
#include "links/url_redaction.h"
#include "net/http_client.h"
#include "profiles/chain_findings.h"
#include "profiles/config_format_bridge.h"
#include "profiles/foreign_profiles.h"
#include "storage/app_logger.h"
#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/shared_directory.h"
#include "support/json.h"
#include "support/named_value.h"
#include "support/text.h"
#include "support/url.h"
#include "support/files.h"

namespace vindle::profiles {

namespace {

using storage::AppLogger;
namespace fs = std::filesystem;

ConfigDiagnostic warning(ConfigDiagnostic::Kind kind, std::string path, std::string name, std::string value) {
  return {.severity = ConfigDiagnostic::Severity::warning,
          .kind = kind,
          .name = std::move(name),
          .value = std::move(value),
          .path = std::move(path)};
}

std::string emitted(yaml::WriteResult written, std::string_view fallback) {
  return written.text ? std::move(*written.text) : std::string(fallback);
}

// Share links, one per line; lines that do not parse are findings.
std::vector<ProxyServer> linkServers(std::string_view text, std::vector<ConfigDiagnostic>& diagnostics) {
  std::vector<ProxyServer> servers;
  size_t start = 0, index = 0;
  while (start <= text.size()) {
    size_t lf = text.find('\n', start);
    std::string_view line = text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    auto trimmed = ClashCompat::trim(line);
    while (!trimmed.empty() && trimmed.back() == '\r') trimmed = ClashCompat::trim(trimmed.substr(0, trimmed.size() - 1));
    if (!trimmed.empty()) {
      try {
        servers.push_back(URIParser::parse(trimmed));
      } catch (const std::exception& e) {
        diagnostics.push_back(refusedLineFinding(e, "lines[" + std::to_string(index) + "]"));
      }
    }
    ++index;
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return servers;
}

// Rules the engine cannot follow get one finding each: SUB-RULE rules (left
// out: their sub-rule lists have no engine form) and, after the providers were
// loaded, RULE-SET rules whose provider gave nothing.
void reportLostRules(const ClashConfig& config, const std::vector<RoutingRule>& kept, bool providersLoaded,
                     std::vector<ConfigDiagnostic>& diagnostics) {
  std::unordered_set<std::string> unexpanded;
  if (providersLoaded)
    for (const auto& r : kept)
      if (r.type == RuleType::ruleSet && r.value) unexpanded.insert(*r.value);
  for (size_t i = 0; i < config.rules.size(); ++i) {
    const ClashRule& rule = config.rules[i];
    std::string path = "rules[" + std::to_string(i) + "]";
    if (rule.type == RuleType::subRule) {
      diagnostics.push_back(warning(ConfigDiagnostic::Kind::subRuleLeftOut, path, {}, rule.line()));
    } else if (rule.type == RuleType::ruleSet && rule.value && unexpanded.count(*rule.value)) {
      diagnostics.push_back(warning(ConfigDiagnostic::Kind::ruleProviderNotLoaded, path, *rule.value, rule.line()));
    }
  }
}

// A stored list of servers is written as a Clash document, which keeps only
// the first of equal names: each server gets a name of its own.
void makeNamesUnique(std::vector<ProxyServer>& servers) {
  UniqueNames names(servers.size());
  for (auto& s : servers) s.name = names.take(std::move(s.name));
}

// A document of servers alone: `out` with the servers, their names made
// unique, written as a Clash document (`fallback` when that cannot be
// written); an error when there are none.
ResolveResult serversDocument(ResolvedDocument out, std::vector<ProxyServer> servers, std::string_view fallback) {
  ResolveResult result;
  if (servers.empty()) {
    result.error = {ImportError::Kind::noServersFound, {}};
    return result;
  }
  makeNamesUnique(servers);
  out.document = emitted(ClashConfigEmitter::serversYAML(servers), fallback);
  out.resolved.servers = std::move(servers);
  result.outcome = std::move(out);
  return result;
}

// A file of the store not written, with the shared directory's own problem.
StoreWriteError notStored(ImportError::Kind kind) {
  return StoreWriteError(ImportError{kind, {}, storage::SystemExtensionContainer::writeProblem()});
}

std::string secretItem(const Uuid& profile, const Uuid& server) {
  return std::string(ProfileSecrets::kItemPrefix) + profile.string() + "-" + server.string();
}

// Moves the server's secrets into a JSON object; empty when it has none.
Json takeSecrets(ProxyServer& s) {
  Json out = Json::object();
  if (s.password) out["password"] = *s.password;
  s.password.reset();
  for (auto& [key, value] : s.takeSecrets()) out[key] = std::move(value);
  return out;
}

void putSecrets(ProxyServer& s, const Json& secrets) {
  if (!secrets.is_object()) return;
  for (const auto& [key, value] : secrets.items()) {
    if (!value.is_string()) continue;
    if (key == "password") s.password = value.get<std::string>();
    else s.putSecret(key, value.get<std::string>());
  }
}

// What a record repeats of its document: counts, format, and the interval
// and web page when the document names them.
void takeCounts(storage::ProfileRecord& record, const ResolvedDocument& doc) {
  record.proxyCount = static_cast<std::int64_t>(doc.serverCount());
  record.groupCount = static_cast<std::int64_t>(doc.resolved.groups.size());
  record.ruleCount = static_cast<std::int64_t>(doc.resolved.rules.size());
  record.providerCount = static_cast<std::int64_t>(doc.resolved.providers.size());
  record.format = doc.format;
  if (doc.updateIntervalSeconds) record.autoUpdateInterval = static_cast<double>(*doc.updateIntervalSeconds);
  if (doc.webPageURL) record.webPageURL = doc.webPageURL;
}

// A profile's secrets, one credential item per server, each made a node of
// the credential file's map as it comes, with the leading characters of its
// server's id to sort by.
class SecretItems {
 public:
  void reserve(std::size_t count) { items_.reserve(count); }
  void add(const Uuid& profile, const Uuid& server, std::string secrets) {
    storage::CredentialItems one;
    one.emplace(secretItem(profile, server), std::move(secrets));
    auto node = one.extract(one.begin());
    // All of one profile share the prefix: the server's id decides.
    const std::string& key = node.key();
    std::uint64_t leading = 0;
    for (std::size_t i = key.size() >= 36 ? key.size() - 36 : 0, end = std::min(i + 8, key.size()); i < end; ++i)
      leading = leading << 8 | static_cast<unsigned char>(key[i]);
    items_.emplace_back(leading, std::move(node));
  }
  // Sorted once, they go into `stored` just before `at` (where they all
  // belong), each in constant time, and are given up. Inserted one by one
  // in a map of their own, the items of hundreds of thousands of servers
  // cost more than reading their links: every comparison read the long
  // shared prefix, every level missed the cache.
  void moveInto(storage::CredentialItems& stored, storage::CredentialItems::iterator at) {
    std::sort(items_.begin(), items_.end(), [](const Item& a, const Item& b) {
      return a.first != b.first ? a.first < b.first : a.second.key() < b.second.key();
    });
    for (auto& item : items_) stored.insert(at, std::move(item.second));
    std::vector<Item>().swap(items_);
  }

 private:
  using Item = std::pair<std::uint64_t, storage::CredentialItems::node_type>;
  std::vector<Item> items_;
};

// The secrets of a profile's servers in the credential file in place of
// those stored before. Throws StoreWriteError when they were not kept.
void storeSecrets(SecretItems& items, const Uuid& id) {
  storage::CredentialWrite written;
  {
    std::lock_guard guard(storage::credentialsFileLock());
    std::string prefix = std::string(ProfileSecrets::kItemPrefix) + id.string() + "-";
    written = storage::KeychainStore::updateCredentialsFile([&](storage::CredentialItems& stored) {
      auto it = stored.lower_bound(prefix);
      while (it != stored.end() && it->first.starts_with(prefix)) it = stored.erase(it);
      // Every key is new after the erase, and all lie just before `it`.
      items.moveInto(stored, it);
      return true;
    });
  }
  // The helper never writes the credential file; the application stores no
  // servers whose passwords it could not keep.
  bool kept = written == storage::CredentialWrite::written || written == storage::CredentialWrite::unchanged;
  if (!kept && !storage::SystemExtensionContainer::isRoot())
    throw StoreWriteError(ImportError::of(storage::ServerStoreError(
        written == storage::CredentialWrite::refused ? storage::ServerStoreError::Kind::credentialsRefused
                                                     : storage::ServerStoreError::Kind::credentialsNotWritten)));
}

}  // namespace

void ProfileSecrets::save(storage::ProfileRepository& profiles, storage::ResolvedProfile& resolved, const Uuid& id) {
  // The secrets leave the servers in place for the stored record and go back
  // when this returns or throws: a copy of a large profile costs more than
  // the record's own encoding.
  std::vector<std::pair<ProxyServer*, Json>> taken;
  struct Restore {
    std::vector<std::pair<ProxyServer*, Json>>& taken;
    ~Restore() {
      for (auto& [server, secrets] : taken) putSecrets(*server, secrets);
    }
  } restore{taken};
  SecretItems items;
  for (auto& server : resolved.servers) {
    Json secrets = takeSecrets(server);
    if (secrets.empty()) continue;
    items.add(id, server.id, secrets.dump());
    taken.emplace_back(&server, std::move(secrets));
  }
  storeSecrets(items, id);
  if (!profiles.saveResolved(resolved, id))
    throw notStored(ImportError::Kind::resolvedNotWritten);
}

void ProfileSecrets::save(storage::ProfileRepository& profiles, const storage::ResolvedProfile& resolved,
                          const ShareLinkList& links, const Uuid& id, const std::map<std::string, Uuid>& known) {
  // Each server is read, its secrets taken and its record written before the
  // next is read: the list never exists as records.
  SecretItems items;
  items.reserve(links.count());
  std::set<Uuid> kept;
  ShareLinkList::Reader reader = links.reader();
  std::string text;
  try {
    text = resolved.storedText(links.count(), [&](std::size_t) {
      std::optional<ProxyServer> server = reader.next();
      if (!server) return Json::object();  // never: the list counted its servers
      if (auto it = known.find(server->name); it != known.end() && kept.insert(it->second).second)
        server->id = it->second;
      Json secrets = takeSecrets(*server);
      if (!secrets.empty()) items.add(id, server->id, secrets.dump());
      return server->toJSON(DateStrategy::iso8601);
    });
  } catch (const JSONEncodingError&) {
    throw notStored(ImportError::Kind::resolvedNotWritten);
  }
  storeSecrets(items, id);
  if (!profiles.saveResolvedText(text, id)) throw notStored(ImportError::Kind::resolvedNotWritten);
}

std::optional<storage::ResolvedProfile> ProfileSecrets::load(storage::ProfileRepository& profiles, const Uuid& id) {
  auto resolved = profiles.resolved(id);
  if (!resolved) return resolved;
  storage::CredentialItems items;
  {
    std::lock_guard guard(storage::credentialsFileLock());
    items = storage::KeychainStore::readCredentialsFile();
  }
  for (auto& server : resolved->servers) {
    auto it = items.find(secretItem(id, server.id));
    if (it == items.end()) continue;
    if (auto secrets = parseJSON(it->second)) putSecrets(server, *secrets);
  }
  return resolved;
}

std::optional<storage::ResolvedProfile> ProfileSecrets::loadActive(storage::ProfileRepository& profiles) {
  auto id = profiles.activeProfileID();
  if (!id) return std::nullopt;
  return load(profiles, *id);
}

void ProfileSecrets::remove(const Uuid& id) {
  std::lock_guard guard(storage::credentialsFileLock());
  std::string prefix = std::string(kItemPrefix) + id.string() + "-";
  storage::KeychainStore::updateCredentialsFile([&](storage::CredentialItems& stored) {
    bool changed = false;
    for (auto it = stored.lower_bound(prefix); it != stored.end() && it->first.starts_with(prefix);) {
      it = stored.erase(it);
      changed = true;
    }
    return changed;
  });
}

void ProfileSecrets::removeAllBut(const std::unordered_set<Uuid>& kept) {
  std::lock_guard guard(storage::credentialsFileLock());
  storage::KeychainStore::updateCredentialsFile([&](storage::CredentialItems& stored) {
    bool changed = false;
    for (auto it = stored.lower_bound(std::string(kItemPrefix));
         it != stored.end() && it->first.starts_with(kItemPrefix);) {
      // "profile-secrets-<profile id>-<server id>"
      auto profile = Uuid::parse(std::string_view(it->first).substr(kItemPrefix.size(), 36));
      if (profile && kept.count(*profile)) {
        ++it;
        continue;
      }
      it = stored.erase(it);
      changed = true;
    }
    return changed;
  });
}

std::string ProfileConfigLinkage::marker(const Uuid& profileID) {
  return std::string(ProxyServer::kProfileOriginPrefix) + profileID.string();
}

std::optional<storage::ProfileRecord> ProfileConfigLinkage::profile(
    const std::optional<std::string>& sourceURL, const std::vector<storage::ProfileRecord>& profiles) {
  if (!sourceURL || sourceURL->empty()) return std::nullopt;
  for (const auto& p : profiles)
    if (p.sourceURL == sourceURL) return p;
  return std::nullopt;
}

std::vector<Uuid> ProfileConfigLinkage::staleConfigEntryIDs(const std::vector<storage::ProfileRecord>& profiles,
                                                            const std::vector<storage::ConfigEntry>& entries) {
  std::vector<Uuid> stale;
  if (profiles.empty()) return stale;
  std::unordered_set<std::string> linked, sources;
  for (const auto& p : profiles) {
    if (p.configEntryID) linked.insert(p.configEntryID->string());
    if (p.sourceURL && !p.sourceURL->empty()) sources.insert(*p.sourceURL);
  }
  if (sources.empty()) return stale;
  for (const auto& e : entries)
    if (e.sourceURL && !e.sourceURL->empty() && !linked.count(e.id.string()) && sources.count(*e.sourceURL))
      stale.push_back(e.id);
  return stale;
}

std::vector<Uuid> ProfileConfigLinkage::orphanedServers(const std::vector<storage::ProfileRecord>& profiles,
                                                        const std::vector<ProxyServer>& servers) {
  std::unordered_set<std::string> markers;
  for (const auto& p : profiles) markers.insert(marker(p.id));
  std::vector<Uuid> orphaned;
  for (const auto& s : servers)
    if (s.subscriptionURL && s.subscriptionURL->starts_with(ProxyServer::kProfileOriginPrefix) &&
        !markers.count(*s.subscriptionURL))
      orphaned.push_back(s.id);
  return orphaned;
}

ResolveResult resolveDocument(std::string_view text, const ProviderResolver& providers) {
  ResolveResult result;
  ResolvedDocument out;
  out.detected = ConfigSourceSniffer::sniff(text);
  if (out.detected == SourceFormat::clash) {
    ClashParseResult parsed = ClashConfigParser::parse(text);
    if (parsed.error) {
      result.error = ImportError::of(*parsed.error);
      return result;
    }
    const ClashConfig& config = *parsed.config;
    ConversionResult converted = ConfigFormatBridge::convert(config);
    std::vector<RoutingRule> rules;
    rules.reserve(config.rules.size());
    const ClashPolicyNames policies(config);
    for (const auto& rule : config.rules) {
      rules.push_back(rule.routingRule());
      rules.back().policy = policies.rulePolicy(rule.policy);
    }
    // Provider proxies join the profile's servers (names the profile already
    // has excepted) and the groups are resolved again over all of them, each
    // provider offering the names it actually gave.
    std::vector<ProxyServer> providerServers;
    std::optional<ClashConfig> grouping;
    if (providers) {
      ProviderOutcome outcome = providers(config, rules);
      rules = std::move(outcome.rules);
      out.resolved.providers = std::move(outcome.statuses);
      out.proxyProviderCount = std::min(outcome.proxyStatuses, out.resolved.providers.size());
      out.diagnostics.insert(out.diagnostics.end(), outcome.diagnostics.begin(), outcome.diagnostics.end());
      grouping = config;
      for (auto& [name, provider] : grouping->proxyProviders) {
        provider.payload.clear();
        // The provider's servers and policy entries in the provider's order.
        auto entries = outcome.providerPolicies.find(name);
        std::vector<ClashProxy>& payload = provider.payload;
        std::size_t nextPolicy = 0;
        auto policiesBefore = [&](std::size_t servers) {
          if (entries == outcome.providerPolicies.end()) return;
          for (; nextPolicy < entries->second.size() && entries->second[nextPolicy].serversBefore <= servers;
               ++nextPolicy)
            payload.push_back(std::move(entries->second[nextPolicy].entry));
        };
        std::size_t placed = 0;
        if (auto it = outcome.providerServers.find(name); it != outcome.providerServers.end())
          for (auto& server : it->second) {
            policiesBefore(placed++);
            ClashProxy stand;
            stand.name = server.name;
            stand.type = std::string(rawValue(server.type));
            provider.payload.push_back(std::move(stand));
            providerServers.push_back(std::move(server));
          }
        policiesBefore(static_cast<std::size_t>(-1));
      }
      // Rules that name a provider's policy entry ("type: direct") take the
      // outbound it stands for, as they do for the profile's own entries.
      const ClashPolicyNames loaded(*grouping);
      for (auto& r : rules)
        if (r.policy.kind() == RulePolicy::Kind::custom) r.policy = loaded.rulePolicy(r.policy.customName());
    } else {
      for (const auto& [name, provider] : config.proxyProviders)
        if (provider.type == ClashProviderKind::http)
          out.diagnostics.push_back(
              warning(ConfigDiagnostic::Kind::proxyProviderNotFetched, "proxy-providers." + name, name, {}));
      for (const auto& [name, provider] : config.ruleProviders)
        if (provider.type == ClashProviderKind::http)
          out.diagnostics.push_back(
              warning(ConfigDiagnostic::Kind::ruleProviderNotFetched, "rule-providers." + name, name, {}));
      for (const auto& [name, provider] : config.proxyProviders) {
        if (provider.type != ClashProviderKind::inline_) continue;
        for (size_t i = 0; i < provider.payload.size(); ++i) {
          const ClashProxy& proxy = provider.payload[i];
          if (!proxy.isSupported) continue;
          std::string path = "proxy-providers." + name + ".payload[" + std::to_string(i) + "]";
          if (auto server = ConfigFormatBridge::proxyServer(proxy, path, config, out.diagnostics))
            providerServers.push_back(std::move(*server));
        }
      }
    }
    if (!providerServers.empty() || grouping) {
      std::unordered_set<std::string> own;
      for (const auto& s : converted.servers) own.insert(s.name);
      for (auto& s : providerServers)
        if (own.insert(s.name).second) converted.servers.push_back(std::move(s));
      auto regrouped = GroupResolver::resolve(grouping ? *grouping : config, converted.servers);
      converted.groups = std::move(regrouped.groups);
      // The groups' findings are those of this resolution only.
      auto begin = converted.diagnostics.begin();
      converted.diagnostics.erase(begin + static_cast<std::ptrdiff_t>(converted.groupFindingsBegin),
                                  begin + static_cast<std::ptrdiff_t>(converted.groupFindingsEnd));
      out.diagnostics.insert(out.diagnostics.end(), regrouped.diagnostics.begin(), regrouped.diagnostics.end());
    }
    std::unordered_set<std::string> targets;
    for (const auto& s : converted.servers) targets.insert(s.name);
    for (const auto& g : converted.groups) targets.insert(g.tag);
    for (auto& r : rules) {
      if (r.policy.kind() == RulePolicy::Kind::custom && !targets.count(r.policy.customName())) continue;
      out.resolved.rules.push_back(std::move(r));
    }
    reportLostRules(config, out.resolved.rules, static_cast<bool>(providers), out.diagnostics);
    for (const auto& p : config.proxies)
      if (!p.isSupported && !p.builtIn) out.unsupportedProxies.push_back(p.name + " (" + p.type + ")");
    out.diagnostics.insert(out.diagnostics.end(), converted.diagnostics.begin(), converted.diagnostics.end());
    bool standsForBuiltIn = std::any_of(config.proxies.begin(), config.proxies.end(),
                                        [](const ClashProxy& p) { return p.builtIn.has_value(); });
    if (converted.servers.empty() && config.proxyProviders.empty() && !standsForBuiltIn) {
      // Stored, a profile of nothing to connect through would take the
      // place of the active one.
      result.error = {ImportError::Kind::noUsableProxy, {}};
      result.diagnostics = std::move(out.diagnostics);
      return result;
    }
    out.resolved.servers = std::move(converted.servers);
    out.resolved.groups = std::move(converted.groups);
    auto chains = chainFindings(out.resolved.servers, out.resolved.groups);
    out.diagnostics.insert(out.diagnostics.end(), chains.begin(), chains.end());
    out.document = emitted(ClashConfigEmitter::yaml(config), text);
    out.format = "Clash YAML";
    out.dnsSummary = makeDNSSummary(config.dns);
    if (config.dns && config.dns->enable == std::optional<bool>(false))
      out.diagnostics.push_back({.severity = ConfigDiagnostic::Severity::info,
                                 .kind = ConfigDiagnostic::Kind::dnsSwitchedOff,
                                 .path = "dns"});
    if (auto node = config.rawTree; node && node->isMapping()) {
      for (const auto& [k, v] : node->pairs()) {
        if (!k || !k->isScalar()) continue;
        if (k->text == "profile-web-page-url") out.webPageURL = ClashCompat::string(v);
        if (k->text == "profile-update-interval")
          if (auto minutes = ClashCompat::integer(v); minutes && *minutes <= INT64_MAX / 60 && *minutes >= INT64_MIN / 60)
            out.updateIntervalSeconds = *minutes * 60;
      }
    }
    result.outcome = std::move(out);
    return result;
  }

  std::vector<ProxyServer> servers;
  switch (out.detected) {
    case SourceFormat::singbox:
    case SourceFormat::surgeINI: {
      ForeignReadResult read = out.detected == SourceFormat::singbox ? SingBoxConfigParser::parse(text)
                                                                      : SurgeConfigParser::parse(text);
      if (!read.config) {
        result.error = *read.error;
        return result;
      }
      ConversionResult converted = ConfigFormatBridge::convert(*read.config);
      servers = std::move(converted.servers);
      out.diagnostics = std::move(converted.diagnostics);
      for (const auto& p : read.config->proxies)
        if (!p.isSupported) out.unsupportedProxies.push_back(p.name + " (" + p.type + ")");
      out.format = out.detected == SourceFormat::surgeINI ? "Surge INI" : "Share links";
      break;
    }
    case SourceFormat::wireguardConf:
      try {
        servers.push_back(URIParser::parseWireGuardConfig(text));
      } catch (const std::exception& e) {
        result.error = ImportError::described(e.what());
        return result;
      }
      out.format = "Share links";
      break;
    case SourceFormat::uriList:
    case SourceFormat::base64URIList: {
      auto list = ConfigSourceSniffer::uriListText(text, out.detected);
      if (list) servers = linkServers(*list, out.diagnostics);
      out.format = "Share links";
      break;
    }
    default:
      result.error = {ImportError::Kind::notAProfile, {}};
      // A profile the YAML reader refused: its reader says why.
      if (ConfigSourceSniffer::opensWithProfileKey(text))
        if (auto parsed = ClashConfigParser::parse(text); parsed.error) result.error = ImportError::of(*parsed.error);
      return result;
  }
  return serversDocument(std::move(out), std::move(servers), text);
}

ResolveResult resolveServers(std::vector<ProxyServer> servers, SourceFormat detected, std::string_view fallback,
                             std::vector<ConfigDiagnostic> diagnostics) {
  ResolvedDocument out;
  out.detected = detected;
  out.diagnostics = std::move(diagnostics);
  out.format = detected == SourceFormat::surgeINI ? "Surge INI" : "Share links";
  return serversDocument(std::move(out), std::move(servers), fallback);
}

ResolveResult resolveLinks(ShareLinkList links, SourceFormat detected, std::vector<ConfigDiagnostic> diagnostics) {
  ResolveResult result;
  if (links.count() == 0) {
    result.error = {ImportError::Kind::noServersFound, {}};
    return result;
  }
  ResolvedDocument out;
  out.detected = detected;
  out.diagnostics = std::move(diagnostics);
  out.format = "Share links";
  ShareLinkList::Reader reader = links.reader();
  auto written = ClashConfigEmitter::serversYAML(links.clashCount(), [&] {
    while (auto server = reader.next())
      if (ClashConfigEmitter::clashTypeName(server->type)) return std::move(*server);
    return ProxyServer{};  // never: the list counted them
  });
  out.document = emitted(std::move(written), links.text());
  out.links = std::move(links);
  result.outcome = std::move(out);
  return result;
}

std::string profileNameForURL(std::string_view url) {
  auto parsed = parseURL(url);
  if (!parsed) return "Subscription";
  const std::string path = parsed->path();
  const std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  if (auto dot = file.rfind('.'); dot != std::string::npos && dot > 0) {
    const std::string extension = ascii::toLower(file.substr(dot + 1));
    if (extension == "yaml" || extension == "yml" || extension == "conf" || extension == "txt") return file.substr(0, dot);
  }
  std::string host = parsed->host();
  std::string name;  // one pass: "wwww.x" keeps its first "w"
  for (std::size_t at = 0; at < host.size();) {
    if (host.compare(at, 4, "www.") == 0) {
      at += 4;
    } else {
      name += host[at++];
    }
  }
  return name.empty() ? "Subscription" : name;
}

FetchResult fetchProfileURL(const std::string& url) {
  FetchResult result;
  std::string current = url;
  auto scheme = [](const std::string& u) { return ascii::toLower(u.substr(0, u.find(':'))); };
  if (scheme(current) != "http" && scheme(current) != "https") {
    result.error = "only http and https addresses can be imported";
    return result;
  }
  AppLogger::info("import: fetching " + redactedForLog(url), AppLogger::storage);
  for (int hop = 0; hop < 5; ++hop) {
    net::HttpRequest request;
    request.url = current;
    request.timeout = std::chrono::seconds(60);
    request.headers.push_back({"User-Agent", std::string(ClashProxyProvider::kDefaultUserAgent)});
    net::HttpClientOptions options;
    options.maxBodyBytes = kMaxProfileBytes;
    net::HttpResult fetched = net::httpFetch(request, options);
    if (fetched.error) {
      result.error = fetched.error->code == net::HttpErrorCode::badResponse
                         ? "the response is not HTTP or is larger than 64 MiB"
                         : std::string(net::httpErrorCodeName(fetched.error->code));
      AppLogger::error("import: fetching " + redactedForLog(url) + " failed: " + result.error, AppLogger::storage);
      return result;
    }
    const auto& response = *fetched.response;
    if (response.status >= 300 && response.status < 400) {
      std::optional<std::string> location;
      for (const auto& [name, value] : response.headers)
        if (ascii::toLower(name) == "location") location = value;
      if (!location) break;
      std::string next = *location;
      if (next.starts_with("/")) {
        size_t authority = current.find("://");
        size_t path = current.find('/', authority == std::string::npos ? 0 : authority + 3);
        next = current.substr(0, path) + next;
      }
      std::string from = scheme(current), to = scheme(next);
      if ((to != "http" && to != "https") || (from == "https" && to == "http")) {
        result.error = "the server redirected to an address of another scheme";
        return result;
      }
      current = next;
      continue;
    }
    if (response.status < 200 || response.status >= 300) {
      result.error = "the server answered with status " + std::to_string(response.status);
      return result;
    }
    result.body = response.body;
    return result;
  }
  result.error = "too many redirects";
  return result;
}

void ProfileStore::writeDocument(const Uuid& id, const std::string& text) {
  fs::path directory = profiles_.profilesDirectory();
  std::error_code error;
  fs::create_directories(directory, error);
  ::chmod(directory.c_str(), 0700);
  if (auto e = writeFileAtomically(profiles_.profileFileURL(id), text, {.mode = 0600}))
    throw StoreWriteError(ImportError{ImportError::Kind::documentNotWritten, e.message()});
}

std::optional<std::string> ProfileStore::document(const Uuid& id) const {
  std::error_code error;
  return readFileNoFollow(profiles_.profileFileURL(id), error);
}

ProfileStore::Imported ProfileStore::importText(std::string_view text, const std::string& name,
                                                const std::optional<std::string>& sourceURL) {
  ResolveResult resolved = resolveDocument(text);
  if (!resolved.outcome) throw ImportRefused(resolved.error);
  return importResolved(std::move(*resolved.outcome), name, sourceURL);
}

ProfileStore::Imported ProfileStore::importResolved(ResolvedDocument doc, const std::string& name,
                                                    const std::optional<std::string>& sourceURL,
                                                    const std::optional<SubscriptionUserInfo>& userInfo,
                                                    const std::optional<std::string>& userAgent) {
  // A second import of a URL refreshes that profile; it keeps its own name,
  // User-Agent and link.
  if (auto existing = ProfileConfigLinkage::profile(sourceURL, profiles_.profiles()))
    return applyDocument(std::move(doc), std::move(*existing), userInfo, true);
  storage::ProfileRecord record;
  record.id = Uuid::random();
  record.name = name;
  record.sourceURL = sourceURL;
  record.createdAt = Date::now();
  record.updatedAt = record.createdAt;
  record.userAgent = userAgent.value_or(std::string(ClashProxyProvider::kDefaultUserAgent));
  record.setSubscriptionInfo(userInfo);
  takeCounts(record, doc);
  // Whatever of the import was stored goes again when a later part fails.
  auto undo = [&] {
    profiles_.deleteProfile(record.id);
    ProfileSecrets::remove(record.id);
  };
  // The document first: without it nothing else is stored.
  writeDocument(record.id, doc.document);
  try {
    if (doc.links) {
      ProfileSecrets::save(profiles_, doc.resolved, *doc.links, record.id);
    } else {
      ProfileSecrets::save(profiles_, doc.resolved, record.id);
    }
    // The list of profiles must take the record, or the import did not happen.
    if (!profiles_.saveProfile(record) || !profiles_.profile(record.id))
      throw notStored(ImportError::Kind::profileNotAdded);
  } catch (...) {
    undo();
    throw;
  }
  Imported imported{record, std::move(doc)};
  if (!imported.document.resolved.groups.empty() || !imported.document.resolved.rules.empty()) {
    try {
      imported.activationFindings = activate(record.id);
      imported.activated = true;
    } catch (const StoreWriteError&) {
      undo();
      throw;
    } catch (const std::exception& e) {
      imported.activationError = ImportError::of(e);
      AppLogger::error("import: activating " + record.name + " failed: " + e.what(), AppLogger::storage);
    }
  }
  if (auto stored = profiles_.profile(record.id)) imported.record = std::move(*stored);
  return imported;
}

ProfileStore::Imported ProfileStore::applyDocument(ResolvedDocument doc, storage::ProfileRecord record,
                                                   const std::optional<SubscriptionUserInfo>& userInfo, bool traffic) {
  const Uuid id = record.id;
  // The person's picks and Wi-Fi rules follow the groups by name.
  std::optional<storage::ResolvedProfile> previous = profiles_.resolvedChoices(id);
  if (previous) {
    auto& groups = doc.resolved.groups;
    for (const auto& [tag, member] : previous->selections) {
      PolicyGroup* group = entryWith(groups, &PolicyGroup::tag, tag);
      if (!group) continue;
      auto at = std::find(group->members.begin(), group->members.end(), member);
      if (at != group->members.end()) group->selected = static_cast<std::int64_t>(at - group->members.begin());
    }
    for (const auto& [tag, rules] : previous->ssidPolicies) {
      PolicyGroup* group = entryWith(groups, &PolicyGroup::tag, tag);
      if (!group) continue;
      std::vector<PolicyGroup::SSIDRule> kept;
      for (const auto& rule : rules)
        if (std::find(group->members.begin(), group->members.end(), rule.member) != group->members.end())
          kept.push_back(rule);
      group->ssidPolicy = std::move(kept);
    }
    doc.resolved.selections = previous->selections;
    doc.resolved.ssidPolicies = previous->ssidPolicies;
  }
  // A server the profile still holds under its name keeps its identity: a
  // running tunnel names the server it was started with, and a reload after
  // the update must still find it.
  std::map<std::string, Uuid> known;
  if (auto stored = profiles_.resolved(id))
    for (const auto& server : stored->servers) known.emplace(server.name, server.id);
  if (!doc.links) {
    std::set<Uuid> taken;
    for (auto& server : doc.resolved.servers) {
      auto it = known.find(server.name);
      if (it == known.end() || !taken.insert(it->second).second) continue;
      server.id = it->second;
    }
  }
  record.updatedAt = Date::now();
  record.lastError.reset();
  takeCounts(record, doc);
  if (traffic) record.setSubscriptionInfo(userInfo);
  writeDocument(id, doc.document);
  if (doc.links) {
    ProfileSecrets::save(profiles_, doc.resolved, *doc.links, id, known);
  } else {
    ProfileSecrets::save(profiles_, doc.resolved, id);
  }
  known.clear();
  if (!profiles_.saveProfile(record)) throw notStored(ImportError::Kind::profileListNotWritten);
  Imported imported{record, std::move(doc)};
  imported.refreshed = true;
  if (profiles_.activeProfileID() == id) {
    try {
      imported.activationFindings = activate(id);
      imported.activated = true;
    } catch (const std::exception& e) {
      // The linked entry keeps what the previous activation wrote.
      imported.activationError = ImportError::of(e);
      AppLogger::error("update: activating " + record.name + " failed: " + e.what(), AppLogger::storage);
    }
    if (auto stored = profiles_.profile(id)) imported.record = std::move(*stored);
  }
  return imported;
}

std::vector<ConfigDiagnostic> ProfileStore::activate(const Uuid& id) {
  std::vector<ConfigDiagnostic> findings;
  std::optional<Uuid> previous = profiles_.activeProfileID();
  auto putBack = [&] {
    if (previous != id && !profiles_.setActiveProfileID(previous))
      AppLogger::error("activate: the earlier active profile could not be put back", AppLogger::storage);
  };
  auto notWritten = [&](ImportError::Kind kind) {
    putBack();
    return notStored(kind);
  };
  if (!profiles_.setActiveProfileID(id)) throw notWritten(ImportError::Kind::activeProfileNotWritten);
  auto record = profiles_.profile(id);
  if (!record) throw ActivationError(ImportError{ImportError::Kind::noSuchProfile, id.string()});
  auto resolved = ProfileSecrets::load(profiles_, id);
  if (!resolved) throw ActivationError(ImportError{ImportError::Kind::resolvedUnreadable, record->name});
  std::optional<ClashConfig> document;
  if (auto text = this->document(id)) {
    auto parsed = ClashConfigParser::parse(*text);
    if (parsed.config) document = std::move(*parsed.config);
  }
  // Servers: the others in their order, then this profile's, marked.
  std::string marker = ProfileConfigLinkage::marker(id);
  std::vector<ProxyServer> list;
  for (auto& s : servers_.servers())
    if (s.subscriptionURL != marker) list.push_back(std::move(s));
  std::vector<ProxyServer> marked = resolved->servers;
  for (auto& s : marked) s.subscriptionURL = marker;
  list.insert(list.end(), marked.begin(), marked.end());
  try {
    std::lock_guard guard(servers_.lock());
    servers_.saveServers(list, /*strict=*/true);
  } catch (const storage::ServerStoreError& e) {
    putBack();
    throw StoreWriteError(ImportError::of(e));
  }

  // The settings the profile's entry starts from; its rules are always the
  // profile's own, so a long rule list of the entry read is never built.
  std::optional<AppConfiguration> base;
  auto activeID = configs_.activeConfigID();
  bool exists = false;
  if (record->configEntryID)
    if (auto linked = configs_.entryWithoutRules(*record->configEntryID)) {
      base = std::move(linked->configuration);
      exists = true;
    }
  if (!base && activeID)
    if (auto active = configs_.entryWithoutRules(*activeID)) base = std::move(active->configuration);
  if (!base) {
    base = AppConfiguration{};
    base->general = storage::defaultGeneralSettings();
  }
  AppConfiguration configuration = *base;
  if (document) {
    configuration = ClashProfileActivator::applyDNS(*base, *document, resolved->rules);
    if (auto mode = ClashProfileActivator::routingModeName(document->mode); mode && !store_.setGlobalRoutingMode(*mode))
      AppLogger::error("activate: the routing mode " + *mode + " of " + record->name +
                           " could not be stored; the earlier mode stays",
                       AppLogger::storage);
  } else {
    configuration.rules = resolved->rules;
  }
  // A profile's own groups drive the engine; no ".conf" groups linger.
  configuration.proxyGroups.clear();
  storage::ConfigEntry entry;
  entry.id = record->configEntryID.value_or(Uuid::random());
  entry.name = record->name;
  entry.configuration = std::move(configuration);
  entry.timestamp = Date::now();
  entry.sourceURL = record->sourceURL;
  if (!(exists ? configs_.saveEntry(entry) : configs_.addEntry(entry)) || !configs_.setActiveConfigID(entry.id))
    throw notWritten(ImportError::Kind::configEntryNotWritten);
  if (auto again = profiles_.profile(id)) {
    again->configEntryID = entry.id;
    if (!profiles_.saveProfile(*again)) throw notWritten(ImportError::Kind::profileListNotWritten);
  }
  // A document never opens the local proxy to the network.
  if (document && document->allowLan.value_or(false))
    findings.push_back({.severity = ConfigDiagnostic::Severity::info,
                        .kind = ConfigDiagnostic::Kind::allowLanNotApplied,
                        .path = "allow-lan"});
  if (auto primary = ClashProfileActivator::primaryServer(marked, resolved->groups))
    if (!servers_.setDefaultServerID(primary->id)) throw notWritten(ImportError::Kind::defaultServerNotWritten);
  return findings;
}

std::optional<EngineSelection> selectEngineInput(storage::AppGroupStore& store, storage::ProfileRepository& profiles,
                                                 storage::ServerRepository& servers,
                                                 storage::ConfigRepository& configs) {
  std::optional<storage::ConfigEntry> entry;
  if (auto active = configs.activeConfigID()) entry = configs.entry(*active);
  if (auto resolved = ProfileSecrets::loadActive(profiles)) {
    EngineSelection selection;
    selection.source = "profile";
    selection.input = ClashProfileActivator::engineInput(*resolved);
    if (entry) {
      selection.configuration = entry->configuration;
    } else {
      selection.configuration.rules = resolved->rules;
    }
    return selection;
  }
  if (!entry) return std::nullopt;
  auto resolution = ConfProxyGroupResolver::resolve(entry->configuration, servers.servers(), servers.subscriptions(),
                                                    store.apiPolicyGroupSelections());
  if (!resolution) return std::nullopt;
  return EngineSelection{std::move(resolution->configuration), std::move(resolution->input), "conf"};
}

}  // namespace vindle::profiles
