#include <algorithm>
#include <iostream>

#include "cli/verbs.h"
#include "storage/config_repository.h"
#include "support/json.h"

namespace vindle::cli {

namespace {

using storage::ConfigEntry;
using storage::ConfigRepository;

void printEntry(std::ostream& out, const ConfigEntry& e, const std::optional<Uuid>& active) {
  out << e.id.string() << "  " << e.name;
  if (e.isDefault) out << "  [default]";
  if (active == e.id) out << "  [active]";
  out << "\n";
}

int configEnsureDefault(Invocation& inv) {
  auto& repository = ConfigRepository::shared();
  ConfigEntry entry = repository.ensureDefaultEntry();
  if (inv.json()) {
    inv.out << writeJSON(entry.toJSON(), kStoredJSON) << "\n";
  } else {
    printEntry(inv.out, entry, repository.activeConfigID());
  }
  return kExitOk;
}

int configList(Invocation& inv) {
  auto& repository = ConfigRepository::shared();
  auto list = repository.entries();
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
  for (const auto& e : list) printEntry(inv.out, e, active);
  return kExitOk;
}

std::optional<Uuid> existingEntry(Invocation& inv, const char* verb) {
  auto id = Uuid::parse(inv.positional[0]);
  if (!id) {
    inv.err << "vindleproxy config " << verb << ": '" << inv.positional[0] << "' is not an entry id\n";
    return std::nullopt;
  }
  auto list = ConfigRepository::shared().entries();
  if (std::none_of(list.begin(), list.end(), [&](const ConfigEntry& e) { return e.id == *id; })) {
    inv.err << "vindleproxy config " << verb << ": no configuration entry with id " << id->string() << "\n";
    return std::nullopt;
  }
  return id;
}

int configActivate(Invocation& inv) {
  auto id = existingEntry(inv, "activate");
  if (!id) return kExitFailure;
  ConfigRepository::shared().setActiveConfigID(*id);
  return kExitOk;
}

int configDelete(Invocation& inv) {
  auto id = existingEntry(inv, "delete");
  if (!id) return kExitFailure;
  ConfigRepository::shared().deleteEntry(*id);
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
  commandLine.add({"config delete", "ID", "delete a configuration entry", {}, 1, 1, configDelete});
}

}  // namespace vindle::cli
