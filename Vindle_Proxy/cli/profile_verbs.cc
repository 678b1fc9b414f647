// vindleproxy profile check | import | update | providers | list | activate |
// export: reads a Clash profile the way an import does and reports what was
// understood; imports Clash, sing-box, Surge and share-link documents from a
// file, standard input or a subscription URL (its quota, providers and
// GeoSite lists resolved); updates subscriptions; lists, activates and
// exports stored profiles.

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "clash/clash_emitter.h"
#include "clash/clash_parser.h"
#include "cli/verbs.h"
#include "profiles/conf_file.h"
#include "profiles/profile_store.h"
#include "rules/routing_profile_store.h"
#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "subscriptions/profile_import.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

// Reads at most one byte past the reader's cap, so an oversized file is
// refused without being held whole.
bool readInput(Invocation& in, std::string& text) {
  const std::size_t cap = yaml::ReadLimits{}.maxBytes + 1;
  const std::string& argument = in.positional.at(0);
  std::ifstream file;
  std::istream* stream = &in.in;
  if (argument != "-") {
    file.open(argument, std::ios::binary);
    if (!file) {
      in.err << "cannot open " << argument << "\n";
      return false;
    }
    stream = &file;
  }
  text.resize(cap);
  stream->read(text.data(), static_cast<std::streamsize>(cap));
  text.resize(static_cast<std::size_t>(stream->gcount()));
  return true;
}

Json diagnosticJSON(const ConfigDiagnostic& d) {
  Json out = Json::object();
  out["severity"] = std::string(ConfigDiagnostic::rawValue(d.severity));
  out["message"] = d.message;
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
    in.err << parsed.error->errorDescription() << "\n";
    return kExitUsage;
  }
  const ClashConfig& config = *parsed.config;
  if (!in.flag("emit")) {
    in.out << writeJSON(report(config), {.pretty = true}) << "\n";
    return kExitOk;
  }
  for (const auto& d : config.diagnostics) {
    in.err << ConfigDiagnostic::rawValue(d.severity) << ": " << d.message;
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

profiles::ProfileStore profileStore() {
  return profiles::ProfileStore(storage::AppGroupStore::shared(), storage::ProfileRepository::shared(),
                                storage::ServerRepository::shared(), storage::ConfigRepository::shared());
}

bool isURL(const std::string& argument) {
  auto colon = argument.find("://");
  return colon != std::string::npos && colon > 0 && argument.find_first_of("/\\") > colon;
}

// The name a profile takes from its source: the file name without its
// extension, or the URL's file name (yaml, yml, conf, txt) or host.
std::string nameFor(const std::string& argument) {
  if (argument == "-") return "Pasted Config";
  std::string path = argument;
  std::string host;
  if (isURL(argument)) {
    auto rest = argument.substr(argument.find("://") + 3);
    auto slash = rest.find('/');
    host = rest.substr(0, slash);
    if (auto at = host.rfind('@'); at != std::string::npos) host = host.substr(at + 1);
    path = slash == std::string::npos ? "" : rest.substr(slash);
    path = path.substr(0, path.find_first_of("?#"));
  }
  std::filesystem::path p(path);
  std::string ext = ClashCompat::lowercased(p.extension().string());
  std::string stem = p.stem().string();
  bool known = ext == ".yaml" || ext == ".yml" || ext == ".conf" || ext == ".txt";
  if (!isURL(argument)) return stem.empty() ? argument : stem;
  if (known && !stem.empty()) return stem;
  for (size_t at; (at = host.find("www.")) != std::string::npos;) host.erase(at, 4);
  return host.empty() ? "Subscription" : host;
}

}  // namespace

// A file, "-" or an http(s) address; at most 32 MiB.
std::optional<std::string> readDocument(Invocation& in, const std::string& argument, const char* verb) {
  if (isURL(argument)) {
    auto fetched = profiles::fetchProfileURL(argument);
    if (!fetched.body) {
      in.err << "vindleproxy " << verb << ": cannot fetch the address: " << fetched.error << "\n";
      return std::nullopt;
    }
    return fetched.body;
  }
  std::ifstream file;
  std::istream* stream = &in.in;
  if (argument != "-") {
    file.open(argument, std::ios::binary);
    if (!file) {
      in.err << "vindleproxy " << verb << ": cannot open " << argument << "\n";
      return std::nullopt;
    }
    stream = &file;
  }
  std::string text(profiles::kMaxProfileBytes + 1, '\0');
  stream->read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(stream->gcount()));
  if (text.size() > profiles::kMaxProfileBytes) {
    in.err << "vindleproxy " << verb << ": the document is larger than 32 MiB\n";
    return std::nullopt;
  }
  return text;
}

