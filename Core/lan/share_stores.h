#pragma once

// The stores behind the local-network servers: uploaded profiles become
// configuration entries, the certificate server reads the interception root,
// the log export reads the file log and the servers without their secrets.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lan/share_server.h"
#include "model/proxy_server.h"

namespace vindle::storage {
class ConfigRepository;
}

namespace vindle::lan {

// The name every uploaded entry gets.
inline constexpr std::string_view kUploadedEntryName = "WiFi Uploaded";

// Reads `text` as a ".conf" profile and adds it as a new entry; false when
// the entry could not be stored.
bool importUploadedProfile(storage::ConfigRepository& repository, std::string_view text);

// The servers as a compact JSON array with no password, key, user id,
// token or subscription address, and how many there are.
std::pair<std::string, std::size_t> exportableServers(std::vector<ProxyServer> servers);

// The sources of this installation: the shared configuration and server
// repositories, the certificate manager and the file log.
ShareSources installedSources();

}  // namespace vindle::lan
