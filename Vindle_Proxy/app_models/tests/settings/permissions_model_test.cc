#include "app_models/settings/permissions_model.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include "app_models/settings/more_screen_model.h"
#include "app_models/testing/fake_more_stores.h"
#include "app_models/testing/fake_permission_probes.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {
namespace {

using testing::FakePermissionProbes;
using P = AppPermission;
using S = PermissionState;
using States = std::map<AppPermission, PermissionState>;
using Ids = std::vector<QString>;

TEST(PermissionsModel, IdsRoundTripAndNothingElseNamesAPermission) {
  for (AppPermission permission : kAllAppPermissions) {
    EXPECT_EQ(appPermissionFromId(appPermissionId(permission)), permission);
  }
  for (const char* other : {"", "Helper", "camera", "notification", "tray ", "interceptionroot"}) {
    EXPECT_FALSE(appPermissionFromId(QString::fromLatin1(other))) << other;
  }
}

TEST(PermissionsModel, NothingIsKnownOrShownBeforeTheFirstRefresh) {
  FakePermissionProbes probes;
  probes.states = {{P::helper, S::granted}};
  PermissionsModel model(probes);
  EXPECT_EQ(model.state(P::helper), S::unavailable);
  EXPECT_TRUE(model.visibleRows().empty());
  EXPECT_EQ(probes.probes, 0);
  EXPECT_EQ(model.rows().size(), kAllAppPermissions.size());
}

// What each system state shows: which rows, the fix each offers.
TEST(PermissionsModel, RowsFollowTheProbedStates) {
  struct Row {
    const char* name;
    States states;
    Ids visible;
    Ids installable;         // rows whose button runs the helper install
    Ids withCommand;         // rows that show a command to run
  };
  const Row rows[] = {
      {"all granted",
       {{P::helper, S::granted}, {P::group, S::granted}, {P::notifications, S::granted}, {P::tray, S::granted}},
       {"helper", "group", "notifications", "tray"},
       {},
       {}},
      {"fresh machine",
       {{P::helper, S::denied}, {P::group, S::denied}, {P::notifications, S::granted}, {P::tray, S::denied}},
       {"helper", "group", "notifications", "tray"},
       {"helper", "group"},
       {"helper", "group", "tray"}},
      {"no systemd, no session bus",
       {{P::helper, S::unavailable}, {P::group, S::denied}, {P::notifications, S::unavailable},
        {P::tray, S::unavailable}},
       {"group"},
       {"group"},
       {"group"}},
      {"nothing known", {}, {}, {}, {}},
      {"no interception root yet",
       {{P::interceptionRoot, S::denied}, {P::rootTrusted, S::unavailable}},
       {"interceptionRoot"},
       {},
       {"interceptionRoot"}},
      {"root made, the system does not trust it",
       {{P::interceptionRoot, S::granted}, {P::rootTrusted, S::denied}},
       {"interceptionRoot", "rootTrusted"},
       {},
       {"rootTrusted"}},
      {"root trusted", {{P::interceptionRoot, S::granted}, {P::rootTrusted, S::granted}},
       {"interceptionRoot", "rootTrusted"}, {}, {}},
  };
  for (const Row& c : rows) {
    FakePermissionProbes probes;
    probes.states = c.states;
    PermissionsModel model(probes);
    model.refresh();
    Ids visible, installable, withCommand;
    for (const PermissionRow& r : model.visibleRows()) {
      visible.push_back(r.id);
      if (r.canInstallHelper) installable.push_back(r.id);
      if (!r.command.isEmpty()) withCommand.push_back(r.id);
      EXPECT_FALSE(r.detail.isEmpty()) << c.name << " " << r.id.toStdString();
      EXPECT_EQ(r.state, c.states.at(r.permission)) << c.name;
    }
    EXPECT_EQ(visible, c.visible) << c.name;
    EXPECT_EQ(installable, c.installable) << c.name;
    EXPECT_EQ(withCommand, c.withCommand) << c.name;
  }
}

TEST(PermissionsModel, TheHelperInstallIsTheCommandItsButtonRuns) {
  FakePermissionProbes probes;
  probes.states = {{P::helper, S::denied}};
  PermissionsModel model(probes);
  model.refresh();
  EXPECT_EQ(model.visibleRows().front().command, QStringLiteral("pkexec vindleproxy helper install"));
}

// The browsers' row: hidden without a root; otherwise what it says and the
// command it offers follow which databases lack the root.
TEST(PermissionsModel, TheBrowsersRowFollowsTheirDatabases) {
  using B = BrowserTrust::Status;
  const QString exportRoot = QString::fromLatin1(PermissionsModel::kMakeRootCommand);
  const QString addTo = QStringLiteral("certutil -d %1 -A -t \"C,,\" -n \"Vindle Proxy Root\" -i ~/vindleproxy-root.crt");
  struct Case {
    const char* name;
    BrowserTrust trust;
    bool shown;
    S state;
    QString command;  // empty: none
    const char* detailHolds;
  };
  const Case cases[] = {
      {"no root", {B::noRoot, {}}, false, S::unavailable, {}, ""},
      {"trusted", {B::trusted, {}}, true, S::granted, {}, "trust the interception root"},
      {"chromium's database lacks it",
       {B::missing, {QStringLiteral("sql:$HOME/.pki/nssdb")}},
       true,
       S::denied,
       exportRoot + QStringLiteral(" && ") + addTo.arg(QStringLiteral("sql:$HOME/.pki/nssdb")),
       "add it with"},
      {"two databases, one with a space in its folder",
       {B::missing,
        {QStringLiteral("sql:$HOME/.pki/nssdb"), QStringLiteral("sql:$HOME/.mozilla/firefox/it's mine")}},
       true,
       S::denied,
       exportRoot + QStringLiteral(" && ") + addTo.arg(QStringLiteral("sql:$HOME/.pki/nssdb")) +
           QStringLiteral(" && ") + addTo.arg(QStringLiteral("sql:$HOME/'.mozilla/firefox/it'\\''s mine'")),
       "add it with"},
      {"no browser database", {B::noDatabase, {}}, true, S::denied, {}, "No browser certificate store"},
      {"no certutil", {B::noCertutil, {}}, true, S::denied, QStringLiteral("sudo apt install libnss3-tools"),
       "without certutil"},
  };
  for (const Case& c : cases) {
    FakePermissionProbes probes;
    probes.browsers = c.trust;
    PermissionsModel model(probes);
    model.refresh();
    EXPECT_EQ(model.state(P::browsersTrustRoot), c.state) << c.name;
    const auto shown = model.visibleRows(PermissionSection::httpsDecryption);
    auto found = std::find_if(shown.begin(), shown.end(), [](const PermissionRow& r) {
      return r.permission == P::browsersTrustRoot;
    });
    ASSERT_EQ(found != shown.end(), c.shown) << c.name;
    if (!c.shown) continue;
    EXPECT_EQ(found->command, c.command) << c.name;
    EXPECT_FALSE(found->canInstallHelper) << c.name;
    EXPECT_TRUE(found->detail.contains(QLatin1String(c.detailHolds))) << c.name << " " << found->detail.toStdString();
  }
}

// A database that gains the root moves the row even when another still lacks it.
TEST(PermissionsModel, TheBrowsersRowMovesWhenTheListOfMissingDatabasesChanges) {
  FakePermissionProbes probes;
  probes.browsers = {BrowserTrust::Status::missing,
                     {QStringLiteral("sql:$HOME/.pki/nssdb"), QStringLiteral("sql:$HOME/.mozilla/firefox/a")}};
  PermissionsModel model(probes);
  model.refresh();
  QSignalSpy changed(&model, &PermissionsModel::changed);
  probes.browsers.missing.pop_back();
  model.refresh();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_FALSE(model.rows().back().command.contains(QLatin1String("firefox")));
  model.refresh();
  EXPECT_EQ(changed.count(), 1);
}

TEST(PermissionsModel, RefreshSignalsOnlyWhenAStateMoves) {
  FakePermissionProbes probes;
  probes.states = {{P::notifications, S::granted}};
  PermissionsModel model(probes);
  QSignalSpy changed(&model, &PermissionsModel::changed);
  model.refresh();
  model.refresh();
  EXPECT_EQ(changed.count(), 1);
  // The notification server went away: the system is asked each time.
  probes.states.erase(P::notifications);
  model.refresh();
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(model.state(P::notifications), S::unavailable);
  EXPECT_EQ(probes.probes, 3 * int(kAllAppPermissions.size()));
}

TEST(PermissionsModel, InstallRunsOnceForDeniedHelperRowsThenReadsAgain) {
  FakePermissionProbes probes;
  probes.states = {{P::helper, S::denied}, {P::group, S::denied}, {P::tray, S::denied}, {P::notifications, S::granted}};
  PermissionsModel model(probes);
  model.refresh();
  // Rows with nothing to install start nothing.
  model.request(P::tray);
  model.request(P::notifications);
  EXPECT_EQ(probes.installs, 0);
  model.request(P::helper);
  EXPECT_TRUE(model.installing());
  model.request(P::group);  // already running: not a second dialog
  EXPECT_EQ(probes.installs, 1);
  probes.finishInstall(true);
  EXPECT_FALSE(model.installing());
  EXPECT_EQ(model.state(P::helper), S::granted);
  EXPECT_EQ(model.state(P::group), S::granted);
  // A cancelled dialog leaves the rows as they were, ready to try again.
  probes.states[P::helper] = S::denied;
  model.refresh();
  model.request(P::helper);
  probes.finishInstall(false);
  EXPECT_EQ(model.state(P::helper), S::denied);
  model.request(P::helper);
  EXPECT_EQ(probes.installs, 3);
}

struct PermissionHub {
  testing::FakeMoreStores stores;
  testing::RecordingRootServices clipboard;
  testing::MemoryPreferences preferences;
  FakePermissionProbes probes;
  PermissionsModel permissions{probes};
  std::unique_ptr<MoreScreenModel> model;