namespace {

void printDiagnostics(std::ostream& err, const std::vector<ConfigDiagnostic>& list) {
  for (const auto& d : list) {
    err << ConfigDiagnostic::rawValue(d.severity) << ": " << d.message;
    if (d.path) err << " (" << *d.path << (d.line ? ", line " + std::to_string(*d.line) : "") << ")";
    err << "\n";
  }
}

std::optional<Uuid> profileID(Invocation& in, const std::string& text, const char* verb) {
  auto id = Uuid::parse(text);
  if (!id || !storage::ProfileRepository::shared().profile(*id)) {
    in.err << "vindleproxy " << verb << ": no profile with id " << text << "\n";
    return std::nullopt;
  }
  return id;
}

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

// A subscription URL goes through subscription import: the given
// User-Agent, its quota, providers and GeoSite lists.
std::optional<profiles::ProfileStore::Imported> importFromURL(Invocation& in, const std::string& url) {
  subscriptions::StandardImporter standard;
  std::string agent = in.option("user-agent").value_or(std::string(subscriptions::kDefaultUserAgent));
  if (agent.find_first_of("\r\n") != std::string::npos) {
    in.err << "vindleproxy profile import: the User-Agent holds a line break\n";
    return std::nullopt;
  }
  auto outcome = standard.importer.importURL(url, in.option("name").value_or(nameFor(url)), agent);
  if (!outcome.imported) {
    in.err << "vindleproxy profile import: " << outcome.error << "\n";
    return std::nullopt;
  }
  return std::move(outcome.imported);
}

// Activating a profile makes its linked entry the active one: the active
// routing profile follows it there.
void followWithRoutingProfile() {
  rules::RoutingProfileStore(storage::AppGroupStore::shared(), storage::ConfigRepository::shared()).reapplyActive();
}

int runImport(Invocation& in) {
  const std::string& argument = in.positional.at(0);
  auto store = profileStore();
  try {
    std::optional<profiles::ProfileStore::Imported> fromURL;
    if (isURL(argument)) {
      fromURL = importFromURL(in, argument);
      if (!fromURL) return kExitFailure;
    }
    std::optional<std::string> text;
    if (!fromURL) {
      text = readDocument(in, argument, "profile import");
      if (!text) return kExitFailure;
    }
    auto imported = fromURL ? std::move(*fromURL)
                            : store.importText(*text, in.option("name").value_or(nameFor(argument)), std::nullopt);
    std::vector<ConfigDiagnostic> findings = imported.document.diagnostics;
    if (in.flag("activate")) {
      auto more = store.activate(imported.record.id);
      findings.insert(findings.end(), more.begin(), more.end());
      followWithRoutingProfile();
    }
    const auto& r = imported.record;
    if (in.json()) {
      Json out = Json::object();
      out["id"] = r.id.string();
      out["name"] = r.name;
      out["format"] = r.format;
      out["detected"] = std::string(profiles::rawValue(imported.document.detected));
      out["proxies"] = r.proxyCount;
      out["groups"] = r.groupCount;
      out["rules"] = r.ruleCount;
      out["unsupportedProxies"] = imported.document.unsupportedProxies;
      out["subscriptionUserInfo"] = quotaJSON(r);
      out["providers"] = imported.document.resolved.providers;
      Json list = Json::array();
      for (const auto& d : findings) list.push_back(diagnosticJSON(d));
      out["diagnostics"] = std::move(list);
      in.out << writeJSON(out, {.pretty = true}) << "\n";
    } else {
      in.out << r.id.string() << "  " << r.name << "  " << r.format << "  " << r.proxyCount << " proxies, "
             << r.groupCount << " groups, " << r.ruleCount << " rules\n";
      for (const auto& name : imported.document.unsupportedProxies) in.err << "unsupported: " << name << "\n";
      printDiagnostics(in.err, findings);
    }
    if (in.flag("activate")) reloadRunningTunnel();
  } catch (const std::exception& e) {
    in.err << "vindleproxy profile import: " << e.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

int runUpdate(Invocation& in) {
  auto& repository = storage::ProfileRepository::shared();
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
    if (!id) return kExitFailure;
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
      activeChanged = activeChanged || repository.activeProfileID() == id;
      if (!in.json())
        in.out << id.string() << "  " << name << "  updated: " << outcome.imported->record.proxyCount << " proxies\n";
    } else {
      failed = true;
      item["updated"] = false;
      item["lastError"] = outcome.error;
      if (!in.json()) in.out << id.string() << "  " << name << "  failed: " << outcome.error << "\n";
    }
    report.push_back(std::move(item));
  }
  if (in.json()) in.out << writeJSON(report, {.pretty = true}) << "\n";
  if (activeChanged) reloadRunningTunnel();
  return failed ? kExitFailure : kExitOk;
}

int runProviders(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile providers");
  if (!id) return kExitFailure;
  auto resolved = storage::ProfileRepository::shared().resolved(*id);
  Json list = resolved ? Json(resolved->providers) : Json::array();
  in.out << writeJSON(list, {.pretty = true}) << "\n";
  return kExitOk;
}

int runList(Invocation& in) {
  auto& repository = storage::ProfileRepository::shared();
  auto active = repository.activeProfileID();
  auto list = repository.profiles();
  if (in.json()) {
    Json out = Json::object();
    Json items = Json::array();
    for (const auto& p : list) items.push_back(p.toJSON());
    out["profiles"] = std::move(items);
    out["activeProfileId"] = active ? Json(active->string()) : Json(nullptr);
    in.out << writeJSON(out, {.pretty = true}) << "\n";
    return kExitOk;
  }
  for (const auto& p : list) {
    in.out << p.id.string() << "  " << p.name << "  " << p.format << "  " << p.proxyCount << " proxies, "
           << p.groupCount << " groups, " << p.ruleCount << " rules" << (active == p.id ? "  [active]" : "") << "\n";
  }
  return kExitOk;
}

int runActivate(Invocation& in) {
  auto store = profileStore();
  const std::string& argument = in.positional.at(0);
  if (argument == "none") {
    store.deactivate();
  } else {
    auto id = profileID(in, argument, "profile activate");
    if (!id) return kExitFailure;
    printDiagnostics(in.err, store.activate(*id));
    followWithRoutingProfile();
  }
  in.out << "active profile: " << argument << " (" << reloadRunningTunnel() << ")\n";
  return kExitOk;
}

int runExport(Invocation& in) {
  auto id = profileID(in, in.positional.at(0), "profile export");
  if (!id) return kExitFailure;
  std::string format = in.option("format").value_or("clash");
  if (format == "clash") {
    auto document = profileStore().document(*id);
    if (!document) {
      in.err << "vindleproxy profile export: the profile's document cannot be read\n";
      return kExitFailure;
    }
    in.out << *document;
    return kExitOk;
  }
  if (format != "conf") {
    in.err << "vindleproxy profile export: unknown format \"" << format << "\": use clash or conf\n";
    return kExitUsage;
  }
  auto record = storage::ProfileRepository::shared().profile(*id);
  if (!record->configEntryID) {
    in.err << "vindleproxy profile export: the profile has no linked configuration yet; activate it first\n";
    return kExitFailure;
  }
  for (const auto& e : storage::ConfigRepository::shared().entries())
    if (e.id == *record->configEntryID) {
      in.out << profiles::ConfWriter::write(e.configuration) << "\n";
      return kExitOk;
    }
  in.err << "vindleproxy profile export: the profile's linked configuration was deleted\n";
  return kExitFailure;
}

}  // namespace

