#include "app_models/provider_account_services.h"

#include <cstdlib>

#include "net/subscription_networking.h"
#include "providers/airvpn_session.h"
#include "providers/ivpn_session.h"
#include "providers/mullvad_session.h"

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
        providers::ServerSink servers)
      : network(networkOptions()),
        session(providers::MullvadClient(network, std::move(baseURL)), keychain, std::move(servers)) {}
  net::HttpSubscriptionNetworking network;
  providers::MullvadSession session;
};

SessionMullvadService::SessionMullvadService(std::optional<std::string> baseURL,
                                             storage::MullvadCredentialStoring& keychain,
                                             providers::ServerSink servers, Executor& main)
    : state_(std::make_unique<State>(baseURL, keychain, std::move(servers))),
      configured_(baseURL.has_value()),
      calls_("com.tassowe.vindleproxy.app.mullvad", main) {}

SessionMullvadService::~SessionMullvadService() = default;

template <class T, class Work>
void SessionMullvadService::run(Work work, Reply<T> reply) {
  calls_.run<providers::MullvadOutcome<T>>([this, work] { return work(state_->session); }, std::move(reply));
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
  calls_.post([this, done = std::move(done)] {
    state_->session.signOut();
    calls_.main().post(done);
  });
}

struct SessionAirVPNService::State {
  State(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
        providers::ServerSink servers)
      : network(networkOptions()),
        session(providers::AirVPNClient(network, std::move(baseURL)), keychain, std::move(servers)) {}
  net::HttpSubscriptionNetworking network;
  providers::AirVPNSession session;
};

SessionAirVPNService::SessionAirVPNService(std::optional<std::string> baseURL,
                                           storage::MullvadCredentialStoring& keychain,
                                           providers::ServerSink servers, Executor& main)
    : state_(std::make_unique<State>(baseURL, keychain, std::move(servers))),
      configured_(baseURL.has_value()),
      calls_("com.tassowe.vindleproxy.app.airvpn", main) {}

SessionAirVPNService::~SessionAirVPNService() = default;

std::optional<providers::AirVPNCredentials> SessionAirVPNService::storedCredentials() {
  return state_->session.storedCredentials();
}

void SessionAirVPNService::signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) {
  calls_.run<providers::AirVPNOutcome<std::vector<providers::AirVPNDevice>>>(
      [this, apiKey] { return state_->session.signIn(apiKey); }, std::move(reply));
}

void SessionAirVPNService::devices(Reply<std::vector<providers::AirVPNDevice>> reply) {
  calls_.run<providers::AirVPNOutcome<std::vector<providers::AirVPNDevice>>>(
      [this] { return state_->session.devices(); }, std::move(reply));
}

void SessionAirVPNService::status(Reply<providers::AirVPNStatus> reply) {
  calls_.run<providers::AirVPNOutcome<providers::AirVPNStatus>>([this] { return state_->session.status(); },
                                                                std::move(reply));
}

void SessionAirVPNService::addServer(providers::AirVPNServer server, std::string deviceName,
                                     providers::AirVPNPort port, Reply<ProxyServer> reply) {
  calls_.run<providers::AirVPNOutcome<ProxyServer>>(
      [this, server, deviceName, port] { return state_->session.addServer(server, deviceName, port); },
      std::move(reply));
}

void SessionAirVPNService::signOut(std::function<void()> done) {
  calls_.post([this, done = std::move(done)] {
    state_->session.signOut();
    calls_.main().post(done);
  });
}

struct SessionIVPNService::State {
  State(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
        providers::ServerSink servers)
      : network(networkOptions()),
        session(providers::IVPNClient(network, std::move(baseURL)), keychain, std::move(servers)) {}
  net::HttpSubscriptionNetworking network;
  providers::IVPNSession session;
};

SessionIVPNService::SessionIVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                                       providers::ServerSink servers, Executor& main)
    : state_(std::make_unique<State>(baseURL, keychain, std::move(servers))),
      configured_(baseURL.has_value()),
      calls_("com.tassowe.vindleproxy.app.ivpn", main) {}

SessionIVPNService::~SessionIVPNService() = default;

std::optional<std::string> SessionIVPNService::storedAccountID() {
  auto stored = state_->session.storedCredentials();
  if (!stored) return std::nullopt;
  return stored->accountID;
}

void SessionIVPNService::signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) {
  calls_.run<providers::IVPNOutcome<providers::IVPNSignInResult>>(
      [this, request] { return state_->session.signIn(request); }, std::move(reply));
}

void SessionIVPNService::serverList(Reply<providers::IVPNServerList> reply) {
  calls_.run<providers::IVPNOutcome<providers::IVPNServerList>>([this] { return state_->session.serverList(); },
                                                                std::move(reply));
}

void SessionIVPNService::makeServer(providers::IVPNHost host, providers::IVPNGateway gateway,
                                    providers::IVPNServerList list, std::optional<std::string> resolver,
                                    Reply<ProxyServer> reply) {
  calls_.run<providers::IVPNOutcome<ProxyServer>>(
      [this, host, gateway, list, resolver] {
        return state_->session.makeServer(host, gateway, list, std::nullopt, resolver);
      },
      std::move(reply));
}

void SessionIVPNService::signOut(std::function<void()> done) {
  calls_.post([this, done = std::move(done)] {
    state_->session.signOut();
    calls_.main().post(done);
  });
}

}  // namespace vindle::app
