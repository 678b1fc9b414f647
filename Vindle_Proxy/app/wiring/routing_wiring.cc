// The Routing tab: the routing mode, the configuration files, the policy
// groups of the active profile, its rules and the routing profiles; tunnel
// options, the GeoIP databases, on-demand rules and the script library.

#include <QLocale>
#include <QTabWidget>

#include "app/routing/geoip_database_page.h"
#include "app/routing/geoip_database_service.h"
#include "app/platform/network_manager_wifi.h"
#include "app/routing/on_demand_page.h"
#include "app/routing/on_demand_runner.h"
#include "app/routing/on_demand_store.h"
#include "app/profiles/profile_services.h"
#include "app/routing/routing_pages.h"
#include "app/routing/routing_profiles_page.h"
#include "app/routing/routing_services.h"
#include "app/routing/rule_sets/rule_lists_page.h"
#include "app_models/routing/rule_sets/rule_lists_model.h"
#include "app/routing/rule_sets/consent_dialog.h"
#include "app/routing/rule_sets/override_modules_page.h"
#include "app/routing/rule_sets/remote_resources_page.h"
#include "app/routing/rule_sets/rewrite_sets_page.h"
#include "app/routing/rule_sets/rule_set_stores.h"
#include "app/routing/script_editor_page.h"
#include "app/routing/script_library_page.h"
#include "app/routing/script_library_services.h"
#include "app/routing/tunnel_options_page.h"
#include "app/shell/widget_places.h"
#include "app/shell/window_placement.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/routing/routing_screen_model.h"
#include "storage/config_repository.h"
#include "storage/profile_repository.h"
#include "storage/server_repository.h"

namespace vindle::app {

namespace {

// A page over a service of its own that lives as long as the page.
template <class Service>
QWidget* keepingService(QWidget* page, std::shared_ptr<Service> service) {
  QObject::connect(page, &QObject::destroyed, [service] {});
  return page;
}

}  // namespace

// Rewrite sets, override modules, rule subscriptions and a profile's remote
// resources: each install waits for the person's consent; a change of the
// configuration entry reloads a running tunnel.
void Program::wireRuleSets() {
  auto entryChanged = [this] { emit app.announcements.activeProfileChanged(); };
  // The settings window on its tab of the certificate and decryption hosts.
  auto openSettings = [this] {
    if (auto* tabs = settings->findChild<QTabWidget*>()) {
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->tabText(i) == QObject::tr("Certificates")) tabs->setCurrentIndex(i);
      }
    }
    if (!settings->isVisible()) placeOnScreen(settings.get(), &window);
    settings->show();
    settings->raise();
  };
  destinations.add(QStringLiteral("rewriteSubscriptions"), [this, entryChanged, openSettings](QWidget* parent) {
    auto service =
        std::make_shared<StoreRewriteSets>(app.store, core.configs, net::HttpNetworkingOptions{}, entryChanged);
    return keepingService(pageOwning<RewriteSetsPage>(new RewriteSetsModel(*service), openSettings, parent), service);
  });
  destinations.add(QStringLiteral("modules"), [this, entryChanged](QWidget* parent) {
    auto service = std::make_shared<StoreModules>(app.store, core.configs, net::HttpNetworkingOptions{}, entryChanged);
    return keepingService(pageOwning<OverrideModulesPage>(new OverrideModulesModel(*service, *app.toasts), parent, app.fileDialogs),
                          service);
  });
  destinations.add(QStringLiteral("ruleSubscriptions"), [this, entryChanged](QWidget* parent) {
    auto service = std::make_shared<StoreRuleLists>(app.store, core.configs, entryChanged);
    const QLocale locale;
    const QString region =
        locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    return keepingService(pageOwning<RuleListsPage>(new RuleListsModel(*service, region), parent), service);
  });
  // The providers of the profile named by the opener, else the active one.
  destinations.add(QStringLiteral("remoteResources"), [this](QWidget* parent) {
    auto service = std::make_shared<StoreRemoteResources>(core, *profileService);
    QUuid profile = QUuid::fromString(destinations.argument());
    if (profile.isNull()) profile = profileService->activeProfileID().value_or(QUuid());
    return keepingService(
        pageOwning<RemoteResourcesPage>(new RemoteResourcesModel(*service, *app.toasts, profile), parent), service);
  });
}