void addProfileVerbs(CommandLine& commandLine) {
  commandLine.add({
      .name = "profile import",
      .arguments = "FILE|URL|-",
      .summary = "import a Clash, sing-box or Surge profile or a list of share links; prints its id and counts",
      .options = {{"name", true, "the profile's name"},
                  {"user-agent", true, "the User-Agent a subscription URL is fetched with (clash.meta/1.19.0)"},
                  {"activate", false, "make it the active profile"},
                  {"json", false, "print the report as JSON"}},
      .minPositional = 1,
      .maxPositional = 1,
      .run = runImport,
  });
  commandLine.add({.name = "profile update",
                   .arguments = "ID|--all",
                   .summary = "fetch a subscription profile again; a failure keeps the stored profile and records "
                              "its lastError",
                   .options = {{"all", false, "every profile imported from a URL"},
                               {"json", false, "print the outcome as JSON"}},
                   .minPositional = 0,
                   .maxPositional = 1,
                   .run = runUpdate});
  commandLine.add({.name = "profile providers",
                   .arguments = "ID",
                   .summary = "print the status of a profile's proxy and rule providers and GeoSite lists as JSON",
                   .options = {},
                   .minPositional = 1,
                   .maxPositional = 1,
                   .run = runProviders});
  commandLine.add({.name = "profile list",
                   .arguments = "",
                   .summary = "list the imported profiles",
                   .options = {{"json", false, "print the records as JSON"}},
                   .minPositional = 0,
                   .maxPositional = 0,
                   .run = runList});
  commandLine.add({.name = "profile activate",
                   .arguments = "ID|none",
                   .summary = "make a profile active (none: no profile); a running tunnel reloads",
                   .options = {},
                   .minPositional = 1,
                   .maxPositional = 1,
                   .run = runActivate});
  commandLine.add({.name = "profile export",
                   .arguments = "ID",
                   .summary = "print a profile's stored document, or with --format conf its linked configuration",
                   .options = {{"format", true, "clash (default) or conf"}},
                   .minPositional = 1,
                   .maxPositional = 1,
                   .run = runExport});
  commandLine.add({
      .name = "profile check",
      .arguments = "FILE|-",
      .summary = "read a Clash profile and print its counts and findings as JSON (or, with --emit, the normalised text)",
      .options = {{"emit", false, "print the profile as it would be stored"}},
      .minPositional = 1,
      .maxPositional = 1,
      .run = runCheck,
  });
}

}  // namespace vindle::cli
