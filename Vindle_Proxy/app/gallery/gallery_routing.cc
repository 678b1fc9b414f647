// The gallery's pages of the routing tab and the policy-group screens, with
// fake stores.

#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cstdio>

#include "app/shell/destinations.h"
#include "app/gallery/gallery_pictures.h"
#include "app/servers/groups/group_detail_page.h"
#include "app/servers/groups/group_edit_dialog.h"
#include "app/servers/groups/group_list_page.h"
#include "app/servers/groups/groups_section.h"
#include "app/routing/routing_pages.h"
#include "app/routing/routing_profiles_page.h"
#include "app/servers/server_list_page.h"
#include "app/shell/shell_widgets.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/routing_fakes.h"
#include "app_models/shell/toast_center.h"

namespace vindle::app {
namespace {

using testing::group;

void fillGroups(testing::FakePolicyGroups& store) {
  using T = PolicyGroup::GroupType;
  store.list = {group("Proxies", T::select, {"Tokyo 1", "Frankfurt 2", "London 1", "Auto"}, 1),
                group("Auto", T::urlTest, {"Tokyo 1", "Frankfurt 2", "London 1"}),
                // Its first member failed its probe: the pick is the first one that passed.
                group("Failover", T::fallback, {"Osaka 3", "Tokyo 1"}, 1),
                group("Spread", T::loadBalance, {"Frankfurt 2", "London 1", "Paris 4"}),
                group("Chain", T::relay, {"Frankfurt 2", "Auto", "Tokyo 1"})};
  const char* names[] = {"Tokyo 1", "Frankfurt 2", "London 1", "Osaka 3", "Paris 4"};
  const ProxyProtocol protocols[] = {ProxyProtocol::shadowsocks, ProxyProtocol::trojan, ProxyProtocol::vless,
                                     ProxyProtocol::shadowsocks, ProxyProtocol::hysteria2};
  for (int i = 0; i < 5; ++i) {
    ProxyServer s;
    s.name = names[i];
    s.type = protocols[i];
    s.host = "203.0.113." + std::to_string(10 + i);
    s.port = 443 + i;
    store.servers.push_back(s);
  }
  store.measured = {{"Tokyo 1", 42}, {"Frankfurt 2", 215}, {"London 1", 512}, {"Osaka 3", std::nullopt},
                    {"Paris 4", 930}};
}

// Two configurations, the country database and the active profile's summary.
void fillConfigs(testing::FakeRoutingConfigs& configs, const QDateTime& t) {
  configs.list = {{QStringLiteral("a"), QStringLiteral("default.conf"), t.addDays(-20), 6},
                  {QStringLiteral("b"), QStringLiteral("Work"), t.addDays(-2), 40},
                  {QStringLiteral("c"), QStringLiteral("Home"), t, 12}};
  configs.active = QStringLiteral("b");
  configs.list[1].hostCount = 3;
  configs.list[1].urlRewriteCount = 2;
  configs.list[1].headerRewriteCount = 1;
  configs.list[1].mapLocalCount = 4;
  configs.list[1].filterCount = 2;
  configs.country.source = GeoIPDatabaseDescription::Source::updated;
  configs.country.buildDate = QDateTime(QDate(2026, 12, 1), QTime(0, 0), Qt::UTC);
  ActiveProfileSummary active;
  active.id = QStringLiteral("p");
  active.name = QStringLiteral("Provider");
  active.summary = QString::fromUtf8("5 proxies \u00b7 4 groups \u00b7 9 rules");
  active.groupCount = 4;
  active.ruleCount = 9;
  active.providerCount = 2;
  active.upload = 3LL << 30;
  active.download = 21LL << 30;
  active.total = 100LL << 30;
  configs.profile = active;
  configs.profiles = 2;
}

// A pick the store cannot write: the error toast over the group's page,
// which still marks the stored member.
bool renderRefusedPick(testing::FakePolicyGroups& groups, testing::FakeScheduler& clock, const QDir& out,
                       const QString& suffix, int* rendered) {
  ToastCenter told(clock);
  QWidget window;
  auto* column = new QVBoxLayout(&window);
  column->setContentsMargins(0, 0, 0, 0);
  GroupDetailModel detail(groups, "Proxies", &told);
  column->addWidget(new GroupDetailPage(detail, {}));
  ToastHost host(told, &window);
  window.resize(600, 560);
  window.show();
  groups.refuses = true;
  detail.activate(QStringLiteral("London 1"));
  groups.refuses = false;
  return writeWidgetPicture(window, out, QStringLiteral("group-detail-pick-refused") + suffix, rendered);
}

}  // namespace

bool renderRoutingScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeScheduler clock;
  ToastCenter toasts(clock);
  testing::FakeConnection connection;
  testing::FakePolicyGroups groups;
  fillGroups(groups);
  testing::FakeRoutingProfiles profiles;
  const QDateTime t = QDateTime::fromSecsSinceEpoch(1'765'000'000);
  profiles.list = {{QStringLiteral("Provider rules"), true, 128, false, t},
                   {QStringLiteral("Local direct"), false, 1, true, t.addDays(-3)},
                   {QStringLiteral("Streaming"), false, 24, false, t.addDays(2)}};
  testing::FakeRoutingConfigs configs;
  fillConfigs(configs, t);
  Destinations destinations;
  // Every screen the tab leads to, so each of its rows is drawn.
  for (const char* id : {"configEditor", "hosts", "urlRewrites", "headerRewrites", "bodyRewrites", "mapLocal",
                         "httpsDecryption", "scripts", "dnsNetwork", "tunnelOptions", "geoipDatabase", "freeNodes",
                         "profileImport", "ruleSubscriptions", "subscriptions", "profileDetail", "remoteResources",
                         "profileDns", "profileSource"}) {
    destinations.add(QString::fromLatin1(id), [](QWidget* parent) { return new QWidget(parent); });
  }
  std::vector<RoutingRule> rules;
  auto add = [&](RuleType type, std::optional<std::string> value, RulePolicy policy) {
    RoutingRule r;
    r.type = type;
    r.value = std::move(value);
    r.policy = std::move(policy);
    rules.push_back(r);
  };
  add(RuleType::domainSuffix, "ads.example.net", RulePolicy::Kind::rejectTinyGif);
  add(RuleType::domainKeyword, "tracker", RulePolicy::Kind::rejectNoDrop);
  add(RuleType::domain, "intranet.example.com", RulePolicy::Kind::direct);
  add(RuleType::domainWildcard, "*.cdn.example", RulePolicy::custom("Auto"));
  add(RuleType::domainSuffix, "streaming.example", RulePolicy::custom("Proxies"));
  add(RuleType::ipCIDR, "10.0.0.0/8", RulePolicy::Kind::direct);
  add(RuleType::geoip, "CN", RulePolicy::Kind::direct);
  add(RuleType::processName, "backup-agent", RulePolicy::Kind::direct);
  add(RuleType::logical, "AND,((DOMAIN-SUFFIX,example.org),(DST-PORT,443))", RulePolicy::Kind::rejectDrop);
  add(RuleType::final, std::nullopt, RulePolicy::custom("Proxies"));

  {
    RoutingScreenModel model(connection, configs);
    RoutingPage page(RoutingPageServices{model, groups, profiles, toasts, destinations,
                                         [&](const QString&) { return rules; }});
    page.resize(760, 2460);  // tall enough for the last of the Advanced rows
    const std::pair<RoutingMode, const char*> modes[] = {
        {RoutingMode::config, "smart"}, {RoutingMode::proxy, "proxy"}, {RoutingMode::direct, "direct"}};
    for (const auto& [mode, name] : modes) {
      connection.setRoutingMode(mode);
      ok &= writeWidgetPicture(page, out, QStringLiteral("routing-%1%2").arg(QLatin1String(name), suffix), rendered);
    }
    connection.setRoutingMode(RoutingMode::config);
    page.openGroupList();
    ok &= writeWidgetPicture(page, out, QStringLiteral("groups-list") + suffix, rendered);
    page.openGroup(QStringLiteral("Proxies"));
    ok &= writeWidgetPicture(page, out, QStringLiteral("group-detail-select") + suffix, rendered);
    page.stack()->pop();
    page.openGroup(QStringLiteral("Failover"));
    ok &= writeWidgetPicture(page, out, QStringLiteral("group-detail-fallback") + suffix, rendered);
    page.stack()->pop();
    page.openGroup(QStringLiteral("Chain"));
    ok &= writeWidgetPicture(page, out, QStringLiteral("group-detail-relay") + suffix, rendered);
    page.stack()->pop();
    page.stack()->pop();
    page.openRoutingProfiles();
    ok &= writeWidgetPicture(page, out, QStringLiteral("routing-profiles") + suffix, rendered);
    page.stack()->pop();
    page.openRules(QStringLiteral("p"));
    auto* browser = page.findChild<RuleBrowserPage*>();
    browser->findChild<QLineEdit*>(QStringLiteral("testHost"))->setText(QStringLiteral("www.Streaming.example"));
    browser->findChild<QPushButton*>(QStringLiteral("runHostTest"))->click();
    ok &= writeWidgetPicture(page, out, QStringLiteral("rules-host-test") + suffix, rendered);
    browser->model().setFilter(RuleCategory::domain);
    browser->findChild<QLineEdit*>(QStringLiteral("ruleSearch"))->setText(QStringLiteral("example"));
    ok &= writeWidgetPicture(page, out, QStringLiteral("rules-filtered") + suffix, rendered);
  }
  ok &= renderRefusedPick(groups, clock, out, suffix, rendered);
  {
    // A busy run, a probing member and an override on the list.
    groups.busy = {"Frankfurt 2"};
    groups.progress = std::make_pair(3, 10);
    groups.held = PolicyGroups::Override{QStringLiteral("London 1"), QDateTime::currentDateTime().addSecs(25 * 60 + 30)};
    GroupListModel list(groups);
    GroupListPage page(list, {});
    page.resize(600, 560);
    ok &= writeWidgetPicture(page, out, QStringLiteral("groups-list-testing") + suffix, rendered);
    GroupsSection section(list, {}, {});
    section.resize(520, 320);
    ok &= writeWidgetPicture(section, out, QStringLiteral("groups-section") + suffix, rendered);
    groups.busy.clear();
    groups.progress.reset();
    groups.held.reset();
  }
  {
    // The server list with the active profile's card and the policy groups
    // above the servers.
    testing::ServerListRig rig;
    rig.connection.setRoutingMode(RoutingMode::config);
    for (const ProxyServer& member : groups.servers) {
      ProxyServer server = member;
      server.id = Uuid::random();
      rig.store.list.push_back(server);
    }
    rig.list.reload();
    Destinations withProfiles;
    withProfiles.add(QStringLiteral("subscriptions"), [](QWidget* parent) { return new QWidget(parent); });
    RoutingScreenModel model(rig.connection, configs);
    ServerPageServices services{rig.list, rig.imports, rig.add, rig.store};
    services.sections.emplace(ServerListSections{groups, model, rig.toasts, withProfiles, {}});
    ServerListPage page(services);
    page.resize(740, 1100);
    ok &= writeWidgetPicture(page, out, QStringLiteral("servers-with-groups") + suffix, rendered);
    // Further down the same area: the active profile's card.
    if (auto* area = page.findChild<QScrollArea*>(QStringLiteral("serverSections"))) {
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    }
    ok &= writeWidgetPicture(page, out, QStringLiteral("servers-with-profile") + suffix, rendered);
  }
  {
    GroupEditModel edit(groups, "Auto");
    edit.load();
    edit.interval = QStringLiteral("5 minutes");
    edit.addRule(PolicyGroup::SSIDRule::Trigger::Kind::ssid);
    edit.setRulePattern(0, "Home-*");
    edit.addRule(PolicyGroup::SSIDRule::Trigger::Kind::default_);
    GroupEditDialog dialog(edit);
    dialog.resize(640, 760);
    ok &= writeWidgetPicture(dialog, out, QStringLiteral("group-edit") + suffix, rendered);
  }
  {
    testing::FakeRoutingConfigs empty;
    RoutingScreenModel model(connection, empty);
    RoutingPage page(RoutingPageServices{model, groups, profiles, toasts, destinations, {}});
    page.resize(760, 1720);  // down to the banner of the Advanced block
    ok &= writeWidgetPicture(page, out, QStringLiteral("routing-empty") + suffix, rendered);
    testing::FakeRoutingProfiles none;
    RoutingProfilesPage profilesPage(none, toasts);
    profilesPage.resize(600, 300);
    ok &= writeWidgetPicture(profilesPage, out, QStringLiteral("routing-profiles-empty") + suffix, rendered);
  }
  return ok;
}

}  // namespace vindle::app
