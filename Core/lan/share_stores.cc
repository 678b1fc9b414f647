#include "lan/share_stores.h"

#include <exception>

#include "certs/certificate_manager.h"
#include "certs/root_profile.h"
#include "profiles/conf_file.h"
#include "storage/config_repository.h"
#include "storage/file_logger.h"
#include "storage/server_repository.h"
#include "support/date.h"
#include "support/json.h"
#include "support/text.h"
#include "support/uuid.h"

namespace vindle::lan {
namespace {

// Beyond what the credential file keeps apart: the user id of VMess and
// VLESS, the SSR protocol parameter (it may carry a user and password), the
// mKCP seed, the whole plugin option text and subscription addresses (they
// often carry a token).
void dropSecrets(ProxyServer& server) {
  server.takeSecrets();
  server.password.reset();
  server.uuid.reset();
  server.protocolParam.reset();
  server.mkcpSeed.reset();
  server.subscriptionURL.reset();
  if (server.pluginOptions) server.pluginOptions->erase("raw");
  if (server.members) {
    for (auto& member : *server.members) dropSecrets(member);
  }
}

}  // namespace

bool importUploadedProfile(storage::ConfigRepository& repository, std::string_view text) {
  try {
    storage::ConfigEntry entry;
    entry.id = Uuid::random();
    entry.name = std::string(kUploadedEntryName);
    entry.configuration = profiles::ConfFileParser::parse(text);
    // Text from another device: scripts it would fetch from the internet
    // stay off until the person turns them on, as for any file from outside.
    for (Filter& filter : entry.configuration.filters) {
      if (ascii::startsWithIgnoringCase(filter.scriptPath, "http://") ||
          ascii::startsWithIgnoringCase(filter.scriptPath, "https://")) {
        filter.enabled = false;
      }
    }
    entry.timestamp = Date::now();
    entry.isDefault = false;
    return repository.addEntry(entry);
  } catch (const std::exception&) {
    return false;
  }
}

std::pair<std::string, std::size_t> exportableServers(std::vector<ProxyServer> servers) {
  Json list = Json::array();
  for (auto& server : servers) {
    dropSecrets(server);
    list.push_back(server.toJSON());
  }
  return {writeJSON(list), servers.size()};
}

ShareSources installedSources() {
  ShareSources sources;
  sources.import = [](std::string_view text) {
    return importUploadedProfile(storage::ConfigRepository::shared(), text);
  };
  sources.certificate.certificateDER = []() -> std::optional<std::string> {
    try {
      auto der = certs::CertificateManager::shared().rootCertificateDER();
      return std::string(der.begin(), der.end());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  sources.certificate.profile = []() -> std::optional<std::string> {
    try {
      return certs::rootCAMobileConfig(certs::CertificateManager::shared(), certs::kRootProfileDisplayName);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  };
  sources.log = [] { return storage::FileLogger::shared().readLog(); };
  sources.servers = [] {
    try {
      return exportableServers(storage::ServerRepository::shared().servers());
    } catch (const std::exception&) {
      return std::pair<std::string, std::size_t>("[]", 0);
    }
  };
  return sources;
}

}  // namespace vindle::lan
