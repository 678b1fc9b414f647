// The profile store's whole-profile operations: duplication, deletion with
// the fallback to another profile or entry, deactivation, switching to and
// deleting configuration entries, the link cleanup, export, and the texts the
// screens show for a profile.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <unordered_set>

#include "model/text.h"
#include "profiles/conf_file.h"
#include "profiles/profile_store.h"
#include "storage/app_logger.h"
#include "support/files.h"

namespace vindle::profiles {

namespace {

using storage::AppLogger;
namespace fs = std::filesystem;

constexpr std::string_view kDot = " \u00B7 ";

AppConfiguration defaultConfiguration() {
  AppConfiguration configuration;
  configuration.general = storage::defaultGeneralSettings();
  return configuration;
}

std::optional<storage::ConfigEntry> entryWithID(storage::ConfigRepository& configs, const Uuid& id) {
  return configs.entry(id);
}

// Drops the servers `gone` picks; the default server moves to the first one
// left when it was among them. Nothing is written when none was picked.
// False when the list could not be written.
bool dropServers(storage::ServerRepository& servers, const std::function<bool(const ProxyServer&)>& gone) {
  std::vector<ProxyServer> kept;
  bool removed = false;
  for (auto& s : servers.servers()) {
    if (gone(s)) {
      removed = true;
      continue;
    }
    kept.push_back(std::move(s));
  }
  if (!removed) return true;
  {
    std::lock_guard guard(servers.lock());
    if (!servers.saveServers(kept)) return false;
  }
  auto current = servers.defaultServerID();
  if (!current) return true;
  if (std::any_of(kept.begin(), kept.end(), [&](const ProxyServer& s) { return s.id == *current; })) return true;
  return servers.setDefaultServerID(kept.empty() ? std::nullopt : std::optional<Uuid>(kept.front().id));
}

// Creates `path` exclusively with mode 0600 and writes `text`; a failed write
// removes what it created.
std::error_code writeExclusively(const fs::path& path, std::string_view text) {
  std::error_code error;
  UniqueFd fd = openNoFollow(path, O_WRONLY | O_CREAT | O_EXCL, 0600, error);
  if (!fd.valid()) return error;
  error = writeAll(fd.get(), text);
  if (!error && ::fsync(fd.get()) != 0) error = std::error_code(errno, std::generic_category());
  if (error) ::unlink(path.c_str());
  return error;
}

}  // namespace

std::string profileSummary(const storage::ProfileRecord& record) {
  auto counted = [](auto count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
  };
  return counted(record.proxyCount, "proxy", "proxies") + std::string(kDot) +
         counted(record.groupCount, "group", "groups") + std::string(kDot) + counted(record.ruleCount, "rule", "rules");
}

std::string previewText(std::string_view text, std::size_t count) {
  // A character spans a few bytes at most in any real text: cut well past
  // the preview, on a character boundary.
  std::size_t cut = std::min(text.size(), count * 32);
  while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
  auto clusters = graphemeClusters(text.substr(0, cut));
  std::string out;
  for (std::size_t i = 0; i < clusters.size() && i < count; ++i) out += clusters[i];
  return out;
}

std::string makeDNSSummary(const std::optional<ClashDNS>& dns) {
  if (!dns || dns->enable != true) return "Off \u2014 using system DNS";
  std::vector<std::string> parts;
  if (dns->enhancedMode) {
    switch (*dns->enhancedMode) {
      case ClashDNS::EnhancedMode::normal: parts.push_back("normal"); break;
      case ClashDNS::EnhancedMode::fakeIP: parts.push_back("fake-ip"); break;
      case ClashDNS::EnhancedMode::redirHost: parts.push_back("redir-host"); break;
    }
  }
  parts.push_back(std::to_string(dns->nameserver.size()) + " nameservers");
  if (!dns->fallback.empty()) parts.push_back(std::to_string(dns->fallback.size()) + " fallback");
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(kDot)) + p;
  return out;
}

std::optional<storage::ProfileRecord> ProfileStore::duplicate(const Uuid& id) {
  auto record = profiles_.profile(id);
  if (!record) return std::nullopt;
  auto text = document(id);
  if (!text) return std::nullopt;
  storage::ProfileRecord copy = *record;
  copy.id = Uuid::random();
  copy.name = record->name + " Copy";
  copy.createdAt = Date::now();
  // The copy makes its own entry when first activated: sharing the original's
  // would let deleting one take the other's entry with it.
  copy.configEntryID.reset();
  try {
    writeDocument(copy.id, *text);
  } catch (const std::exception& e) {
    AppLogger::error("duplicate: " + std::string(e.what()), AppLogger::storage);
    return std::nullopt;
  }
  try {
    if (auto resolved = ProfileSecrets::load(profiles_, id)) ProfileSecrets::save(profiles_, *resolved, copy.id);
    if (!profiles_.saveProfile(copy)) throw StoreWriteError(ImportError{ImportError::Kind::profileListNotWritten, {}});
  } catch (const std::exception& e) {
    AppLogger::error("duplicate: " + std::string(e.what()), AppLogger::storage);
    profiles_.deleteProfile(copy.id);
    ProfileSecrets::remove(copy.id);
    return std::nullopt;
  }
  return copy;
}

bool ProfileStore::deleteProfile(const Uuid& id) {
  auto record = profiles_.profile(id);
  if (record && record->configEntryID && entryWithID(configs_, *record->configEntryID))
    if (!configs_.deleteEntry(*record->configEntryID)) return false;
  const std::string marker = ProfileConfigLinkage::marker(id);
  if (!dropServers(servers_, [&](const ProxyServer& s) { return s.subscriptionURL == marker; })) return false;
  bool wasActive = profiles_.activeProfileID() == id;
  if (!profiles_.deleteProfile(id)) return false;
  ProfileSecrets::remove(id);
  if (wasActive) activateFirstRemaining();
  return true;
}

