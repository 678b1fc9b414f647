#include "vpn/controller/astrill_provider_session.h"

#include "storage/credential_store.h"
#include "storage/server_repository.h"
#include "storage/settings_store.h"

namespace vindle::vpn {

AstrillProviderSession::AstrillProviderSession(storage::AppGroupStore& store, storage::KeychainStore& keychain,
                                               storage::ServerRepository& servers)
    : sink_(servers), session_(astrill::makeAstrillSession(store, keychain, sink_)) {}

AstrillProviderSession::~AstrillProviderSession() { worker_.drain(); }

void AstrillProviderSession::reauthenticate(const ProxyServer& server, bool force, Date now,
                                            std::function<void(Result)> done) {
  worker_.post([this, server, force, now, done = std::move(done)] {
    try {
      auto refreshed = session_->reauthenticate(server, force, now);
      if (refreshed) {
        done(*refreshed);
      } else {
        done(std::string("There was nothing to refresh for this server."));
      }
    } catch (const std::exception& e) {
      done(std::string(e.what()));
    }
  });
}

}  // namespace vindle::vpn
