#pragma once

// The account services behind the provider screens: each runs its session's
// blocking calls on a worker queue of its own, one at a time in the order
// asked, and answers on the main executor. Servers made go to `servers` (the
// server repository in the application). VINDLE_PROXY_PROVIDERS_TEST_CA_FILE
// names a CA to trust instead of the system's (end-to-end runs).

#include <memory>

#include "app_models/provider_screens_model.h"
#include "providers/provider_support.h"
#include "support/serial_queue.h"

namespace vindle::storage {
class MullvadCredentialStoring;
}  // namespace vindle::storage

namespace vindle::app {

// Runs blocking session calls one at a time on a worker thread and hands each
// result to the main executor.
class SessionCalls {
 public:
  SessionCalls(const char* label, Executor& main) : main_(main), worker_(label) {}
  template <class R>
  void run(std::function<R()> work, std::function<void(R)> reply) {
    worker_.post([this, work = std::move(work), reply = std::move(reply)] {
      auto result = std::make_shared<R>(work());
      main_.post([reply, result] { reply(std::move(*result)); });
    });
  }
  void post(Task task) { worker_.post(std::move(task)); }
  Executor& main() { return main_; }

 private:
  Executor& main_;
  SerialQueue worker_;
};

class SessionMullvadService final : public MullvadAccountService {
 public:
  // `baseURL` unset: every call answers "not configured" without a request.
  SessionMullvadService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                        providers::ServerSink servers, Executor& main);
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
  bool configured_ = false;
  SessionCalls calls_;  // last: drained before the state goes
};

class SessionAirVPNService final : public AirVPNAccountService {
 public:
  SessionAirVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                       providers::ServerSink servers, Executor& main);
  ~SessionAirVPNService() override;

  bool configured() const { return configured_; }

  std::optional<providers::AirVPNCredentials> storedCredentials() override;
  void signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) override;
  void devices(Reply<std::vector<providers::AirVPNDevice>> reply) override;
  void status(Reply<providers::AirVPNStatus> reply) override;
  void addServer(providers::AirVPNServer server, std::string deviceName, providers::AirVPNPort port,
                 Reply<ProxyServer> reply) override;
  void signOut(std::function<void()> done) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool configured_ = false;
  SessionCalls calls_;  // last: drained before the state goes
};

class SessionIVPNService final : public IVPNAccountService {
 public:
  SessionIVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                     providers::ServerSink servers, Executor& main);
  ~SessionIVPNService() override;

  bool configured() const { return configured_; }

  std::optional<std::string> storedAccountID() override;
  void signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) override;
  void serverList(Reply<providers::IVPNServerList> reply) override;
  void makeServer(providers::IVPNHost host, providers::IVPNGateway gateway, providers::IVPNServerList list,
                  std::optional<std::string> resolver, Reply<ProxyServer> reply) override;
  void signOut(std::function<void()> done) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool configured_ = false;
  SessionCalls calls_;  // last: drained before the state goes
};

}  // namespace vindle::app
