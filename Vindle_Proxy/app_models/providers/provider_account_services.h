#pragma once

// The account services behind the provider screens: each runs its session's
// blocking calls on a worker queue of its own, one at a time in the order
// asked, and answers on the main executor. Servers made go to `servers` (the
// server repository in the application). VINDLE_PROXY_PROVIDERS_TEST_CA_FILE
// names a CA to trust instead of the system's (end-to-end runs).

#include <memory>
#include <type_traits>

#include "app_models/providers/provider_screens_model.h"
#include "astrill/astrill_session.h"
#include "providers/panel_client.h"
#include "providers/provider_support.h"
#include "support/serial_queue.h"

namespace vindle::storage {
class AppGroupStore;
class DefaultsSuite;
class MullvadCredentialStoring;
}  // namespace vindle::storage

namespace vindle::app {

// One vendor's account session, its blocking calls run one at a time on a
// worker thread of its own and each result handed to the main executor.
template <class Session>
class SessionWorker {
 public:
  SessionWorker(const char* label, std::shared_ptr<Session> session, Executor& main)
      : session_(std::move(session)), main_(main), worker_(label) {}

  // For the quick calls made on the main thread (what is stored).
  Session& session() { return *session_; }
  // `R` follows from the reply.
  template <class R>
  void run(std::type_identity_t<std::function<R(Session&)>> work, std::function<void(R)> reply) {
    worker_.post([this, work = std::move(work), reply = std::move(reply)] {
      auto result = std::make_shared<R>(work(*session_));
      main_.post([reply, result] { reply(std::move(*result)); });
    });
  }
  void signOut(std::function<void()> done) {
    worker_.post([this, done = std::move(done)] {
      session_->signOut();
      main_.post(done);
    });
  }

 private:
  std::shared_ptr<Session> session_;
  Executor& main_;
  SerialQueue worker_;  // last: drained before the session goes
};

// A vendor's account service whose calls run on its session's worker: whether
// the vendor is configured, and the sign-out that drops what is stored.
template <class Service, class Session>
class VendorAccountService : public Service {
 public:
  bool configured() const { return configured_; }
  void signOut(std::function<void()> done) override { worker_.signOut(std::move(done)); }

 protected:
  VendorAccountService(bool configured, const char* label, std::shared_ptr<Session> session, Executor& main)
      : configured_(configured), worker_(label, std::move(session), main) {}

  bool configured_;
  SessionWorker<Session> worker_;
};

class SessionMullvadService final : public VendorAccountService<MullvadAccountService, providers::MullvadSession> {
 public:
  // `baseURL` unset: every call answers "not configured" without a request.
  SessionMullvadService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                        providers::ServerSink servers, Executor& main);

  std::optional<std::string> storedAccountNumber() override;
  void signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) override;
  void account(Reply<providers::MullvadAccount> reply) override;
  void removeDevice(std::string deviceID, Reply<providers::Done> reply) override;
  void relayList(Reply<providers::MullvadRelayList> reply) override;
  void makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list, Reply<ProxyServer> reply) override;
};

class SessionAirVPNService final : public VendorAccountService<AirVPNAccountService, providers::AirVPNSession> {
 public:
  SessionAirVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                       providers::ServerSink servers, Executor& main);

  std::optional<providers::AirVPNCredentials> storedCredentials() override;
  void signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) override;
  void devices(Reply<std::vector<providers::AirVPNDevice>> reply) override;
  void status(Reply<providers::AirVPNStatus> reply) override;
  void addServer(providers::AirVPNServer server, std::string deviceName, providers::AirVPNPort port,
                 Reply<ProxyServer> reply) override;
};

class SessionIVPNService final : public VendorAccountService<IVPNAccountService, providers::IVPNSession> {
 public:
  SessionIVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                     providers::ServerSink servers, Executor& main);

  std::optional<std::string> storedAccountID() override;
  void signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) override;
  void serverList(Reply<providers::IVPNServerList> reply) override;
  void makeServer(providers::IVPNHost host, providers::IVPNGateway gateway, providers::IVPNServerList list,
                  std::optional<std::string> resolver, Reply<ProxyServer> reply) override;
};

class SessionAstrillService final : public AstrillAccountService {
 public:
  // The service's values come from the "astrill.*" settings of `store`;
  // while they are missing every sign-in answers "not configured" without a
  // request. Added servers go to `servers`, then to `adoptDefault` (the
  // default server when none is chosen; false when that could not be
  // stored, which the reply then says). The chosen transport is kept in
  // `standard` (absent: not kept).
  SessionAstrillService(storage::AppGroupStore& store, storage::MullvadCredentialStoring& keychain,
                        std::shared_ptr<astrill::ServerSink> servers, std::function<bool(const Uuid&)> adoptDefault,
                        storage::DefaultsSuite* standard, Executor& main);

  bool configured() const;

  std::optional<std::string> storedUsername() override;
  void restoreSession(Reply<bool> reply) override;
  void signIn(std::string username, std::string password, Reply<providers::Done> reply) override;
  std::vector<astrill::ProvisioningServer> servers(astrill::Transport transport) override;
  void addServer(astrill::ProvisioningServer entry, Reply<ProxyServer> reply) override;
  void signOut(std::function<void()> done) override { worker_.signOut(std::move(done)); }
  QString storedTransport() override;
  void storeTransport(const QString& raw) override;

 private:
  storage::AppGroupStore& store_;
  std::function<bool(const Uuid&)> adoptDefault_;
  storage::DefaultsSuite* standard_;
  SessionWorker<astrill::AstrillSession> worker_;
};

class SessionPanelService final : public PanelAccountService {
 public:
  // `import` takes the subscription link and its name on the main thread.
  SessionPanelService(std::function<void(const QString& url, const QString& name)> import, Executor& main);

  void signInAndImport(std::string panelURL, std::string email, std::string password, QString name,
                       Reply reply) override;

 private:
  std::function<void(const QString&, const QString&)> import_;
  SessionWorker<providers::XboardClient> worker_;
};

}  // namespace vindle::app
