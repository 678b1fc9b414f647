// Links and files from outside: the URL router, the prompt in front of every
// change they ask for; the root view over the launch, its sheet of new
// features, the alert when nothing can be stored, and the first-run
// onboarding.

#include <QApplication>
#include <QMessageBox>

#include "app/inspection/data_services.h"
#include "app_models/shell/transport_texts.h"
#include "app/profiles/link_approval_dialog.h"
#include "app/profiles/desktop_link_actions.h"
#include "app/profiles/link_stores.h"
#include "app/settings/onboarding_page.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_services.h"
#include "app/shell/rows.h"
#include "app/settings/whats_new_sheet.h"
#include "app/shell/widget_places.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app_models/platform/instance_channel.h"
#include "app_models/shell/launch_alerts.h"
#include "app_models/profiles/link_approval_model.h"
#include "app_models/inspection/log_categories.h"
#include "app_models/settings/onboarding_model.h"
#include "app_models/shell/root_view_model.h"
#include "app_models/profiles/url_router_model.h"
#include "storage/shared_directory.h"
#include "vpn_texts/vpn_texts.h"

namespace vindle::app {

void Program::wireLinks() {
  approvals = std::make_unique<LinkApprovalModel>(*app.toasts, app.log);
  linkStores = std::make_unique<StoreLinkStores>(app.store, core.configs, core.servers, core.profiles,
                                                 geoip::defaultGeoIPPaths().databaseDirectory);
  linkActions = std::make_unique<DesktopLinkActions>([this](std::function<void(bool, QString)> done) {
    app.controller->runConnectivityTest([done = std::move(done)](const vpn::ConnectivityResult& result) {
      done(result.kind == vpn::ConnectivityResult::Kind::address,
           QString::fromStdString(vpn::connectivityText(result, &transportWords)));
    });
  });
  router = std::make_unique<UrlRouterModel>(UrlRouterServices{
      *app.connection, app.serverStore, *app.imports, *app.subscriptionImport, app.fetcher, *linkStores, *approvals,
      *app.mainInterface, *app.toasts, app.log, app.smartDns, *vpnLogFile, *linkActions});
  importUpload = [model = router.get()](const QString& text) { model->handleUpload(text); };
  QObject::connect(router.get(), &UrlRouterModel::serversChanged, &application, [this] {
    if (app.serverList) app.serverList->reload();
  });
  QObject::connect(router.get(), &UrlRouterModel::openProvidersRequested, &application, [this] {
    if (serversPage && serversPage->isVisible()) app.serverList->handleOpenProviders();
  });
  wireApprovals();
}

void Program::wireApprovals() {
  QObject::connect(approvals.get(), &LinkApprovalModel::pendingChanged, &window, [this] {
    const auto& pending = approvals->pending();
    if (approvalDialog && (!pending || pending->id != shownApproval)) {
      // Answered, or replaced by a newer request: this one goes quietly.
      QObject::disconnect(approvalDialog.data(), nullptr, approvals.get(), nullptr);
      approvalDialog->hide();
      approvalDialog->deleteLater();
      approvalDialog.clear();
    }
    if (!pending || approvalDialog) return;
    window.showNormal();
    window.raise();
    window.activateWindow();
    shownApproval = pending->id;
    approvalDialog = new LinkApprovalDialog(pending->request, approvals.get(), &window);
    approvalDialog->open();
    if (options.printStatus) {
      // Where its buttons take a click is the widget printer's to say, once
      // the window is laid out.
      printRunLine(QStringLiteral("prompt: ") + LinkApprovalModel::title(pending->request) +
                   QStringLiteral(" in window ") +
                   QString::number(static_cast<unsigned long long>(approvalDialog->winId())));
    }
  });
  if (!options.printStatus) return;
  // Each toast once, for scripts and tests that watch the program work.
  auto lastToast = std::make_shared<QUuid>();
  QObject::connect(app.toasts.get(), &ToastCenter::changed, &application, [this, lastToast] {
    const auto& toast = app.toasts->current();
    if (!toast || toast->id == *lastToast) return;
    *lastToast = toast->id;
    printRunLine(QStringLiteral("toast: ") + toast->title + QStringLiteral(" | ") + toast->message.value_or(QString()));
  });
  QObject::connect(app.mainInterface.get(), &MainInterfaceModel::selectedTabChanged, &application,
                   [](int tab) { printRunLine(QStringLiteral("tab: ") + QString::number(tab)); });
}

void Program::wireRootView() {
  root = std::make_unique<RootViewModel>(
      RootViewServices{*app.connection, *app.launch, *app.mainInterface, app.intents, app.userPreferences,
                       app.scheduler, app.log, *app.groupProbes, *app.reviews, *router, app.profileRefresher,
                       *app.clipboardImport},
      app.launch->hasCompletedOnboarding(options.arguments));
  root->follow(app.announcements);
  if (instance) {
    QObject::connect(instance, &InstanceServer::urlReceived, root.get(), [this](const QString& url) {
      window.showNormal();
      window.raise();
      window.activateWindow();
      root->urlOpened(url);
    });
  }
  // This release's sheet of new features, once, after onboarding. "Try it"
  // opens the profile import sheet.
  QObject::connect(root.get(), &RootViewModel::changed, &window, [this] {
    if (!root->showWhatsNew()) return;
    ProfileImport importProfile = [this](QWidget* parent) -> QDialog* {
      return new ProfileImportSheet(*profileService, *app.toasts, {}, {}, parent, app.fileDialogs);
    };
    auto* sheet = new WhatsNewSheet(importProfile, &window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(sheet, &QDialog::finished, root.get(), [this] { root->whatsNewClosed(); });
    sheet->open();
  });
}

// A shared directory this user cannot use keeps none of the servers,
// profiles and rules added or changed: said once a launch (over the greeting
// too), with the way out, before the person spends time on them. A failure of
// the start-up check (no helper yet) is no greeting: its alert waits until
// both are over. The first-run onboarding covers the window until it is
// completed.
void Program::wireOnboarding() {
  launchAlerts = std::make_unique<LaunchAlerts>(!root->hasCompletedOnboarding(),
                                                [this](bool held) { app.connectScreen->setAlertsHeld(held); });
  if (root->hasCompletedOnboarding()) return;
  onboarding = std::make_unique<OnboardingModel>(OnboardingServices{
      app.userPreferences, app.serverStore, *app.imports, *app.toasts, *app.connection, app.scheduler, app.freeNodes,
      app.onboardingServices, app.onboardingServices});
  auto* cover = new OnboardingPage(*onboarding, &window, {}, app.fileDialogs);
  QObject::connect(onboarding.get(), &OnboardingModel::completed, cover, [this, cover] {
    cover->deleteLater();
    root->onboardingFinished();
    launchAlerts->greetingFinished();
  });
}

}  // namespace vindle::app
