// The supported providers, one provider's setup page and the sign-in pages of
// the provider accounts; the installation's providers file says where the
// vendors are.

#include <QThreadPool>

#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_services.h"
#include "app/providers/airvpn_sign_in_page.h"
#include "app/providers/astrill_sign_in_page.h"
#include "app/providers/ivpn_sign_in_page.h"
#include "app/providers/mullvad_sign_in_page.h"
#include "app/providers/panel_sign_in_page.h"
#include "app/providers/provider_detail_page.h"
#include "app/providers/provider_directory_page.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/providers/provider_account_services.h"
#include "app_models/providers/provider_words.h"
#include "astrill/service_settings.h"
#include "net/subscription_networking.h"
#include "providers/directory_store.h"
#include "providers/panel_client.h"
#include "providers/provider_configuration.h"
#include "storage/server_repository.h"

namespace vindle::app {

namespace {

// Each time the directory is shown, the signed directory is refreshed in the
// background, at most once an hour; a newer one shows the next time the
// screen is made. The pool waits for a refresh in flight when the screens go.
struct DirectoryRefresh {
  std::shared_ptr<QThreadPool> pool;
  std::shared_ptr<net::HttpSubscriptionNetworking> network;
  std::shared_ptr<providers::ProviderDirectoryService> service;
};

DirectoryRefresh directoryRefresh(providers::ProviderDirectoryStore& directory, const std::optional<std::string>& url,
                                  std::shared_ptr<std::atomic<bool>> quitting) {
  DirectoryRefresh refresh;
  refresh.pool = std::make_shared<QThreadPool>();
  refresh.pool->setMaxThreadCount(1);
  net::HttpNetworkingOptions options;
  options.cancel = std::move(quitting);  // a refresh in flight ends at quit
  refresh.network = std::make_shared<net::HttpSubscriptionNetworking>(options);
  refresh.service = std::make_shared<providers::ProviderDirectoryService>(directory, *refresh.network, url);
  return refresh;
}

// A sign-in page over its account service, which lives as long as the page
// factory that shares it.
template <class Page, class Model, class Service>
Destinations::Factory signInPage(std::shared_ptr<Service> service) {
  return [service](QWidget* parent) -> QWidget* {
    return pageOwning<Page>(new Model(*service), service->configured(), parent);
  };
}

}  // namespace

void Program::wireProviders() {
  auto config = std::make_shared<providers::ProviderConfiguration>(providers::ProviderConfiguration::installed());
  auto directory = std::make_shared<providers::ProviderDirectoryStore>(app.store.defaults(), config->trustedKeys);
  DirectoryRefresh refresh = directoryRefresh(*directory, config->directoryURL, app.quitting);
  destinations.add(QStringLiteral("providers"), [this, directory, refresh](QWidget* parent) -> QWidget* {
    if (refresh.service->configured()) {
      // The task holds what the refresh reads, never the pool itself.
      refresh.pool->start([service = refresh.service, network = refresh.network, directory] {
        service->refresh(std::chrono::hours(1));
      });
    }
    return new ProviderDirectoryPage(
        directory->providers(),
        [this](const providers::Provider& p) {
          destinations.open(QStringLiteral("providerDetail"), QString::fromStdString(p.id));
        },
        parent);
  });
  destinations.add(QStringLiteral("providerDetail"), [this, directory](QWidget* parent) -> QWidget* {
    auto provider = directory->provider(destinations.argument().toStdString());
    if (!provider) return nullptr;
    // Its import row opens the import sheet about this provider.
    const QString providerID = QString::fromStdString(provider->id);
    return new ProviderDetailPage(
        *provider, [this](const QString& id) { return destinations.has(id); },
        [this, providerID](const QString& id) {
          if (id == QLatin1String("profileImport") && destinations.has(QStringLiteral("providerImport"))) {
            destinations.open(QStringLiteral("providerImport"), providerID);
          } else {
            destinations.open(id);
          }
        },
        parent);
  });
  destinations.add(QStringLiteral("providerImport"), [this, directory](QWidget* parent) -> QWidget* {
    auto* sheet = new ProfileImportSheet(*profileService, *app.toasts, {}, {}, parent, app.fileDialogs);
    if (auto provider = directory->provider(destinations.argument().toStdString())) {
      sheet->setProvider(QString::fromStdString(provider->name), providerWords(*provider).urlHint);
    }
    return sheet;
  });
  auto sink = [this] { return providers::repositorySink(core.servers); };
  destinations.add(QStringLiteral("mullvadSignIn"),
                   signInPage<MullvadSignInPage, MullvadSignInModel>(std::make_shared<SessionMullvadService>(
                       config->mullvadBaseURL, core.keychain, sink(), app.main)));
  destinations.add(QStringLiteral("ivpnSignIn"),
                   signInPage<IVPNSignInPage, IVPNSignInModel>(std::make_shared<SessionIVPNService>(
                       config->ivpnBaseURL, core.keychain, sink(), app.main)));
  destinations.add(QStringLiteral("airvpnSignIn"),
                   signInPage<AirVPNSignInPage, AirVPNSignInModel>(std::make_shared<SessionAirVPNService>(
                       config->airvpnBaseURL, core.keychain, sink(), app.main)));
  // The Astrill account: its service values are the "astrill.*" settings.
  destinations.add(QStringLiteral("astrillSignIn"),
                   signInPage<AstrillSignInPage, AstrillSignInModel>(std::make_shared<SessionAstrillService>(
                       app.store, core.keychain, std::make_shared<astrill::RepositorySink>(core.servers),
                       [this](const Uuid& id) {
                         return core.servers.adoptDefaultServerIfUnset(id) !=
                                storage::ServerRepository::Adoption::notWritten;
                       }, app.standard.get(),
                       app.main)));
  // A V2Board/Xboard panel: its subscription link goes to the subscription
  // import, which outlives the page.
  auto panel = std::make_shared<SessionPanelService>(
      [this](const QString& url, const QString& name) { app.subscriptionImport->importSubscription(url, name); },
      app.main);
  destinations.add(QStringLiteral("panelSignIn"), [panel, directory](QWidget* parent) -> QWidget* {
    auto provider = directory->provider(std::string(providers::XboardClient::kID));
    if (!provider) return nullptr;
    return pageOwning<PanelSignInPage>(new PanelSignInModel(*provider, *panel), std::function<void()>(), parent);
  });
}

}  // namespace vindle::app
