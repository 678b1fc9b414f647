#include "astrill_account_connector.h"

#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::tunnel {

AstrillAccountConnector::AstrillAccountConnector(storage::AppGroupStore& store, storage::KeychainStore& keychain,
                                                 storage::ServerRepository& servers, std::uint32_t bypassMark)
    : sink_(servers) {
  astrill::SessionOptions options;
  options.networking.socketMark = bypassMark;
  options.authSocketMark = bypassMark;
  session_ = astrill::makeAstrillSession(store, keychain, sink_, options);
}

std::optional<AccountConnectResult> AstrillAccountConnector::authenticateForConnect(const ProxyServer& server,
                                                                                    Date now) {
  auto result = session_->authenticateForConnect(server, now);
  if (!result) return std::nullopt;
  return AccountConnectResult{std::move(result->first), result->second};
}

}  // namespace vindle::tunnel
