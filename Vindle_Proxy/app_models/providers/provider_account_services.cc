#include "app_models/providers/provider_account_services.h"

#include "app_models/providers/provider_texts.h"

#include <cstdlib>

#include "astrill/provisioning_client.h"
#include "astrill/service_settings.h"
#include "net/subscription_networking.h"
#include "storage/app_logger.h"
#include "storage/defaults_suite.h"
#include "storage/settings_store.h"
#include "providers/airvpn_session.h"
#include "providers/ivpn_session.h"
#include "providers/mullvad_session.h"
#include "providers/panel_client.h"

namespace vindle::app {

namespace {

net::HttpNetworkingOptions networkOptions() {
  net::HttpNetworkingOptions options;
  // The loopback vendor of the end-to-end runs is signed by their own CA.
  if (const char* ca = std::getenv("VINDLE_PROXY_PROVIDERS_TEST_CA_FILE"); ca && *ca) options.caFile = ca;
  return options;
}

// A vendor's session over a network of its own, which lives as long as it.
template <class Session, class Client>
std::shared_ptr<Session> vendorSession(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                                       providers::ServerSink servers) {
  struct Owned {
    net::HttpSubscriptionNetworking network{networkOptions()};
    std::optional<Session> session;
  };
  auto owned = std::make_shared<Owned>();
  owned->session.emplace(Client(owned->network, std::move(baseURL)), keychain, std::move(servers));
  return std::shared_ptr<Session>(owned, &*owned->session);
}

// One field of the credentials a session stores, when it stores any.
template <class Session, class Credentials>
std::optional<std::string> storedField(Session& session, std::string Credentials::*field) {
  auto stored = session.storedCredentials();
  if (!stored) return std::nullopt;
  return *stored.*field;
}

}  // namespace

SessionMullvadService::SessionMullvadService(std::optional<std::string> baseURL,
                                             storage::MullvadCredentialStoring& keychain,
                                             providers::ServerSink servers, Executor& main)
    : VendorAccountService(
          baseURL.has_value(), "com.tassowe.vindleproxy.app.mullvad",
          vendorSession<providers::MullvadSession, providers::MullvadClient>(baseURL, keychain, std::move(servers)),
          main) {}

std::optional<std::string> SessionMullvadService::storedAccountNumber() {
  return storedField(worker_.session(), &providers::MullvadCredentials::accountNumber);
}

void SessionMullvadService::signIn(std::string typed, Reply<providers::MullvadSignInResult> reply) {
  worker_.run([typed](providers::MullvadSession& s) { return s.signIn(typed); }, std::move(reply));
}

void SessionMullvadService::account(Reply<providers::MullvadAccount> reply) {
  worker_.run([](providers::MullvadSession& s) { return s.account(); }, std::move(reply));
}

void SessionMullvadService::removeDevice(std::string deviceID, Reply<providers::Done> reply) {
  worker_.run([deviceID](providers::MullvadSession& s) { return s.removeDevice(deviceID); }, std::move(reply));
}

void SessionMullvadService::relayList(Reply<providers::MullvadRelayList> reply) {
  worker_.run([](providers::MullvadSession& s) { return s.relayList(); }, std::move(reply));
}

void SessionMullvadService::makeServer(providers::MullvadRelay relay, providers::MullvadRelayList list,
                                       Reply<ProxyServer> reply) {
  worker_.run([relay, list](providers::MullvadSession& s) { return s.makeServer(relay, list); }, std::move(reply));
}

SessionAirVPNService::SessionAirVPNService(std::optional<std::string> baseURL,
                                           storage::MullvadCredentialStoring& keychain,
                                           providers::ServerSink servers, Executor& main)
    : VendorAccountService(
          baseURL.has_value(), "com.tassowe.vindleproxy.app.airvpn",
          vendorSession<providers::AirVPNSession, providers::AirVPNClient>(baseURL, keychain, std::move(servers)),
          main) {}

std::optional<providers::AirVPNCredentials> SessionAirVPNService::storedCredentials() {
  return worker_.session().storedCredentials();
}

void SessionAirVPNService::signIn(std::string apiKey, Reply<std::vector<providers::AirVPNDevice>> reply) {
  worker_.run([apiKey](providers::AirVPNSession& s) { return s.signIn(apiKey); }, std::move(reply));
}

void SessionAirVPNService::devices(Reply<std::vector<providers::AirVPNDevice>> reply) {
  worker_.run([](providers::AirVPNSession& s) { return s.devices(); }, std::move(reply));
}

void SessionAirVPNService::status(Reply<providers::AirVPNStatus> reply) {
  worker_.run([](providers::AirVPNSession& s) { return s.status(); }, std::move(reply));
}

void SessionAirVPNService::addServer(providers::AirVPNServer server, std::string deviceName,
                                     providers::AirVPNPort port, Reply<ProxyServer> reply) {
  worker_.run(
      [server, deviceName, port](providers::AirVPNSession& s) { return s.addServer(server, deviceName, port); },
      std::move(reply));
}

SessionIVPNService::SessionIVPNService(std::optional<std::string> baseURL, storage::MullvadCredentialStoring& keychain,
                                       providers::ServerSink servers, Executor& main)
    : VendorAccountService(
          baseURL.has_value(), "com.tassowe.vindleproxy.app.ivpn",
          vendorSession<providers::IVPNSession, providers::IVPNClient>(baseURL, keychain, std::move(servers)),
          main) {}

std::optional<std::string> SessionIVPNService::storedAccountID() {
  return storedField(worker_.session(), &providers::IVPNCredentials::accountID);
}

void SessionIVPNService::signIn(providers::IVPNSignInRequest request, Reply<providers::IVPNSignInResult> reply) {
  worker_.run([request](providers::IVPNSession& s) { return s.signIn(request); }, std::move(reply));
}

void SessionIVPNService::serverList(Reply<providers::IVPNServerList> reply) {
  worker_.run([](providers::IVPNSession& s) { return s.serverList(); }, std::move(reply));
}

void SessionIVPNService::makeServer(providers::IVPNHost host, providers::IVPNGateway gateway,
                                    providers::IVPNServerList list, std::optional<std::string> resolver,
                                    Reply<ProxyServer> reply) {
  worker_.run(
      [host, gateway, list, resolver](providers::IVPNSession& s) {
        return s.makeServer(host, gateway, list, std::nullopt, resolver);
      },
      std::move(reply));
}

namespace {

constexpr const char* kTransportKey = "astrill.transport";

// Blocking Astrill calls answer with exceptions; the screen takes their words.
template <class T, class Work>
AstrillOutcome<T> astrillCall(Work work) {
  try {
    return work();
  } catch (const astrill::ProvisioningError& e) {
    return AstrillFailure{providerErrorText(e).toStdString()};
  } catch (const astrill::ServerAuthError& e) {
    return AstrillFailure{providerErrorText(e).toStdString()};
  } catch (const astrill::TransportError& e) {
    return AstrillFailure{fetchErrorText(e.error()).toStdString()};
  } catch (const std::exception& e) {
    return AstrillFailure{e.what()};
  }
}

std::shared_ptr<astrill::AstrillSession> astrillSession(storage::AppGroupStore& store,
                                                        storage::MullvadCredentialStoring& keychain,
                                                        std::shared_ptr<astrill::ServerSink> servers) {
  struct Owned {
    std::shared_ptr<astrill::ServerSink> servers;
    std::unique_ptr<astrill::AstrillSession> session;
  };
  auto owned = std::make_shared<Owned>();
  owned->servers = std::move(servers);
  owned->session =
      astrill::makeAstrillSession(store, keychain, *owned->servers, astrill::SessionOptions{networkOptions(), {}});
  return std::shared_ptr<astrill::AstrillSession>(owned, owned->session.get());
}

}  // namespace

SessionAstrillService::SessionAstrillService(storage::AppGroupStore& store, storage::MullvadCredentialStoring& keychain,
                                             std::shared_ptr<astrill::ServerSink> servers,
                                             std::function<bool(const Uuid&)> adoptDefault,
                                             storage::DefaultsSuite* standard, Executor& main)
    : store_(store),
      adoptDefault_(std::move(adoptDefault)),
      standard_(standard),
      worker_("com.tassowe.vindleproxy.app.astrill", astrillSession(store, keychain, std::move(servers)), main) {}

bool SessionAstrillService::configured() const { return astrill::loadServiceSettings(store_).has_value(); }

std::optional<std::string> SessionAstrillService::storedUsername() {
  return storedField(worker_.session(), &astrill::AstrillCredentials::username);
}

void SessionAstrillService::restoreSession(Reply<bool> reply) {
  worker_.run<AstrillOutcome<bool>>(
      [](astrill::AstrillSession& s) { return astrillCall<bool>([&] { return s.restoreSession().has_value(); }); },
      std::move(reply));
}

void SessionAstrillService::signIn(std::string username, std::string password, Reply<providers::Done> reply) {
  worker_.run<AstrillOutcome<providers::Done>>(
      [username, password](astrill::AstrillSession& s) {
        return astrillCall<providers::Done>([&] {
          s.signIn(username, password);
          return providers::Done{};
        });
      },
      std::move(reply));
}

std::vector<astrill::ProvisioningServer> SessionAstrillService::servers(astrill::Transport transport) {
  return worker_.session().servers(transport);
}

void SessionAstrillService::addServer(astrill::ProvisioningServer entry, Reply<ProxyServer> reply) {
  worker_.run<AstrillOutcome<ProxyServer>>(
      [entry](astrill::AstrillSession& s) { return astrillCall<ProxyServer>([&] { return s.addServer(entry); }); },
      [adopt = adoptDefault_, reply = std::move(reply)](AstrillOutcome<ProxyServer> result) {
        if (result && adopt && !adopt(result.value().id)) {
          reply(AstrillFailure{QObject::tr("%1 was added to your servers, but the default server could not be saved.")
                                   .arg(QString::fromStdString(result.value().name))
                                   .toStdString()});
          return;
        }
        reply(std::move(result));
      });
}

QString SessionAstrillService::storedTransport() {
  if (standard_) {
    if (auto value = standard_->object(kTransportKey)) {
      if (auto* text = std::get_if<std::string>(&value->value)) return QString::fromStdString(*text);
    }
  }
  return QStringLiteral("udp");
}

void SessionAstrillService::storeTransport(const QString& raw) {
  // A remembered choice: refused, it is logged and the next sign-in offers
  // the one stored.
  if (standard_ && !standard_->set(kTransportKey, storage::PlistValue{raw.toStdString()})) {
    storage::AppLogger::error("astrill: the chosen transport could not be written to the settings file",
                              storage::AppLogger::storage);
  }
}

namespace {

std::shared_ptr<providers::XboardClient> panelClient() {
  struct Owned {
    net::HttpSubscriptionNetworking network{networkOptions()};
    std::optional<providers::XboardClient> client;
  };
  auto owned = std::make_shared<Owned>();
  owned->client.emplace(owned->network);
  return std::shared_ptr<providers::XboardClient>(owned, &*owned->client);
}

}  // namespace

SessionPanelService::SessionPanelService(std::function<void(const QString&, const QString&)> import, Executor& main)
    : import_(std::move(import)), worker_("com.tassowe.vindleproxy.app.panel", panelClient(), main) {}

void SessionPanelService::signInAndImport(std::string panelURL, std::string email, std::string password, QString name,
                                          Reply reply) {
  using Link = providers::PanelOutcome<std::string>;
  worker_.run<Link>(
      [panelURL, email, password](providers::XboardClient& client) -> Link {
        auto session = client.signIn(panelURL, email, password);
        if (!session) return session.failure<std::string>();
        return client.subscriptionURL(panelURL, session.value());
      },
      // The import is started here, not by the screen: it goes on after the
      // screen is closed.
      [import = import_, name, reply = std::move(reply)](Link link) {
        if (!link) return reply(link.failure<providers::Done>());
        if (import) import(QString::fromStdString(link.value()), name);
        reply(providers::Done{});
      });
}

}  // namespace vindle::app
