#pragma once

// The application's Astrill account for the VPN controller: a forced
// re-authentication runs on a worker queue of its own and answers through
// `done` from there (the controller posts the answer to its main loop).

#include <memory>

#include "astrill/service_settings.h"
#include "support/serial_queue.h"
#include "vpn/controller/services.h"

namespace vindle::storage {
class AppGroupStore;
class KeychainStore;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::vpn {

class AstrillProviderSession final : public ProviderSession {
 public:
  AstrillProviderSession(storage::AppGroupStore& store, storage::KeychainStore& keychain,
                         storage::ServerRepository& servers);
  ~AstrillProviderSession() override;
  void reauthenticate(const ProxyServer& server, bool force, Date now, std::function<void(Result)> done) override;

 private:
  astrill::RepositorySink sink_;
  std::unique_ptr<astrill::AstrillSession> session_;
  SerialQueue worker_{"com.tassowe.vindleproxy.astrill"};
};

}  // namespace vindle::vpn
