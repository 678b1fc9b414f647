#pragma once

// Connect-time authentication of saved Astrill servers in the helper: the
// helper's own session (the reply is never shared with the application),
// signed in from the credential file when needed; the UDP authentication and
// the sign-in leave outside the tunnel with the bypass mark.

#include <cstdint>
#include <memory>

#include "astrill/service_settings.h"
#include "tunnel_services.h"

namespace vindle::storage {
class AppGroupStore;
class KeychainStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::tunnel {

class AstrillAccountConnector final : public AccountConnector {
 public:
  AstrillAccountConnector(storage::AppGroupStore& store, storage::KeychainStore& keychain,
                          storage::ServerRepository& servers, std::uint32_t bypassMark);
  std::optional<AccountConnectResult> authenticateForConnect(const ProxyServer& server, Date now) override;

 private:
  astrill::RepositorySink sink_;
  std::unique_ptr<astrill::AstrillSession> session_;
};

}  // namespace vindle::tunnel
