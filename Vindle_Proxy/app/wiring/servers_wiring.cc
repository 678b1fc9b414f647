// The Servers tab over the server store, with the active profile and its
// groups above the servers; free public servers; the menu's add and update
// commands; a server that did not answer its test waits for an answer.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "app/servers/free_node_settings_store.h"
#include "app/servers/free_nodes_page.h"
#include "app/routing/routing_services.h"
#include "app/servers/server_list_page.h"
#include "app/shell/rows.h"
#include "app/shell/shell_widgets.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/routing/routing_screen_model.h"
#include "storage/server_repository.h"

namespace vindle::app {

// Free public servers from community feeds, behind their disclosure.
void Program::wireServerSettings() {
  destinations.add(QStringLiteral("freeNodes"), [this](QWidget* parent) -> QWidget* {
    auto service = std::make_shared<StoreFreeNodeSettings>(app.store, core.servers, engineFreeNodeProbe());
    auto* page = pageOwning<FreeNodesPage>(new FreeNodesSettingsModel(*service), parent);
    // The service lives as long as the page: this connection's copy goes with it.
    QObject::connect(page, &QObject::destroyed, [service] {});
    return page;
  });
}

void Program::wireServers() {
  window.setPageFactory(tab::kServers, [this](QWidget* parent) {
    auto* page = new ServerListPage(
        ServerPageServices{*app.serverList, *app.imports, *app.addServer, app.serverStore, &app.fetcher,
                           &app.dnsDirectory,
                           // The active profile and its groups above the servers, over the Routing tab's stores.
                           ServerListSections{*policyGroups, *routingModel, *app.toasts, destinations,
                                              [this](const QString& id) { return routingConfigs->profileRules(id); }}},
        parent);
    serversPage = page;
    return page;
  });
  QObject::connect(&commands, &MenuCommandsModel::addServerRequested, &application, [this] {
    if (serversPage && serversPage->isVisible()) app.serverList->handleAddServerCommand();
  });
  // A server that did not answer its test waits for the user's answer.
  QObject::connect(app.imports.get(), &ServerImportController::pendingChanged, &application, [this] {
    if (!app.imports->pending()) return;
    QTimer::singleShot(0, &window, [this] {
      if (!app.imports->pending()) return;
      QMessageBox box(QMessageBox::Warning, app.imports->pendingTitle(), app.imports->pendingMessage(),
                      QMessageBox::NoButton, &window);
      showPlainText(&box);
      QPushButton* add = box.addButton(QObject::tr("Add Anyway"), QMessageBox::AcceptRole);
      add->setObjectName(QStringLiteral("addAnyway"));
      box.addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
      box.exec();
      if (box.clickedButton() == add) app.imports->confirmPending();
      else app.imports->declinePending();
    });
  });
  // "Update Subscriptions": every saved subscription fetched again.
  QObject::connect(&commands, &MenuCommandsModel::updateSubscriptionsRequested, &application, [this] {
    std::vector<QString> saved;
    for (const Subscription& subscription : core.servers.subscriptions()) {
      saved.push_back(QString::fromStdString(subscription.url));
    }
    app.subscriptionImport->updateAllSubscriptions(saved);
  });
}

}  // namespace vindle::app
