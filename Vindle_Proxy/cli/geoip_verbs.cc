#include <cstdlib>
#include <ostream>

#include "cli/messages.h"
#include "cli/verbs.h"
#include "cli/progress.h"
#include "geoip/geoip_manager.h"
#include "geoip/geoip_reader.h"
#include "geoip/geoip_updater.h"
#include "storage/app_logger.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"

namespace vindle::cli {

namespace {

geoip::GeoIPManager::FileLog fileLog(const Invocation& inv) {
  return [services = inv.services](const std::string& line) { services.log().log(line, "INFO"); };
}

int geoipLookup(Invocation& inv) {
  const std::string& address = inv.positional[0];
  std::string path;
  if (auto db = inv.option("db")) {
    path = *db;
  } else {
    geoip::GeoIPManager manager(geoip::defaultGeoIPPaths());
    auto [resolved, source] = manager.resolveDatabasePath(geoip::GeoIPManager::kCountryFileName);
    if (!resolved) {
      inv.err << "vindleproxy geoip lookup: no country database (source " << geoip::sourceName(source) << ")\n";
      return kExitFailure;
    }
    path = resolved->string();
  }
  auto reader = geoip::GeoIPReader::open(path);
  if (!reader.ok()) {
    inv.err << "vindleproxy geoip lookup: " << message(*reader.error) << "\n";
    return kExitFailure;
  }
  if (inv.json()) {
    auto text = (*reader.value)->lookupJSONText(address);
    if (!text.ok()) {
      inv.err << "vindleproxy geoip lookup: " << message(*text.error) << "\n";
      return kExitFailure;
    }
    inv.out << *text.value << "\n";
    return kExitOk;
  }
  auto record = (*reader.value)->lookup(address);
  if (!record.ok()) {
    inv.err << "vindleproxy geoip lookup: " << message(*record.error) << "\n";
    return kExitFailure;
  }
  inv.out << geoip::describe(*record.value) << "\n";
  return kExitOk;
}

nlohmann::json infoJSON(const geoip::GeoIPDatabaseInfo& info) {
  nlohmann::json j = {{"databaseType", info.databaseType}, {"nodeCount", info.nodeCount},
                      {"ipVersion", info.ipVersion},       {"recordSize", info.recordSize},
                      {"fileSizeBytes", info.fileSizeBytes}, {"source", geoip::sourceName(info.source)}};
  if (info.buildDate) j["buildDate"] = *info.buildDate;
  return j;
}

int geoipInfo(Invocation& inv) {
  geoip::GeoIPManager manager(geoip::defaultGeoIPPaths(), fileLog(inv));
  nlohmann::json out = {{"country", infoJSON(manager.countryDatabaseInfo())},
                        {"asn", infoJSON(manager.asnDatabaseInfo())},
                        {"selfTest", manager.selfTestText()}};
  if (inv.json()) {
    inv.out << out.dump(2) << "\n";
    return kExitOk;
  }
  for (const char* kind : {"country", "asn"}) {
    const auto& i = out[kind];
    if (i["source"] == geoip::sourceName(geoip::GeoIPDatabaseSource::missing)) {
      inv.out << kind << ": no database; 'vindleproxy geoip update' downloads one\n";
      continue;
    }
    inv.out << kind << ": " << i["databaseType"].get<std::string>() << " (" << i["source"].get<std::string>()
            << "), " << i["fileSizeBytes"] << " bytes, " << i["nodeCount"] << " nodes, IPv" << i["ipVersion"]
            << ", " << i["recordSize"] << "-bit records";
    if (i.contains("buildDate")) inv.out << ", built " << i["buildDate"];
    inv.out << "\n";
  }
  return kExitOk;
}

class StoredUpdaterSettings final : public geoip::UpdaterSettings {
 public:
  explicit StoredUpdaterSettings(storage::AppGroupStore& store) : store_(store) {}
  std::optional<std::string> mirrorBaseURL() const override { return store().geoIPMirrorBaseURL(); }
  bool setMirrorBaseURL(const std::optional<std::string>& url) override { return store().setGeoIPMirrorBaseURL(url); }
  std::optional<double> lastUpdated() const override { return store().geoIPLastUpdated(); }
  bool setLastUpdated(std::optional<double> v) override { return store().setGeoIPLastUpdated(v); }

