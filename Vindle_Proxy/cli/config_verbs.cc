#include <algorithm>
#include <filesystem>
#include <iostream>

#include "cli/verbs.h"
#include "profiles/conf_file.h"
#include "profiles/conf_import.h"
#include "profiles/profile_store.h"
#include "storage/app_logger.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"
#include "support/files.h"
#include "support/json.h"
#include "support/url.h"

namespace vindle::cli {

namespace {

using storage::ConfigEntry;

void printEntry(std::ostream& out, const ConfigEntry& e, const std::optional<Uuid>& active) {
  out << e.id.string() << "  " << e.name;
  if (e.isDefault) out << "  [default]";
  if (active == e.id) out << "  [active]";
  out << "\n";
}

int configEnsureDefault(Invocation& inv) {
  auto& repository = inv.services.configs();
  auto stored = repository.ensureDefaultEntryStored();
  if (!stored) return storeWriteFailed(inv, "config ensure-default", "the configuration entries");
  const ConfigEntry& entry = *stored;
  if (inv.json()) {
    inv.out << writeJSON(entry.toJSON(), kStoredJSON) << "\n";
  } else {
    printEntry(inv.out, entry, repository.activeConfigID());
  }
  return kExitOk;
}

int configList(Invocation& inv) {
  auto& repository = inv.services.configs();
  // The names alone need the list alone; the JSON holds the entries whole.
  auto list = inv.json() ? repository.entries() : repository.entryHeads();
  auto active = repository.activeConfigID();
  if (inv.json()) {
    Json out = Json::object();
    out["entries"] = encodeList(list, DateStrategy::iso8601);
    out["activeConfigId"] = active ? Json(active->string()) : Json(nullptr);
    auto def = repository.defaultConfigID();
    out["defaultConfigId"] = def ? Json(def->string()) : Json(nullptr);
    inv.out << writeJSON(out, kStoredJSON) << "\n";
    return kExitOk;
  }
  if (list.empty()) inv.err << "no configuration entries; 'vindleproxy config ensure-default' makes the default one\n";
  for (const auto& e : list) printEntry(inv.out, e, active);
  return kExitOk;
}

std::optional<Uuid> existingEntry(Invocation& inv, const char* verb) {
  auto id = Uuid::parse(inv.positional[0]);
  if (!id) {
    inv.err << "vindleproxy config " << verb << ": '" << inv.positional[0] << "' is not an entry id\n";
    return std::nullopt;
  }
  auto list = inv.services.configs().entryHeads();
  if (std::none_of(list.begin(), list.end(), [&](const ConfigEntry& e) { return e.id == *id; })) {
    inv.err << "vindleproxy config " << verb << ": no configuration entry with id " << id->string() << "\n";
    return std::nullopt;
  }
  return id;
}

profiles::ProfileStore configProfileStore(const Invocation& inv) {
  const auto& core = inv.services;
  return profiles::ProfileStore(core.settings(), core.profiles(), core.servers(), core.configs());
}

int configActivate(Invocation& inv) {
  auto id = existingEntry(inv, "activate");
  if (!id) return kExitFailure;
  // An entry linked to a profile activates that profile.
  if (!configProfileStore(inv).useConfig(*id))
    return storeWriteFailed(inv, "config activate", "the active configuration");
  // The active routing profile follows the user to the entry now in use.
  if (!followWithRoutingProfile(inv, "config activate")) return kExitFailure;
  inv.out << "active configuration: " << id->string() << " (" << reloadRunningTunnel(inv.services) << ")\n";
  return kExitOk;
}

int configDelete(Invocation& inv) {
  auto id = existingEntry(inv, "delete");
  if (!id) return kExitFailure;
  // The entry of a profile goes with its profile; the active entry gives way
  // to the one the repository picks in its place.
  bool active = inv.services.configs().activeConfigID() == id;
  if (!configProfileStore(inv).deleteConfig(*id))
    return storeWriteFailed(inv, "config delete", "the configuration entries");
  if (active) inv.out << "deleted the active configuration (" << reloadRunningTunnel(inv.services) << ")\n";
  return kExitOk;
}

// A ".conf" profile from a file or standard input becomes a new entry.
int configImport(Invocation& inv) {
  const std::string& argument = inv.positional[0];
  auto text = readDocument(inv, argument, "config import");
  if (!text) return kExitFailure;
  const std::string source = argument == "-" ? std::string("standard input") : argument;
  auto imported = profiles::importConfEntry(*text, inv.option("name").value_or(profiles::confEntryName(argument)),
                                            inv.services.configs(), inv.services.settings().storeDirectory());
  if (imported.failure) {
    using Failure = profiles::ConfEntryImport::Failure;
    switch (*imported.failure) {
      case Failure::notText:
        inv.err << "vindleproxy config import: " << source << " is not a text profile (not UTF-8 text); nothing was stored\n";
        return kExitFailure;
      case Failure::nothingUnderstood:
        inv.err << "vindleproxy config import: " << source
                << " holds no section line or rule of a \".conf\" profile ([General], [Rule], [Proxy Group], ...);"
                   " nothing was stored\n";
        return kExitFailure;
      case Failure::mapLocalFiles:
        inv.err << "vindleproxy config import: the map-local answers cannot be written to the shared directory: "
                << imported.detail << "; nothing was stored\n";
        return kExitFailure;
      case Failure::storeWrite: return storeWriteFailed(inv, "config import", "the configuration entry");
    }
  }
  const ConfigEntry& entry = *imported.entry;
  if (inv.flag("activate") && !inv.services.configs().setActiveConfigID(entry.id))
    return storeWriteFailed(inv, "config import", "the active configuration");
  inv.out << entry.id.string() << "  " << entry.name << "  " << entry.configuration.rules.size() << " rules, "
          << entry.configuration.proxyGroups.size() << " groups\n";
  return kExitOk;
}

int configExport(Invocation& inv) {
  auto id = existingEntry(inv, "export");
  if (!id) return kExitFailure;
  if (auto e = inv.services.configs().entry(*id)) inv.out << profiles::ConfWriter::write(e->configuration) << "\n";
  return kExitOk;
}

}  // namespace

void addConfigVerbs(CommandLine& commandLine) {
  commandLine.add({"config ensure-default", "",
                   "create the built-in \"default.conf\" entry when it is missing and make it default and active",
                   {{"json", false, "print the entry as JSON"}}, 0, 0, configEnsureDefault});
  commandLine.add({"config list", "", "list the configuration entries",
                   {{"json", false, "print the entries and pointers as JSON"}}, 0, 0, configList});
  commandLine.add({"config activate", "ID", "make a configuration entry the active one", {}, 1, 1, configActivate});
  commandLine.add({"config import", "FILE|URL|-", "store a \".conf\" profile as a new configuration entry",
                   {{"name", true, "the entry's name"}, {"activate", false, "make it the active entry"}}, 1, 1,
                   configImport});
  commandLine.add({"config export", "ID", "print a configuration entry as a \".conf\" profile", {}, 1, 1,
                   configExport});
  commandLine.add({"config delete", "ID", "delete a configuration entry", {}, 1, 1, configDelete});
}

}  // namespace vindle::cli