void Program::wireRouting() {
  // Tunnel options: taken at the next connection or reload.
  destinations.add(QStringLiteral("tunnelOptions"), [this](QWidget* parent) -> QWidget* {
    return pageOwning<TunnelOptionsPage>(new TunnelOptionsModel(app.tunnelOptions), parent);
  });
  // The GeoIP databases: the page owns its lookup service and updater.
  destinations.add(QStringLiteral("geoipDatabase"), [this](QWidget* parent) -> QWidget* {
    auto service = std::make_shared<StoreGeoIPDatabases>(app.store);
    return keepingService(pageOwning<GeoIPDatabasePage>(new GeoIPDatabaseModel(*service), parent), service);
  });
  app.groupProbes->setToast([this](const std::string& title) {
    app.toasts->show(Toast(Toast::Style::success, QString::fromStdString(title)));
  });
  policyGroups = std::make_unique<StorePolicyGroups>(core, *app.groupProbes, [this](const std::string& group) {
    emit app.announcements.groupSelectionChanged(QString::fromStdString(group));
  });
  // Groups with network rules follow the network the computer is on, and
  // another active profile's rules apply at once.
  policyGroups->followNetwork(*wifiReader);
  // The import sheet's "Fetch via" offers the groups in force.
  profileService->setFetchGroups([this] {
    QStringList tags;
    for (const PolicyGroup& group : policyGroups->groups()) {
      if (!group.hidden) tags << QString::fromStdString(group.tag);
    }
    return tags;
  });
  QObject::connect(&app.announcements, &AppNotifications::activeProfileChanged, wifiReader.get(),
                   [this] { policyGroups->applyNetworkRules(); });
  routingConfigs = std::make_unique<StoreRoutingConfigs>(app.store, core.profiles, core.servers, core.configs,
                                                         [this] { emit app.announcements.activeProfileChanged(); });
  routingProfiles = std::make_unique<StoreRoutingProfiles>(app.store, core.configs);
  routingModel = std::make_unique<RoutingScreenModel>(*app.connection, *routingConfigs);
  QObject::connect(&app.announcements, &AppNotifications::activeProfileChanged, routingModel.get(),
                   [this] { routingModel->reload(); });
  // On-demand rules of the active configuration entry. They run here while
  // the program is open: at each change of network and right after they were
  // applied.
  onDemandRunner = std::make_unique<OnDemandRunner>(*wifiReader, OnDemandRunner::of(*app.controller));
  onDemandStore = std::make_unique<ConfigOnDemandStore>(core.configs, *app.controller,
                                                        [this] { onDemandRunner->evaluate(); });
  destinations.add(QStringLiteral("onDemand"),
                   [this](QWidget* parent) { return new OnDemandPage(*onDemandStore, parent); });
  // The script library: the store's "Scripts" folder; runs in the sandboxed worker.
  scriptFiles = std::make_unique<LibraryScriptFiles>([&settings = core.settings] { return settings.storeDirectory(); });
  scriptRuns = std::make_unique<WorkerScriptRuns>(core.settings, WorkerScriptRuns::Options{});
  destinations.add(QStringLiteral("scriptLibrary"),
                   [this](QWidget* parent) { return new ScriptLibraryPage(*scriptFiles, scriptRuns.get(), parent, app.fileDialogs); });
  destinations.add(QStringLiteral("routingProfiles"), [this](QWidget* parent) {
    return new RoutingProfilesPage(*routingProfiles, *app.toasts, parent);
  });
  wireConfigEditors();
  wireConfigSections();
  window.setPageFactory(tab::kRouting, [this](QWidget* parent) {
    return new RoutingPage(RoutingPageServices{*routingModel, *policyGroups, *routingProfiles, *app.toasts,
                                               destinations,
                                               [this](const QString& id) { return routingConfigs->profileRules(id); },
                                               app.fileDialogs},
                           parent);
  });
}

}  // namespace vindle::app