void ProfileStore::activateFirstRemaining() {
  auto list = profiles_.profiles();
  if (!list.empty()) {
    try {
      activate(list.front().id);
      return;
    } catch (const std::exception& e) {
      AppLogger::error("delete: activating " + list.front().name + " failed: " + e.what(), AppLogger::storage);
    }
  }
  fallBackToActiveConfig();
}

bool ProfileStore::fallBackToActiveConfig() {
  if (auto active = configs_.activeConfigID()) return useConfig(*active);
  // Nothing to switch to: no profile stays marked active.
  return profiles_.setActiveProfileID(std::nullopt);
}

bool ProfileStore::useConfig(const Uuid& configID) {
  for (const auto& record : profiles_.profiles()) {
    if (record.configEntryID != configID) continue;
    try {
      activate(record.id);
      return true;
    } catch (const StoreWriteError& e) {
      AppLogger::error("useConfig: activating profile " + record.name + " failed: " + e.what(), AppLogger::storage);
      return false;
    } catch (const std::exception& e) {
      AppLogger::error("useConfig: activating profile " + record.name + " failed: " + e.what(), AppLogger::storage);
    }
    break;
  }
  // The entry first: a pointer that could not be written leaves the profile
  // in use as it was.
  return configs_.setActiveConfigID(configID) && profiles_.setActiveProfileID(std::nullopt);
}

bool ProfileStore::deleteConfig(const Uuid& configID) {
  for (const auto& record : profiles_.profiles()) {
    if (record.configEntryID == configID) return deleteProfile(record.id);
  }
  bool wasActive = configs_.activeConfigID() == configID;
  if (!configs_.deleteEntry(configID)) return false;
  if (wasActive) return fallBackToActiveConfig();
  return true;
}

std::optional<storage::ConfigEntry> ProfileStore::unlinkedEntry() {
  std::unordered_set<std::string> linked;
  for (const auto& p : profiles_.profiles())
    if (p.configEntryID) linked.insert(p.configEntryID->string());
  for (auto& e : configs_.entryHeads())
    if (!linked.count(e.id.string()))
      if (auto whole = configs_.entry(e.id)) return whole;
  storage::ConfigEntry entry;
  entry.id = Uuid::random();
  entry.name = "Default";
  entry.configuration = defaultConfiguration();
  entry.timestamp = Date::now();
  if (!configs_.addEntry(entry)) return std::nullopt;
  return entry;
}

bool ProfileStore::deactivate() {
  if (!profiles_.activeProfileID()) return true;
  // The entry to use first: a failed write leaves the profile active.
  auto entry = unlinkedEntry();
  if (!entry) return false;
  return configs_.setActiveConfigID(entry->id) && profiles_.setActiveProfileID(std::nullopt);
}

void ProfileStore::cleanUpLinks() {
  if (auto kept = profiles_.removeUnlistedFiles())
    ProfileSecrets::removeAllBut(std::unordered_set<Uuid>(kept->begin(), kept->end()));
  auto records = profiles_.profiles();
  for (const auto& id : ProfileConfigLinkage::staleConfigEntryIDs(records, configs_.entryHeads())) configs_.deleteEntry(id);
  auto orphaned = ProfileConfigLinkage::orphanedServers(records, servers_.servers());
  if (orphaned.empty()) return;
  std::unordered_set<std::string> gone;
  for (const auto& id : orphaned) gone.insert(id.string());
  dropServers(servers_, [&](const ProxyServer& s) { return gone.count(s.id.string()) > 0; });
}

std::optional<std::string> ProfileStore::exportText(const Uuid& id, ExportFormat format, std::string& error) const {
  auto record = profiles_.profile(id);
  if (!record) {
    error = "no profile with id " + id.string();
    return std::nullopt;
  }
  if (format == ExportFormat::clash) {
    auto text = document(id);
    if (!text) error = "the profile's document cannot be read";
    return text;
  }
  if (!record->configEntryID) {
    error = "the profile has no linked configuration yet; activate it first";
    return std::nullopt;
  }
  if (auto entry = entryWithID(configs_, *record->configEntryID)) return ConfWriter::write(entry->configuration) + "\n";
  error = "the profile's linked configuration was deleted";
  return std::nullopt;
}

ProfileStore::Exported ProfileStore::exportProfile(const Uuid& id, ExportFormat format,
                                                   const std::optional<fs::path>& output) {
  Exported out;
  auto text = exportText(id, format, out.error);
  if (!text) return out;
  if (output) {
    // Straight to the path asked for, whole or not at all.
    if (auto e = writeFileAtomically(*output, *text, {.mode = 0600})) {
      out.error = "cannot write " + output->string() + ": " + e.message();
      return out;
    }
    out.file = *output;
    return out;
  }
  std::string name = profiles_.profile(id)->name;
  std::replace(name.begin(), name.end(), '/', '-');
  if (name.empty() || name == "." || name == "..") name = "profile";
  name += format == ExportFormat::clash ? ".yaml" : ".conf";
  std::error_code error;
  fs::path base = fs::temp_directory_path(error);
  if (error) base = "/tmp";
  std::string pattern = (base / "vindleproxy-export-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) {
    out.error = "cannot create a private directory for the export";
    return out;
  }
  fs::path file = fs::path(pattern) / name;
  if (auto e = writeExclusively(file, *text)) {
    ::rmdir(pattern.c_str());
    out.error = "cannot write " + file.string() + ": " + e.message();
    return out;
  }
  out.file = file;
  return out;
}

}  // namespace vindle::profiles
