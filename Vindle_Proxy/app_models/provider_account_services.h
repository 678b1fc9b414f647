#pragma once

// The account services behind the provider screens: each runs its session's
// blocking calls on a worker queue of its own, one at a time in the order
// asked, and answers on the main executor.

#include <memory>

#include "app_models/provider_screens_model.h"
#include "support/serial_queue.h"

namespace vindle::storage {
class MullvadCredentialStoring;
class ServerRepository;
}  // namespace vindle::storage

namespace vindle::app {

class SessionMullvadService final : public MullvadAccountService {
 public:
  // `baseURL` unset: every call answers "not configured" without a request.
  SessionMullvadService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                        storage::ServerRepository& servers, Executor& main);
  ~SessionMullvadService() override;

  bool configured() const { return configured_; }

  std::optional<std::string> storedAccountNumber() override;
  void signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) override;
  void account(Reply<providers::MullvadAccount> reply) override;
  void removeDevice(std::string deviceID, Reply<providers::Done> reply) override;
  void relayList(Reply<providers::MullvadRelayList> reply) override;
  void makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list, Reply<ProxyServer> reply) override;
  void signOut(std::function<void()> done) override;

 private:
  template <class T, class Work>
  void run(Work work, Reply<T> reply);

  struct State;
  std::unique_ptr<State> state_;
  Executor& main_;
  bool configured_ = false;
  SerialQueue worker_{"com.tassowe.vindleproxy.app.mullvad"};  // last: drained before the state goes
};

}  // namespace vindle::app