 private:
  storage::AppGroupStore& store() const { return store_; }

  storage::AppGroupStore& store_;
};

// Tests point the updater at a private CA and lower the size cap.
geoip::GeoIPUpdaterOptions updaterOptions() { return geoip::GeoIPUpdaterOptions::fromEnvironment(); }

int geoipUpdate(Invocation& inv) {
  geoip::GeoIPManager manager(geoip::defaultGeoIPPaths(), fileLog(inv));
  StoredUpdaterSettings settings(inv.services.settings());
  geoip::GeoIPUpdater updater(manager, settings, updaterOptions());
  if (auto mirror = inv.option("mirror"); mirror && !updater.setMirrorBaseURL(*mirror)) {
    saySettingsNotWritten(inv.err, "geoip update", "the mirror");
    return kExitFailure;
  }
  // On a terminal: which of the four steps runs, with a count.
  Progress shown(inv);
  auto result = updater.update([&shown](geoip::UpdateProgress step) {
    switch (step) {
      case geoip::UpdateProgress::downloadingCountry: shown.count("Downloading the country database", 0, 4); break;
      case geoip::UpdateProgress::downloadingASN: shown.count("Downloading the ASN database", 1, 4); break;
      case geoip::UpdateProgress::validating: shown.count("Checking the databases", 2, 4); break;
      case geoip::UpdateProgress::installing: shown.count("Installing the databases", 3, 4); break;
      case geoip::UpdateProgress::done: shown.finish(); break;
    }
  });
  shown.finish();
  if (result.error) {
    inv.err << "vindleproxy geoip update: " << message(*result.error) << "\n";
    return kExitFailure;
  }
  inv.out << "country: " << result.infos->first.databaseType << " (" << geoip::sourceName(result.infos->first.source)
          << ")\nasn: " << result.infos->second.databaseType << " ("
          << geoip::sourceName(result.infos->second.source) << ")\n";
  if (!result.lastUpdatedStored) {
    inv.err << "vindleproxy geoip update: the new databases are in use, but " << settingsNotWritten("the time of the update")
            << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

int geoipRevert(Invocation& inv) {
  geoip::GeoIPManager manager(geoip::defaultGeoIPPaths(), fileLog(inv));
  StoredUpdaterSettings settings(inv.services.settings());
  geoip::GeoIPUpdater updater(manager, settings, updaterOptions());
  if (!updater.revertToBundled()) {
    inv.err << "vindleproxy geoip revert: a downloaded database could not be removed, or the settings file did not "
               "take the change; it stays in use\n";
    return kExitFailure;
  }
  inv.out << "country: " << geoip::sourceName(manager.countryDatabaseInfo().source)
          << "\nasn: " << geoip::sourceName(manager.asnDatabaseInfo().source) << "\n";
  return kExitOk;
}

}  // namespace

void addGeoIPVerbs(CommandLine& commandLine) {
  commandLine.add({"geoip lookup", "ADDR", "print the GeoIP record of an IP address",
                   {{"db", true, "database file (default: the current country database)"},
                    {"json", false, "print JSON"}},
                   1, 1, geoipLookup});
  commandLine.add({"geoip info", "", "describe the country and ASN databases in use",
                   {{"json", false, "print JSON"}}, 0, 0, geoipInfo});
  commandLine.add({"geoip update", "", "download fresh databases from the mirror (https) and install both",
                   {{"mirror", true, "base URL of the mirror, stored for later updates (empty: the default)"}}, 0, 0,
                   geoipUpdate});
  commandLine.add({"geoip revert", "", "remove the updated databases and use the packaged ones", {}, 0, 0,
                   geoipRevert});
}

}  // namespace vindle::cli
