// The gallery's pages of the profile screens: the import sheet at each stage
// and after a failure, the report, the list empty and with three profiles,
// the detail, and the YAML viewer and editor.

#include <QPushButton>
#include <QApplication>
#include <QDir>
#include <QLayout>
#include <QPixmap>

#include <cstdio>

#include "app/profiles/profile_import_sheet.h"
#include "app/profiles/profile_detail_page.h"
#include "app/profiles/profile_list_page.h"
#include "app/profiles/profile_dns_page.h"
#include "app/profiles/yaml_viewer_page.h"
#include "app/shell/shell_widgets.h"
#include "app_models/profiles/profile_import_texts.h"
#include "app_models/profiles/profile_list_model.h"
#include "app_models/testing/fake_profile_service.h"
#include "app_models/testing/fakes.h"

namespace vindle::app {

namespace {

bool write(QWidget& widget, QSize size, const QDir& out, const QString& name, int* rendered) {
  widget.resize(size);
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  const QString path = out.filePath(name + QStringLiteral(".png"));
  ++*rendered;
  if (!widget.grab().save(path)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

constexpr std::int64_t kGB = 1000LL * 1000 * 1000;

const char* kDocument =
    "mixed-port: 7890\n"
    "proxies:\n"
    "  - {name: Tokyo 1, type: ss, server: 203.0.113.7, port: 8388, cipher: aes-128-gcm, password: secret}\n"
    "  - {name: Osaka, type: trojan, server: 203.0.113.9, port: 443, password: secret}\n"
    "proxy-providers:\n"
    "  office:\n"
    "    type: http\n"
    "    url: https://sub.example.net/office.yaml\n"
    "proxy-groups:\n"
    "  - {name: Proxy, type: select, proxies: [Tokyo 1, Osaka]}\n"
    "rules:\n"
    "  - DOMAIN-SUFFIX,example.com,Proxy\n"
    "  - MATCH,DIRECT\n";

// Three profiles: the active one with its quota, one whose last update
// failed, one nearly out of data.
void fillProfiles(testing::FakeProfileService& service, const QDateTime& now) {
  ProfileItem work;
  work.id = QUuid::createUuid();
  work.name = QStringLiteral("Work");
  work.sourceURL = QStringLiteral("https://sub.example.net/work.yaml");
  work.format = QStringLiteral("Clash YAML");
  work.updatedAt = now.addSecs(-2 * 3600);
  work.userAgent = QStringLiteral("clash.meta/1.19.0");
  work.proxyCount = 12;
  work.groupCount = 3;
  work.ruleCount = 40;
  work.providerCount = 2;
  work.isActive = true;
  work.fileSize = 18234;
  work.autoUpdateInterval = 28800;
  work.traffic = TrafficQuota{3 * kGB, 1 * kGB, 50 * kGB, now.addDays(40)};
  work.webPageURL = QStringLiteral("https://sub.example.net/dashboard");
  ProfileItem home = work;
  home.id = QUuid::createUuid();
  home.name = QStringLiteral("Home");
  home.isActive = false;
  home.lastError = QStringLiteral("The server answered 502 Bad Gateway.");
  home.traffic.reset();
  ProfileItem travel = work;
  travel.id = QUuid::createUuid();
  travel.name = QStringLiteral("Travel");
  travel.isActive = false;
  travel.updatedAt = now.addDays(-1);
  travel.traffic = TrafficQuota{46 * kGB, 1 * kGB, 50 * kGB, now.addDays(5)};
  service.items = {work, home, travel};
}

// The import sheet with the curated files pushed over its form, the form
// with the pick, and the sheet opened from a provider's page (its name in
// the title, its address hint in the empty link field).
bool renderImportSheetOpeners(testing::FakeProfileService& service, ToastCenter& toasts, const QDir& out,
                              const QString& suffix, int* rendered) {
  bool ok = true;
  {
    ProfileImportSheet sheet(service, toasts);
    sheet.showCuratedRules();
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-curated-rules") + suffix, rendered);
    sheet.findChild<QPushButton*>(QStringLiteral("curated.0"))->click();
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-curated-picked") + suffix, rendered);
  }
  {
    ProfileImportSheet sheet(service, toasts);
    sheet.setProvider(QStringLiteral("Example Cloud"), QStringLiteral("https://example.cloud/link/<token>"));
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-provider") + suffix, rendered);
  }
  return ok;
}

// What the screens tell when the routing profile could not follow a
// profile change: the import report, and the switch-off toasts over the list
// (refused, and stored while the routing profile did not follow).
bool renderRoutingNotFollowed(testing::FakeProfileService& service, testing::FakeScheduler& clock, const QDir& out,
                              const QString& suffix, int* rendered) {
  bool ok = true;
  ToastCenter toasts{clock};
  const ProfileItem work = service.items[0];
  {
    // An import that is stored and active while the routing profile could
    // not follow it: the report says so first.
    ProfileImportSheet sheet(service, toasts);
    ProfileImportReport report;
    report.profileID = work.id;
    report.profileName = QStringLiteral("Work");
    report.proxies = 12;
    report.groups = {QStringLiteral("Proxy"), QStringLiteral("Auto")};
    report.rules = 40;
    report.duration = 1.1;
    report.routingProblem = routingNotFollowedText();
    sheet.model().setLink(QStringLiteral("https://sub.example.net/work.yaml"));
    sheet.model().importLink();
    service.pendingImport(report, {});
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-report-routing-not-followed") + suffix, rendered);
  }
  {
    // Switching the active profile off, refused, and stored while the
    // routing profile could not follow: the toasts over the list.
    const std::pair<ProfileChange, const char*> outcomes[] = {{ProfileChange::refused, "refused"},
                                                              {ProfileChange::routingNotFollowed, "not-followed"}};
    for (const auto& [outcome, name] : outcomes) {
      // Refused, the profile stays in use; otherwise it is off.
      service.items[0].isActive = outcome == ProfileChange::refused;
      ToastCenter told{clock};
      ProfileListPage list(service, told, {});
      ToastHost host(told, &list);
      list.resize(560, 720);
      list.show();
      told.show(profileOffToast(work.name, outcome));
      ok &= write(list, {560, 720}, out, QStringLiteral("profiles-off-%1%2").arg(QLatin1String(name), suffix), rendered);
    }
    service.items[0].isActive = true;
  }
  return ok;
}

}  // namespace

bool renderProfileScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  testing::FakeScheduler clock;
  ToastCenter toasts{clock};
  testing::FakeProfileService service;
  const QDateTime now = QDateTime::currentDateTime();

  // The list, empty.
  {
    ProfileListPage list(service, toasts, {});
    ok &= write(list, {560, 620}, out, QStringLiteral("profiles-empty") + suffix, rendered);
  }

  fillProfiles(service, now);
  const ProfileItem work = service.items[0];
  const ProfileItem home = service.items[1];
  service.documents[work.id] = QString::fromUtf8(kDocument);

  {
    ProfileListPage list(service, toasts, {});
    ok &= write(list, {560, 720}, out, QStringLiteral("profiles-list") + suffix, rendered);
  }
  {
    ProfileDetailPage detail(work.id, service, toasts);
    ok &= write(detail, {560, 1500}, out, QStringLiteral("profile-detail") + suffix, rendered);
  }

  // The import sheet at each stage, after a failure, and its report.
  using K = ImportProgress::Kind;
  const struct Stage {
    const char* name;
    std::optional<ImportProgress> stage;
  } stages[] = {
      {"idle", std::nullopt},
      {"downloading", ImportProgress{K::downloading}},
      {"detecting", ImportProgress{K::detecting}},
      {"parsing", ImportProgress{K::parsing}},
      {"providers", ImportProgress{K::resolvingProviders, 1, 4}},
      {"building", ImportProgress{K::converting}},
  };
  for (const auto& s : stages) {
    service.importing = s.stage.has_value();
    service.stage = s.stage;
    ProfileImportSheet sheet(service, toasts);
    sheet.model().setLink(QStringLiteral("https://sub.example.net/work.yaml"));
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-%1%2").arg(QLatin1String(s.name), suffix),
                rendered);
  }
  service.importing = false;
  service.stage.reset();
  ok &= renderImportSheetOpeners(service, toasts, out, suffix, rendered);
  {
    ProfileImportSheet sheet(service, toasts);
    sheet.model().setLink(QStringLiteral("https://sub.example.net/gone.yaml"));
    sheet.model().importLink();
    service.pendingImport(std::nullopt, QStringLiteral("The server answered 404 Not Found."));
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-failed") + suffix, rendered);

    ProfileImportReport report;
    report.profileID = home.id;
    report.profileName = QStringLiteral("Home");
    report.proxies = 12;
    report.unsupportedProxies = {QStringLiteral("Legacy (ssr)")};
    report.groups = {QStringLiteral("Proxy"), QStringLiteral("Streaming"), QStringLiteral("Auto"),
                     QStringLiteral("Apple"), QStringLiteral("Fallback")};
    report.rules = 40;
    report.proxyProviders = {{QStringLiteral("office"), QStringLiteral("office"), 8, std::nullopt},
                             {QStringLiteral("backup"), QStringLiteral("backup"), 0,
                              QStringLiteral("The download timed out.")}};
    report.ruleProviders = {{QStringLiteral("ads"), QStringLiteral("ads"), 1200, std::nullopt}};
    report.dnsSummary = QStringLiteral("fake-ip \u00b7 223.5.5.5");
    report.traffic = TrafficQuota{3 * kGB, std::nullopt, 10 * kGB, now.addDays(30)};
    report.diagnostics = {{ReaderFinding::Severity::warning, QStringLiteral("proxies[3]: the type ssr is not supported"), 14},
                          {ReaderFinding::Severity::info, QStringLiteral("allow-lan is not used on this device"), 2}};
    report.duration = 1.4;
    sheet.model().setLink(QStringLiteral("https://sub.example.net/home.yaml"));
    sheet.model().importLink();
    service.pendingImport(report, {});
    ok &= write(sheet, {620, 1500}, out, QStringLiteral("profile-import-report") + suffix, rendered);
  }
  ok &= renderRoutingNotFollowed(service, clock, out, suffix, rendered);
  {
    // A curated rules file by its link: stored as a configuration entry.
    ProfileImportSheet sheet(service, toasts);
    ProfileImportReport report;
    report.configEntryID = QUuid::createUuid();
    report.profileName = QStringLiteral("sr_top500_whitelist_ad.conf");
    report.rules = 1536;
    report.groups = {QStringLiteral("Proxy"), QStringLiteral("Apple")};
    report.duration = 0.8;
    sheet.model().setLink(QStringLiteral("https://rules.example.net/sr_top500_whitelist_ad.conf"));
    sheet.model().importLink();
    service.pendingImport(report, {});
    ok &= write(sheet, {620, 900}, out, QStringLiteral("profile-import-report-config-entry") + suffix, rendered);
  }

