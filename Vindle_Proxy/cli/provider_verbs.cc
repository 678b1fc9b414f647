// vindleproxy providers list|refresh|verify: the provider directory as the
// screens see it, a download of the signed directory, and the check of an
// envelope file against a trust table.

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "cli/provider_words.h"
#include "cli/verbs.h"
#include "net/subscription_networking.h"
#include "providers/connect_link.h"
#include "providers/directory_store.h"
#include "providers/provider_configuration.h"
#include "providers/provider_support.h"
#include "storage/file_logger.h"
#include "storage/settings_store.h"

namespace vindle::cli {

namespace {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t cap) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  char buffer[8192];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > cap) return std::nullopt;
  }
  return text;
}

int providersList(Invocation& inv) {
  auto config = providers::ProviderConfiguration::installed();
  providers::ProviderDirectoryStore store(inv.services.settings().defaults(), config.trustedKeys);
  auto list = store.providers();
  if (inv.json()) {
    Json out = Json::array();
    for (const auto& p : list) {
      Json j = worded(p).toJSON();
      if (auto link = providers::connectLinkURL(p)) j["link"] = *link;
      j["oneTap"] = providers::supportsOneTap(p);
      j["accent"] = providers::accentHex(p);
      j["monogram"] = providers::monogram(p);
      out.push_back(std::move(j));
    }
    inv.out << writeJSON(out, kStoredJSON) << "\n";
    return kExitOk;
  }
  for (const auto& p : list) {
    inv.out << p.id << "\t" << providers::providerKindValue(p.kind) << "\t" << p.name;
    if (auto link = providers::connectLinkURL(p)) inv.out << "\t" << *link;
    inv.out << "\n";
  }
  return kExitOk;
}

int providersRefresh(Invocation& inv) {
  auto config = providers::ProviderConfiguration::installed();
  providers::ProviderDirectoryStore store(inv.services.settings().defaults(), config.trustedKeys);
  net::HttpSubscriptionNetworking network(providerNetworkOptions());
  providers::ProviderDirectoryService service(store, network, config.directoryURL);
  if (!service.configured()) {
    inv.err << "vindleproxy providers refresh: the provider directory is not configured on this installation\n";
    return kExitFailure;
  }
  using Refresh = providers::ProviderDirectoryService::Refresh;
  const Refresh refreshed = service.refreshDirectory(std::chrono::seconds(0));
  const bool stored = refreshed == Refresh::stored;
  storage::FileLogger& log = inv.services.log();
  log.log(std::string("[Providers] directory refresh from ") + providers::loggableURL(*config.directoryURL) +
              (stored ? ": stored" : ": not stored"),
          "INFO");
  log.flush();
  if (refreshed == Refresh::notWritten) {
    inv.err << "vindleproxy providers refresh: the downloaded directory could not be written to the settings file; "
               "nothing was changed\n";
    return kExitFailure;
  }
  auto current = store.currentDirectory();
  inv.out << (stored ? "stored" : "unchanged") << " version=" << current.version
          << " providers=" << store.providers().size() << "\n";
  return stored ? kExitOk : kExitFailure;
}

int providersVerify(Invocation& inv) {
  providers::TrustTable trust;
  if (auto file = inv.option("trust")) {
    auto text = readSmallFile(*file, providers::kDirectoryCap);
    auto table = text ? providers::trustTableFromJSON(*text) : std::nullopt;
    if (!table) {
      inv.err << "vindleproxy providers verify: " << *file << " is not a JSON object of key ids and base64 keys\n";
      return kExitUsage;
    }
    trust = std::move(*table);
  } else {
    trust = providers::ProviderConfiguration::installed().trustedKeys;
  }
  auto bytes = readSmallFile(inv.positional[0], providers::kDirectoryCap);
  auto directory = bytes ? providers::verifyDirectoryEnvelope(*bytes, trust) : std::nullopt;
  if (!directory) {
    inv.out << "rejected\n";
    return kExitFailure;
  }
  inv.out << "ok version=" << directory->version << " providers=" << directory->providers.size() << "\n";
  return kExitOk;
}

}  // namespace

void addProviderVerbs(CommandLine& commandLine) {
  commandLine.add({"providers list", "", "list the providers of the current directory, sorted as the screens show them",
                   {{"json", false, "print the entries as JSON with their links and colours"}}, 0, 0, providersList});
  commandLine.add({"providers refresh", "", "download the signed provider directory and keep it when it verifies",
                   {}, 0, 0, providersRefresh});
  commandLine.add({"providers verify", "FILE", "check a signed directory envelope; prints ok or rejected",
                   {{"trust", true, "a JSON file of key ids and base64 Ed25519 keys (default: the installation's)"}},
                   1, 1, providersVerify});
}

}  // namespace vindle::cli
