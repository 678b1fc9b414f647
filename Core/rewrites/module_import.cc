#include "rewrites/module_import.h"

#include <algorithm>

#include "rewrites/remote_script_store.h"
#include "rewrites/script_powers.h"
#include "storage/config_repository.h"
#include "support/text.h"

namespace vindle::rewrites {

namespace {

// A host pattern that names every host ("*", "*.*").
bool everyHost(const std::string& pattern) {
  return !pattern.empty() && pattern.find_first_not_of("*.") == std::string::npos && pattern.find('*') != std::string::npos;
}

bool directWhole(const RoutingRule& r, RuleType type, std::string_view whole) {
  if (r.policy.kind() != RulePolicy::Kind::direct || r.type != type) return false;
  return r.value && ascii::trim(*r.value, " ") == whole;
}

}  // namespace

ModuleSweep sweepOf(const OverrideModule& module) {
  ModuleSweep sweep;
  sweep.everyHostIntercepted = std::any_of(module.mitmHostnames.begin(), module.mitmHostnames.end(), everyHost);
  bool all = std::any_of(module.rules.begin(), module.rules.end(), [](const RoutingRule& r) {
    return r.type == RuleType::final && r.policy.kind() == RulePolicy::Kind::direct;
  });
  sweep.allIPv4Direct = all || std::any_of(module.rules.begin(), module.rules.end(), [](const RoutingRule& r) {
                          return directWhole(r, RuleType::ipCIDR, "0.0.0.0/0");
                        });
  sweep.allIPv6Direct = all || std::any_of(module.rules.begin(), module.rules.end(), [](const RoutingRule& r) {
                          return directWhole(r, RuleType::ipCIDR6, "::/0") || directWhole(r, RuleType::ipCIDR, "::/0");
                        });
  return sweep;
}

std::variant<ModulePreview, ModuleRefusal> prepareModule(const std::string& text, const std::string& source,
                                                       net::SubscriptionNetworking& network,
                                                       storage::ConfigRepository& configs) {
  auto parsed = parseOverrideModule(text);
  if (auto* error = std::get_if<OverrideParseError>(&parsed)) return ModuleRefusal{*error};
  ModulePreview preview;
  preview.source = source;
  preview.size = text.size();
  preview.sha256 = sha256Hex(text);
  preview.module = std::move(std::get<OverrideModule>(parsed));
  if (preview.module.isEmpty()) return ModuleRefusal{};
  preview.sweep = sweepOf(preview.module);
  for (const auto& hook : preview.module.scripts) {
    auto provider = preview.module.scriptProviders.find(hook.name);
    if (provider == preview.module.scriptProviders.end()) {
      preview.failedScripts.push_back({hook.name, FailedScript::Reason::noProvider, {}});
      continue;
    }
    const std::string& url = provider->second.url;
    if (preview.bodies.count(url)) continue;
    Download code = downloadHTTPS(network, url);
    if (!code.body) {
      preview.failedScripts.push_back({hook.name, FailedScript::Reason::notDownloaded, code.error});
      continue;
    }
    preview.scripts.push_back({url, code.body->size(), sha256Hex(*code.body), requestedPowers(*code.body)});
    preview.bodies.emplace(url, std::move(*code.body));
  }
  const auto& existing = targetConfigEntry(configs).configuration.httpsDecryption.hostnames;
  for (const auto& host : preview.module.mitmHostnames) {
    if (std::find(existing.begin(), existing.end(), host) == existing.end()) preview.hostsAdded.push_back(host);
  }
  return preview;
}

std::optional<ModuleInstalled> installModule(const ModulePreview& preview, storage::ConfigRepository& configs,
                                             const std::filesystem::path& storeDirectory) {
  storage::ConfigEntry entry = targetConfigEntry(configs);
  entry.configuration = preview.module.apply(entry.configuration);
  std::size_t installed = 0;
  std::vector<std::pair<std::string, std::vector<std::string>>> grants;
  for (const auto& hook : preview.module.scripts) {
    auto provider = preview.module.scriptProviders.find(hook.name);
    if (provider == preview.module.scriptProviders.end()) continue;
    auto body = preview.bodies.find(provider->second.url);
    if (body == preview.bodies.end()) continue;
    auto path = writeRemoteScript(storeDirectory, provider->second.url, body->second);
    if (!path) continue;
    // The consent named the powers this code asks for: those are granted
    // once the entry holds the hook.
    grants.emplace_back(provider->second.url, requestedPowers(body->second));
    Filter filter;
    filter.type = std::string(hook.kind == scripting::ScriptKind::httpRequest    ? "http-request"
                              : hook.kind == scripting::ScriptKind::httpResponse ? "http-response"
                              : hook.kind == scripting::ScriptKind::cron         ? "cron"
                              : hook.kind == scripting::ScriptKind::event        ? "event"
                              : hook.kind == scripting::ScriptKind::rule         ? "rule"
                                                                                 : "dns");
    filter.pattern = hook.pattern;
    filter.scriptPath = path->string();
    filter.name = hook.name;
    filter.argument = hook.argument;
    filter.timeout = hook.timeout;
    filter.requiresBody = hook.requiresBody;
    auto& filters = entry.configuration.filters;
    auto same = std::find_if(filters.begin(), filters.end(), [&](const Filter& f) {
      return f.pattern == filter.pattern && f.scriptPath == filter.scriptPath;
    });
    if (same == filters.end()) filters.push_back(filter);
    ++installed;
  }
  if (!configs.saveEntry(entry)) return std::nullopt;
  for (const auto& [url, powers] : grants) grantModuleScriptPowers(configs.store(), url, powers);
  return ModuleInstalled{preview.module.name, preview.module.mitmHostnames.size(),
                         preview.module.urlRewrites.size() + preview.module.bodyRewrites.size(),
                         preview.module.rules.size(), installed};
}

}  // namespace vindle::rewrites
