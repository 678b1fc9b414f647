// vindleproxy profile check | import | update | providers | list | show |
// activate | deactivate | duplicate | delete | export: reads a Clash profile
// the way an import does and reports what was understood; imports Clash,
// sing-box, Surge and share-link documents from a file, standard input or a
// subscription URL (its quota, providers and GeoSite lists resolved);
// updates subscriptions; lists, shows, activates, copies, deletes and exports
// stored profiles.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "net/subscription_networking.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/verbs.h"
#include "profiles/conf_file.h"
#include "profiles/profile_store.h"
#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "subscriptions/profile_import.h"
#include "support/capped_read.h"
#include "support/json.h"
#include "support/memory_hints.h"

namespace vindle::cli {

namespace {

// Reads at most one byte past the reader's cap, so an oversized file is
// refused without being held whole.
bool readInput(Invocation& in, std::string& text) {
  const std::string& argument = in.positional.at(0);
  auto read = readFileOrInput(in, argument, yaml::ReadLimits{}.maxBytes);
  if (!read) {
    in.err << "cannot open " << argument << "\n";
    return false;
  }
  text = std::move(*read);
  return true;
}

Json diagnosticJSON(const ConfigDiagnostic& d) {
  Json out = Json::object();
  out["severity"] = std::string(ConfigDiagnostic::rawValue(d.severity));
  out["kind"] = std::string(ConfigDiagnostic::kindName(d.kind));
  out["message"] = message(d);
  out["path"] = d.path ? Json(*d.path) : Json(nullptr);
  out["line"] = d.line ? Json(*d.line) : Json(nullptr);
  return out;
}

Json report(const ClashConfig& c) {
  Json counts = Json::object();
  counts["proxies"] = c.proxies.size();
  counts["proxyGroups"] = c.proxyGroups.size();
  counts["proxyProviders"] = c.proxyProviders.size();
  counts["ruleProviders"] = c.ruleProviders.size();
  counts["rules"] = c.rules.size();
  counts["subRules"] = c.subRules.size();
  counts["hosts"] = c.hosts ? c.hosts->size() : 0;
  counts["nameservers"] = c.dns ? c.dns->nameserver.size() : 0;
  Json out = Json::object();
  out["counts"] = std::move(counts);
  Json list = Json::array();
  for (const auto& d : c.diagnostics) list.push_back(diagnosticJSON(d));
  out["diagnostics"] = std::move(list);
  return out;
}

int runCheck(Invocation& in) {
  std::string text;
  if (!readInput(in, text)) return kExitUsage;
  ClashParseResult parsed = ClashConfigParser::parse(text);
  if (parsed.error) {
    in.err << message(*parsed.error) << "\n";
    return kExitUsage;
  }
  const ClashConfig& config = *parsed.config;
  if (!in.flag("emit")) {
    in.out << writeJSON(report(config), {.pretty = true}) << "\n";
    return kExitOk;
  }
  for (const auto& d : config.diagnostics) {
    in.err << ConfigDiagnostic::rawValue(d.severity) << ": " << message(d);
    if (d.path) in.err << " (" << *d.path << (d.line ? ", line " + std::to_string(*d.line) : "") << ")";
    in.err << "\n";
  }
  yaml::WriteResult written = ClashConfigEmitter::yaml(config);
  if (!written.text) {
    in.err << "cannot write the profile: " << written.error << "\n";
    return kExitFailure;
  }
  in.out << *written.text;
  return kExitOk;
}

profiles::ProfileStore profileStore(const Invocation& in) {
  const auto& core = in.services;
  return profiles::ProfileStore(core.settings(), core.profiles(), core.servers(), core.configs());
}

// The store as a verb that changes profiles opens it: first the cleanup of
// what an interrupted import or deletion left behind.
profiles::ProfileStore cleanProfileStore(const Invocation& in) {
  auto store = profileStore(in);
  store.cleanUpLinks();
  return store;
}

bool isURL(const std::string& argument) {
  auto colon = argument.find("://");
  return colon != std::string::npos && colon > 0 && argument.find_first_of("/\\") > colon;
}

// The name a profile takes from its source: the file name without its
// extension, or the URL's file name (yaml, yml, conf, txt) or host.
std::string nameFor(const std::string& argument) {
  if (argument == "-") return "Pasted Config";
  if (isURL(argument)) return profiles::profileNameForURL(argument);
  std::string stem = std::filesystem::path(argument).stem().string();
  return stem.empty() ? argument : stem;
}

}  // namespace

std::optional<std::string> readFileOrInput(Invocation& in, const std::string& argument,
                                           std::optional<std::size_t> cap) {
  std::ifstream file;
  std::istream* stream = &in.in;
  if (argument != "-") {
    file.open(argument, std::ios::binary);
    if (!file) return std::nullopt;
    stream = &file;
  }
  if (cap) return readCapped(*stream, *cap);
  return std::string(std::istreambuf_iterator<char>(*stream), std::istreambuf_iterator<char>());
}

// A file, "-" or an http(s) address; at most 64 MiB.
std::optional<std::string> readDocument(Invocation& in, const std::string& argument, const char* verb) {
  if (isURL(argument)) {
    auto fetched = profiles::fetchProfileURL(argument);
    if (!fetched.body) {
      in.err << "vindleproxy " << verb << ": cannot fetch the address: " << fetched.error << "\n";
      return std::nullopt;
    }
    return fetched.body;
  }
  auto text = readFileOrInput(in, argument, profiles::kMaxProfileBytes);
  if (!text) {
    in.err << "vindleproxy " << verb << ": cannot open " << argument << "\n";
    return std::nullopt;
  }
  if (text->size() > profiles::kMaxProfileBytes) {
    in.err << "vindleproxy " << verb << ": the document is larger than 64 MiB\n";
    return std::nullopt;
  }
  return text;
}

namespace {

void printDiagnostics(std::ostream& err, const std::vector<ConfigDiagnostic>& list) {
  for (const auto& d : list) {
    err << ConfigDiagnostic::rawValue(d.severity) << ": " << message(d);
    if (d.path) err << " (" << *d.path << (d.line ? ", line " + std::to_string(*d.line) : "") << ")";
    err << "\n";
  }
}

// The profile an argument names; nothing after saying why. Text that is no
// id at all is bad input (exit 2, as for a server id); an id of no stored
// profile is a failure (exit 1): see noProfileExit.
std::optional<Uuid> profileID(Invocation& in, const std::string& text, const char* verb) {
  auto id = Uuid::parse(text);
  if (!id) {
    in.err << "vindleproxy " << verb << ": '" << text << "' is not a profile id; 'vindleproxy profile list' shows them\n";
    return std::nullopt;
  }
  if (!in.services.profiles().profile(*id)) {
    in.err << "vindleproxy " << verb << ": no profile with id " << text << "\n";
    return std::nullopt;
  }
  return id;
}

int noProfileExit(const std::string& text) { return Uuid::parse(text) ? kExitFailure : kExitUsage; }

Json quotaJSON(const storage::ProfileRecord& r) {
  auto info = r.subscriptionInfo();
  if (!info) return Json(nullptr);
  Json out = Json::object();
  if (info->upload) out["upload"] = *info->upload;
  if (info->download) out["download"] = *info->download;
  if (info->total) out["total"] = *info->total;
  if (info->expire) out["expire"] = static_cast<std::int64_t>(info->expire->unixSeconds());
  return out;
}

// A provider's status with its lastError in words.
Json wordedStatus(Json status) {
  if (auto error = status.find("lastError"); error != status.end() && error->is_string())
    *error = storedFindingMessage(error->get<std::string>());
  return status;
}

Json providerList(const std::vector<Json>& statuses, std::size_t from, std::size_t to) {
  Json list = Json::array();
  for (std::size_t i = from; i < to && i < statuses.size(); ++i) list.push_back(wordedStatus(statuses[i]));
  return list;
}

// The import report: what the document yielded, each provider's outcome, the
// DNS summary and the stages the import went through.
Json reportJSON(const profiles::ProfileStore::Imported& imported, const std::vector<std::string>& stages,
                const std::vector<ConfigDiagnostic>& findings, double seconds, const std::string& preview) {
  const auto& r = imported.record;
  const auto& doc = imported.document;
  Json out = Json::object();
  out["id"] = r.id.string();
  out["name"] = r.name;
  out["format"] = r.format;
  out["detected"] = std::string(profiles::rawValue(doc.detected));
  out["refreshed"] = imported.refreshed;
  out["proxies"] = r.proxyCount;
  out["groups"] = r.groupCount;
  out["rules"] = r.ruleCount;
  Json groups = Json::array();
  for (const auto& g : doc.resolved.groups) groups.push_back(g.tag);
  out["groupNames"] = std::move(groups);
  out["unsupportedProxies"] = doc.unsupportedProxies;
  out["subscriptionUserInfo"] = quotaJSON(r);
  out["providers"] = providerList(doc.resolved.providers, 0, doc.resolved.providers.size());
  out["proxyProviders"] = providerList(doc.resolved.providers, 0, doc.proxyProviderCount);
  out["ruleProviders"] = providerList(doc.resolved.providers, doc.proxyProviderCount, doc.resolved.providers.size());
  out["dnsSummary"] = doc.dnsSummary;
  out["summary"] = profiles::profileSummary(r);
  out["active"] = imported.activated;
  out["activationError"] = imported.activationError ? Json(message(*imported.activationError)) : Json(nullptr);
  out["stages"] = stages;
  out["duration"] = seconds;
  out["rawPreview"] = preview;
  Json list = Json::array();
  bool errors = false;
  for (const auto& d : findings) {
    list.push_back(diagnosticJSON(d));
    errors = errors || d.severity == ConfigDiagnostic::Severity::error;
  }
  out["diagnostics"] = std::move(list);
  out["hasErrors"] = errors;
  return out;
}

int runImport(Invocation& in) {
  // A subscription of tens of thousands of servers passes through several
  // large texts and tables, one after another.
  keepFreedMemoryForReuse();
  const std::string& argument = in.positional.at(0);
  auto started = std::chrono::steady_clock::now();
  std::vector<std::string> stages;
  // Each stage as it comes, into the report and to the person: on a terminal
  // one line rewritten in place (the providers with their count), elsewhere
  // a line of its own on the error stream.
  Progress shown(in);
  subscriptions::ProgressHandler progress = [&](const subscriptions::ImportStage& stage) {
    std::string label = progressLine(stage);
    if (!stages.empty() && stages.back() == label) return;
    stages.push_back(label);
    if (in.json()) return;
    if (!shown.shown()) {
      in.err << label << "\n";
    } else if (stage.kind == subscriptions::ImportStage::Kind::resolvingProviders && stage.total > 0) {
      shown.count("Resolving providers", static_cast<std::size_t>(stage.completed),
                  static_cast<std::size_t>(stage.total));
    } else if (stage.kind != subscriptions::ImportStage::Kind::done) {
      shown.step(label);
    }
  };
  std::string agent = in.option("user-agent").value_or(std::string(subscriptions::kDefaultUserAgent));
  if (agent.find_first_of("\r\n") != std::string::npos) {
    in.err << "vindleproxy profile import: the User-Agent holds a line break\n";
    return kExitUsage;
  }
  progress({subscriptions::ImportStage::Kind::downloading});
  subscriptions::StandardImporter standard;
  subscriptions::ProfileImporter::Outcome outcome;
  std::string name = in.option("name").value_or(nameFor(argument));
  if (isURL(argument)) {
    outcome = standard.importer.importURL(argument, name, agent, progress);
  } else {
    shown.finish();
    auto text = readDocument(in, argument, "profile import");
    if (!text) return kExitFailure;
    outcome = standard.importer.importDocument(*text, name, progress);
  }
  shown.finish();
  if (!outcome.imported) {
    printDiagnostics(in.err, outcome.findings);
    in.err << "vindleproxy profile import: " << (outcome.error ? message(*outcome.error) : "") << "\n";
    return kExitFailure;
  }
  auto& imported = *outcome.imported;
  std::vector<ConfigDiagnostic> findings = imported.document.diagnostics;
  findings.insert(findings.end(), imported.activationFindings.begin(), imported.activationFindings.end());
  // A profile of servers alone is stored, not activated, unless asked.
  if (in.flag("activate") && !imported.activated && !imported.activationError) {
    try {
      auto more = profileStore(in).activate(imported.record.id);
      findings.insert(findings.end(), more.begin(), more.end());
      imported.activated = true;
    } catch (const std::exception& e) {
      imported.activationError = profiles::ImportError::of(e);
    }
  }
  // Activating a profile makes its linked entry the active one: the active
  // routing profile follows it there.
  const bool followed = !imported.activated || followWithRoutingProfile(in, "profile import");
  const auto& r = imported.record;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (in.json()) {
    in.out << writeJSON(reportJSON(imported, stages, findings, seconds, outcome.preview), {.pretty = true})
           << "\n";
  } else {
    in.out << r.id.string() << "  " << r.name << "  " << r.format << "  " << r.proxyCount << " proxies, "
           << r.groupCount << " groups, " << r.ruleCount << " rules" << (imported.refreshed ? "  (refreshed)" : "")
           << (imported.activated ? "  [active]" : "") << "\n";
    if (imported.document.format == "Clash YAML") in.out << "DNS: " << imported.document.dnsSummary << "\n";
    for (const auto& status : imported.document.resolved.providers) {
      in.out << "provider " << status.value("name", std::string()) << ": ";
      if (auto error = status.find("lastError"); error != status.end() && error->is_string())
        in.out << "failed: " << storedFindingMessage(error->get<std::string>()) << "\n";
      else
        in.out << status.value("count", 0) << " entries\n";
    }
    for (const auto& unsupported : imported.document.unsupportedProxies) in.err << "unsupported: " << unsupported << "\n";
    printDiagnostics(in.err, findings);
  }
  if (imported.activationError) {
    in.err << "vindleproxy profile import: the profile is stored but activating it failed: "
           << message(*imported.activationError) << "\n";
    return kExitFailure;
  }
  if (imported.activated) reloadRunningTunnel(in.services);
  return followed ? kExitOk : kExitFailure;
}

int runUpdate(Invocation& in) {
  keepFreedMemoryForReuse();  // as for an import
  auto& repository = in.services.profiles();
  std::vector<Uuid> ids;
  if (in.flag("all")) {
    if (!in.positional.empty()) {
      in.err << "vindleproxy profile update: give an ID or --all, not both\n";
      return kExitUsage;
    }
    for (const auto& p : repository.profiles())
      if (p.sourceURL) ids.push_back(p.id);
  } else {
    if (in.positional.empty()) {
      in.err << "vindleproxy profile update: give an ID or --all\n";
      return kExitUsage;
    }
    auto id = profileID(in, in.positional[0], "profile update");
    if (!id) return noProfileExit(in.positional[0]);
    ids.push_back(*id);
  }
  subscriptions::StandardImporter standard;
  bool failed = false, activeChanged = false;
  Json report = Json::array();
  for (const auto& id : ids) {
    auto outcome = standard.importer.update(id);
    auto record = repository.profile(id);
    std::string name = record ? record->name : std::string();
    Json item = Json::object();
    item["id"] = id.string();
    item["name"] = name;
    if (outcome.imported) {
      item["updated"] = true;
      item["proxies"] = outcome.imported->record.proxyCount;
      item["subscriptionUserInfo"] = quotaJSON(outcome.imported->record);
      activeChanged = activeChanged || outcome.imported->activated;
      if (!in.json())
        in.out << id.string() << "  " << name << "  updated: " << outcome.imported->record.proxyCount << " proxies\n";
    } else {
      failed = true;
      item["updated"] = false;
      const std::string why = outcome.error ? message(*outcome.error) : "";
      item["lastError"] = why;
      if (!in.json()) in.out << id.string() << "  " << name << "  failed: " << why << "\n";
    }
    report.push_back(std::move(item));
  }
  if (in.json()) in.out << writeJSON(report, {.pretty = true}) << "\n";
  if (activeChanged) reloadRunningTunnel(in.services);
  return failed ? kExitFailure : kExitOk;
}

int runProviders(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile providers");
  if (!id) return noProfileExit(in.positional.at(0));
  auto resolved = in.services.profiles().resolved(*id);
  Json list = resolved ? providerList(resolved->providers, 0, resolved->providers.size()) : Json::array();
  in.out << writeJSON(list, {.pretty = true}) << "\n";
  return kExitOk;
}

Json recordJSON(const Invocation& in, const storage::ProfileRecord& p, const std::optional<Uuid>& active) {
  Json item = p.toJSON();
  if (p.lastError) item["lastError"] = storedErrorMessage(*p.lastError);
  item["isActive"] = active == p.id;
  item["fileSize"] = in.services.profiles().profileFileSize(p.id);
  item["summary"] = profiles::profileSummary(p);
  return item;
}

// Oldest first, as the profile list shows them.
std::vector<storage::ProfileRecord> listed(const Invocation& in) {
  auto list = in.services.profiles().profiles();
  std::stable_sort(list.begin(), list.end(), [](const storage::ProfileRecord& a, const storage::ProfileRecord& b) {
    return a.createdAt.unixSeconds() < b.createdAt.unixSeconds();
  });
  return list;
}

int runList(Invocation& in) {
  auto active = in.services.profiles().activeProfileID();
  auto list = listed(in);
  if (in.json()) {
    Json out = Json::object();
    Json items = Json::array();
    for (const auto& p : list) items.push_back(recordJSON(in, p, active));
    out["profiles"] = std::move(items);
    out["activeProfileId"] = active ? Json(active->string()) : Json(nullptr);
    in.out << writeJSON(out, {.pretty = true}) << "\n";
    return kExitOk;
  }
  if (list.empty()) in.err << "no profiles imported; 'vindleproxy profile import FILE|URL' adds one\n";
  for (const auto& p : list) {
    in.out << p.id.string() << "  " << p.name << "  " << p.format << "  " << profiles::profileSummary(p)
           << (active == p.id ? "  [active]" : "") << (p.lastError ? "  (last update failed)" : "") << "\n";
  }
  return kExitOk;
}

int runShow(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile show");
  if (!id) return noProfileExit(in.positional.at(0));
  auto& repository = in.services.profiles();
  auto record = repository.profile(*id);
  Json item = recordJSON(in, *record, repository.activeProfileID());
  if (record->sourceURL) item["sourceURL"] = net::redactedURL(*record->sourceURL);  // tokens stay out of sight
  if (auto resolved = repository.resolved(*id)) {
    Json groups = Json::array();
    for (const auto& g : resolved->groups) {
      Json group = Json::object();
      group["name"] = g.tag;
      group["members"] = g.members;
      if (g.selected >= 0 && static_cast<std::size_t>(g.selected) < g.members.size())
        group["selected"] = g.members[static_cast<std::size_t>(g.selected)];
      groups.push_back(std::move(group));
    }
    item["groups"] = std::move(groups);
    item["providers"] = providerList(resolved->providers, 0, resolved->providers.size());
  }
  if (in.json()) {
    in.out << writeJSON(item, {.pretty = true}) << "\n";
    return kExitOk;
  }
  in.out << record->name << (item["isActive"].get<bool>() ? "  [active]" : "") << "\n"
         << "id: " << record->id.string() << "\nformat: " << record->format << "\n"
         << profiles::profileSummary(*record) << "\n";
  if (record->sourceURL) in.out << "source: " << net::redactedURL(*record->sourceURL) << "\n";
  if (record->lastError) in.out << "last update failed: " << storedErrorMessage(*record->lastError) << "\n";
  if (item.contains("groups"))
    for (const auto& g : item["groups"])
      in.out << "group " << g["name"].get<std::string>() << ": " << g.value("selected", std::string("-")) << "\n";
  return kExitOk;
}

int runActivate(Invocation& in) {
  auto store = cleanProfileStore(in);
  const std::string& argument = in.positional.at(0);
  if (argument == "none") {
    if (!store.deactivate()) return storeWriteFailed(in, "profile activate", "the active profile");
  } else {
    auto id = profileID(in, argument, "profile activate");
    if (!id) return noProfileExit(argument);
    try {
      printDiagnostics(in.err, store.activate(*id));
      if (!followWithRoutingProfile(in, "profile activate")) return kExitFailure;
    } catch (const std::exception& e) {
      in.err << "vindleproxy profile activate: activating the profile failed: " << message(profiles::ImportError::of(e))
             << "\n";
      return kExitFailure;
    }
  }
  in.out << "active profile: " << argument << " (" << reloadRunningTunnel(in.services) << ")\n";
  return kExitOk;
}

int runDeactivate(Invocation& in) {
  auto store = cleanProfileStore(in);
  bool wasActive = in.services.profiles().activeProfileID().has_value();
  if (!store.deactivate()) return storeWriteFailed(in, "profile deactivate", "the active profile");
  if (!wasActive) {
    in.out << "no profile was active\n";
    return kExitOk;
  }
  in.out << "no profile active (" << reloadRunningTunnel(in.services) << ")\n";
  return kExitOk;
}

int runDuplicate(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile duplicate");
  if (!id) return noProfileExit(in.positional.at(0));
  auto store = profileStore(in);
  if (!store.document(*id)) {
    in.err << "vindleproxy profile duplicate: the profile's document cannot be read\n";
    return kExitFailure;
  }
  auto copy = store.duplicate(*id);
  if (!copy) return storeWriteFailed(in, "profile duplicate", "the copy of the profile");
  in.out << copy->id.string() << "  " << copy->name << "\n";
  return kExitOk;
}

int runDelete(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile delete");
  if (!id) return noProfileExit(in.positional.at(0));
  auto& repository = in.services.profiles();
  bool wasActive = repository.activeProfileID() == id;
  if (!cleanProfileStore(in).deleteProfile(*id))
    return storeWriteFailed(in, "profile delete", "the profile's records");
  in.out << "deleted " << id->string();
  if (wasActive) {
    auto now = repository.activeProfileID();
    in.out << "; active profile: " << (now ? now->string() : std::string("none")) << " (" << reloadRunningTunnel(in.services)
           << ")";
  }
  in.out << "\n";
  return kExitOk;
}

int runExport(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile export");
  if (!id) return noProfileExit(in.positional.at(0));
  std::string format = in.option("format").value_or("clash");
  if (format != "clash" && format != "conf") {
    in.err << "vindleproxy profile export: unknown format \"" << format << "\": use clash or conf\n";
    return kExitUsage;
  }
  auto kind = format == "clash" ? profiles::ProfileStore::ExportFormat::clash : profiles::ProfileStore::ExportFormat::conf;
  auto store = profileStore(in);
  auto output = in.option("output");
  if (!output || *output == "-") {
    std::string error;
    auto text = store.exportText(*id, kind, error);
    if (!text) {
      in.err << "vindleproxy profile export: " << error << "\n";
      return kExitFailure;
    }
    in.out << *text;
    return kExitOk;
  }
  auto exported = store.exportProfile(*id, kind, std::filesystem::path(*output));
  if (!exported.file) {
    in.err << "vindleproxy profile export: " << exported.error << "\n";
    return kExitFailure;
  }
  in.out << exported.file->string() << "\n";
  return kExitOk;
}

}  // namespace

void addProfileVerbs(CommandLine& commandLine) {
  commandLine.add({"profile import", "FILE|URL|-",
                   "import a Clash, sing-box or Surge profile or a list of share links (a known URL refreshes its "
                   "profile); one with groups or rules becomes active; prints its report",
                   {{"name", true, "the profile's name"},
                    {"user-agent", true, "the User-Agent a subscription URL is fetched with (clash.meta/1.19.0)"},
                    {"activate", false, "make it active even when it holds servers alone"},
                    {"json", false, "print the report as JSON"}},
                   1, 1, runImport});
  commandLine.add({"profile update", "ID|--all",
                   "fetch a subscription profile again; a failure keeps the stored profile and records its lastError",
                   {{"all", false, "every profile imported from a URL"}, {"json", false, "print the outcome as JSON"}},
                   0, 1, runUpdate});
  commandLine.add({"profile providers", "ID",
                   "print the status of a profile's proxy and rule providers and GeoSite lists as JSON", {}, 1, 1,
                   runProviders});
  commandLine.add({"profile list", "", "list the imported profiles, oldest first",
                   {{"json", false, "print the records as JSON"}}, 0, 0, runList});
  commandLine.add({"profile show", "ID", "print one profile: counts, source, last error, groups with their picks",
                   {{"json", false, "print it as JSON"}}, 1, 1, runShow});
  commandLine.add({"profile activate", "ID|none", "make a profile active (none: no profile); a running tunnel reloads",
                   {}, 1, 1, runActivate});
  commandLine.add({"profile deactivate", "",
                   "no profile active: the first configuration entry of no profile (or a new \"Default\") is used; a "
                   "running tunnel reloads", {}, 0, 0, runDeactivate});
  commandLine.add({"profile duplicate", "ID", "store a copy of a profile named \"<name> Copy\"; prints its id", {}, 1,
                   1, runDuplicate});
  commandLine.add({"profile delete", "ID",
                   "delete a profile with its linked configuration and servers; deleting the active one activates the "
                   "first remaining profile", {}, 1, 1, runDelete});
  commandLine.add({"profile export", "ID",
                   "print a profile's stored document, or with --format conf its linked configuration",
                   {{"format", true, "clash (default) or conf"},
                    {"output", true, "write it to this file instead (mode 0600)"}},
                   1, 1, runExport});
  commandLine.add({"profile check", "FILE|-",
                   "read a Clash profile and print its counts and findings as JSON (or, with --emit, the normalised "
                   "text)", {{"emit", false, "print the profile as it would be stored"}}, 1, 1, runCheck});
}

}  // namespace vindle::cli