  // The YAML viewer, with a search, and the editor after a refused save.
  {
    YamlViewerPage viewer(work.id, work.name, 10, service, toasts, true);
    ok &= write(viewer, {720, 620}, out, QStringLiteral("yaml-viewer") + suffix, rendered);
    viewer.model().setSearch(QStringLiteral("proxy"));
    ok &= write(viewer, {720, 620}, out, QStringLiteral("yaml-viewer-search") + suffix, rendered);
    viewer.model().setSearch(QString());
    viewer.model().beginEditing();
    viewer.model().setDraft(QString::fromUtf8(kDocument).replace(QStringLiteral("  - MATCH"), QStringLiteral("- MATCH")));
    viewer.model().saveDraft();
    service.pendingSave(EditedSaveFailure{
        true, QString(), {{ReaderFinding::Severity::error, QStringLiteral("The YAML could not be read: bad indentation at line 13"), 13}}});
    ok &= write(viewer, {720, 620}, out, QStringLiteral("yaml-editor-error") + suffix, rendered);
  }

  // The profile's DNS: a full dns section, and a profile without one.
  {
    const QUuid withDns = QUuid::createUuid();
    service.documents[withDns] = QStringLiteral(
        "proxies: []\n"
        "dns:\n"
        "  enable: true\n"
        "  ipv6: false\n"
        "  enhanced-mode: fake-ip\n"
        "  fake-ip-range: 198.18.0.1/16\n"
        "  respect-rules: true\n"
        "  default-nameserver: [223.5.5.5, 119.29.29.29]\n"
        "  nameserver: ['https://dns.alidns.com/dns-query', 'tls://dns.google', system, 'bogus://x']\n"
        "  proxy-server-nameserver: ['quic://dns.adguard-dns.com']\n"
        "  nameserver-policy:\n"
        "    'geosite:cn': [223.5.5.5, 119.29.29.29]\n"
        "    '+.corp.example': '10.0.0.53'\n"
        "  fake-ip-filter: ['*.lan', '+.local', 'time.*.com']\n");
    // Shown first: the page reads the document when it comes on screen.
    ProfileDnsPage dns(withDns, service);
    dns.show();
    QApplication::processEvents();
    ok &= write(dns, {520, 900}, out, QStringLiteral("profile-dns") + suffix, rendered);
    dns.hide();
    ProfileDnsPage none(QUuid::createUuid(), service);
    none.show();
    QApplication::processEvents();
    ok &= write(none, {520, 500}, out, QStringLiteral("profile-dns-none") + suffix, rendered);
    none.hide();
  }
  return ok;
}

}  // namespace vindle::app