  explicit PermissionHub(std::set<QString> screens) {
    MoreServices services{stores, clipboard, preferences,
                          [screens](const QString& id) { return screens.count(id) > 0; }, MoreLinks{}, "1.0 (1)"};
    services.permissions = &permissions;
    model = std::make_unique<MoreScreenModel>(std::move(services), std::set<MoreGroup>{MoreGroup::settings});
  }
  Ids permissionRows() const {
    Ids ids;
    for (const MoreSection& s : model->sections()) {
      if (s.id != QLatin1String("permissions")) continue;
      for (const MoreRow& r : s.rows) ids.push_back(r.id);
    }
    return ids;
  }
};

TEST(MoreScreenPermissions, SectionShowsRowsThatAreNotUnavailableAfterTheScreenRefreshes) {
  PermissionHub hub({});
  hub.probes.states = {{P::helper, S::denied}, {P::group, S::granted}, {P::notifications, S::unavailable}};
  EXPECT_EQ(hub.permissionRows(), Ids{});  // nothing read yet: no section
  QSignalSpy changed(hub.model.get(), &MoreScreenModel::changed);
  hub.model->refreshPermissions();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(hub.permissionRows(), (Ids{"permission.helper", "permission.group"}));
  const MoreRow helper = hub.model->sections().back().rows.front();
  EXPECT_EQ(helper.kind, MoreRowKind::permission);
  EXPECT_EQ(helper.permission, S::denied);
  EXPECT_EQ(helper.value, QStringLiteral("Install"));
  // The center's own screen, once built, follows the rows.
  PermissionHub withCenter({"permissions"});
  withCenter.probes.states = {{P::tray, S::granted}};
  withCenter.model->refreshPermissions();
  EXPECT_EQ(withCenter.permissionRows(), (Ids{"permission.tray", "permissions"}));
}

// The interception root's rows belong to the center alone; the hub keeps the
// desktop's grants.
TEST(MoreScreenPermissions, TheInterceptionRootShowsOnlyInTheCenter) {
  PermissionHub hub({"permissions"});
  hub.probes.states = {{P::helper, S::granted}, {P::interceptionRoot, S::granted}, {P::rootTrusted, S::denied}};
  hub.model->refreshPermissions();
  EXPECT_EQ(hub.permissionRows(), (Ids{"permission.helper", "permissions"}));
  Ids center;
  for (const PermissionRow& r : hub.permissions.visibleRows(PermissionSection::httpsDecryption)) center.push_back(r.id);
  EXPECT_EQ(center, (Ids{"interceptionRoot", "rootTrusted"}));
  EXPECT_EQ(hub.permissions.visibleRows().size(), 3u);
  EXPECT_EQ(hub.permissions.visibleRows(PermissionSection::httpsDecryption).back().command,
            QString::fromLatin1(PermissionsModel::kTrustRootCommand));
}

TEST(MoreScreenPermissions, ChoosingADeniedHelperRowInstallsAndTheRowsFollow) {
  PermissionHub hub({});
  hub.probes.states = {{P::helper, S::denied}, {P::group, S::denied}};
  hub.model->refreshPermissions();
  hub.model->activate(QStringLiteral("permission.helper"));
  EXPECT_EQ(hub.probes.installs, 1);
  EXPECT_EQ(hub.model->sections().back().rows.front().value, QStringLiteral("Installing\u2026"));
  hub.probes.finishInstall(true);
  const std::vector<MoreSection> sections = hub.model->sections();
  for (const MoreRow& r : sections.back().rows) {
    EXPECT_EQ(r.permission, S::granted) << r.id.toStdString();
    EXPECT_TRUE(r.value.isEmpty());
    EXPECT_TRUE(r.command.isEmpty());
  }
  hub.model->activate(QStringLiteral("permission.bogus"));
  hub.model->activate(QStringLiteral("permission.group"));  // granted now: nothing to fix
  EXPECT_EQ(hub.probes.installs, 1);
}

}  // namespace
}  // namespace vindle::app
