#include "app_models/provider_account_services.h"

#include <cstdlib>

#include "net/subscription_networking.h"
#include "providers/mullvad_session.h"
#include "storage/server_repository.h"

namespace vindle::app {

namespace {

net::HttpNetworkingOptions networkOptions() {
  net::HttpNetworkingOptions options;
  // The loopback vendor of the end-to-end runs is signed by their own CA.
  if (const char* ca = std::getenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE"); ca && *ca) options.caFile = ca;
  return options;
}

}  // namespace

struct SessionMullvadService::State {
  State(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
        storage::ServerRepository& servers)
      : network(networkOptions()),
        session(providers::MullvadClient(network, std::move(baseURL)), keychain, providers::repositorySink(servers)) {}
  net::HttpSubscriptionNetworking network;
  providers::MullvadSession session;
};

SessionMullvadService::SessionMullvadService(std::optional<std::string> baseURL,
                                             storage::MullvadCredentialStoring& keychain,
                                             storage::ServerRepository& servers, Executor& main)
    : state_(std::make_unique<State>(baseURL, keychain, servers)), main_(main), configured_(baseURL.has_value()) {}

SessionMullvadService::~SessionMullvadService() = default;

template <class T, class Work>
void SessionMullvadService::run(Work work, Reply<T> reply) {
  worker_.post([this, work = std::move(work), reply = std::move(reply)]() mutable {
    auto result = std::make_shared<providers::MullvadOutcome<T>>(work(state_->session));
    main_.post([reply = std::move(reply), result] { reply(std::move(*result)); });
  });
}

std::optional<std::string> SessionMullvadService::storedAccountNumber() {
  auto stored = state_->session.storedCredentials();
  if (!stored) return std::nullopt;
  return stored->accountNumber;
}

void SessionMullvadService::signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) {
  run<providers::MullvadSignInResult>([typed](providers::MullvadSession& s) { return s.signIn(typed); },
                                      std::move(reply));
}

void SessionMullvadService::account(Reply<providers::MullvadAccount> reply) {
  run<providers::MullvadAccount>([](providers::MullvadSession& s) { return s.account(); }, std::move(reply));
}

void SessionMullvadService::removeDevice(std::string deviceID, Reply<providers::Done> reply) {
  run<providers::Done>([deviceID](providers::MullvadSession& s) { return s.removeDevice(deviceID); },
                       std::move(reply));
}

void SessionMullvadService::relayList(Reply<providers::MullvadRelayList> reply) {
  run<providers::MullvadRelayList>([](providers::MullvadSession& s) { return s.relayList(); }, std::move(reply));
}

void SessionMullvadService::makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list,
                                       Reply<ProxyServer> reply) {
  run<ProxyServer>([relay, list](providers::MullvadSession& s) { return s.makeServer(relay, list); },
                   std::move(reply));
}

void SessionMullvadService::signOut(std::function<void()> done) {
  worker_.post([this, done = std::move(done)] {
    state_->session.signOut();
    main_.post(done);
  });
}

}  // namespace vindle::app
