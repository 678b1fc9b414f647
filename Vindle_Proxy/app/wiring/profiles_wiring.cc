// The profile screens over the profile store; a change of the profile in
// force reloads the groups and a running tunnel.

#include "app/profiles/profile_dns_page.h"
#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_detail_page.h"
#include "app/profiles/profile_list_page.h"
#include "app/profiles/profile_services.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "app/profiles/yaml_viewer_page.h"

namespace vindle::app {

void Program::wireProfiles() {
  profileService = std::make_unique<StoreProfileService>(core, [this] { emit app.announcements.activeProfileChanged(); });
  // Its providers row opens the remote resources of that profile.
  auto linkProviders = [this](ProfileDetailPage* page) {
    if (!destinations.has(QStringLiteral("remoteResources"))) return;
    page->setProvidersLink([this](const QUuid& profile) {
      destinations.open(QStringLiteral("remoteResources"), profile.toString(QUuid::WithoutBraces));
    });
  };
  ProfileOpener openProfile = [this, linkProviders](const QUuid& id) {
    auto* page = new ProfileDetailPage(id, *profileService, *app.toasts);
    linkProviders(page);
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->resize(560, 760);
    page->show();
  };
  destinations.add(QStringLiteral("subscriptions"), [this, openProfile](QWidget* parent) {
    return new ProfileListPage(*profileService, *app.toasts, openProfile, parent, app.fileDialogs);
  });
  // The active profile's own screens, opened with its id from the routing
  // tab's card.
  destinations.add(QStringLiteral("profileDetail"), [this, linkProviders](QWidget* parent) -> QWidget* {
    auto* page = new ProfileDetailPage(QUuid(destinations.argument()), *profileService, *app.toasts, parent);
    linkProviders(page);
    return page;
  });
  destinations.add(QStringLiteral("profileDns"), [this](QWidget* parent) -> QWidget* {
    return new ProfileDnsPage(QUuid(destinations.argument()), *profileService, parent);
  });
  destinations.add(QStringLiteral("profileSource"), [this](QWidget* parent) -> QWidget* {
    const QUuid id(destinations.argument());
    QString name;
    for (const ProfileItem& item : profileService->profiles()) {
      if (item.id == id) name = item.name;
    }
    return new YamlViewerPage(id, name, std::nullopt, *profileService, *app.toasts, false, parent);
  });
  destinations.add(QStringLiteral("profileImport"), [this](QWidget* parent) {
    // Opened with a link (a scanned code), the sheet starts with it.
    return new ProfileImportSheet(*profileService, *app.toasts, destinations.argument(), {}, parent, app.fileDialogs);
  });
}

}  // namespace vindle::app
