// The gallery's pages of the Smart DNS settings and the resolver catalogue
// picker: with data, empty and failing.

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QDir>
#include <QPixmap>

#include <cstdio>
#include <map>

#include "app/shield/adblock_page.h"
#include "app/servers/free_nodes_page.h"
#include "app_models/dns/local_dns_hint_model.h"
#include "app/routing/geoip_database_page.h"
#include "app/settings/appearance_page.h"
#include "app/dns/smart_dns_page.h"
#include "app/dns/resolver_picker_page.h"
#include "app_models/testing/fakes.h"
#include "app/routing/tunnel_options_page.h"
#include "app_models/testing/fake_smart_dns.h"
#include "app_models/testing/fake_adblock.h"
#include "app_models/testing/fake_free_nodes.h"
#include "app_models/testing/fake_geoip_database.h"
#include "app_models/testing/sample_server.h"

#include "app/gallery/gallery_pictures.h"

namespace vindle::app {

namespace {

bool write(QWidget& page, const QDir& out, const QString& name, int* rendered) {
  return writePagePicture(page, QSize(560, 900), out, name, rendered);
}

// The Smart DNS settings page over `dns` as it stands.
bool writeSmartDnsPage(testing::FakeSmartDns& dns, const QDir& out, const QString& name, int* rendered) {
  SmartDnsSettingsModel model(dns);
  SmartDnsPage page(model, {});
  return write(page, out, name, rendered);
}

std::vector<ResolverEntry> sampleCatalogue() {
  return {{"cloudflare", "Cloudflare DNS (anycast) - aka 1.1.1.1 / 1.0.0.1", "sdns://doh/1.1.1.1"},
          {"quad9-doh-ip4-port443-filter-pri", "Quad9 (anycast) dnssec/no-log/filter 9.9.9.9 - 149.112.112.112",
           "sdns://doh/9.9.9.9"},
          {"adguard-dns-doh", "Remove ads and protect your computer from malware (over DoH)",
           "sdns://doh/94.140.14.14"},
          {"mullvad-doh", "Public non-filtering, no-logging (audited), DNSSEC-capable DoH resolver by Mullvad",
           "sdns://doh/194.242.2.2"},
          {"dnscrypt.eu-nl", "Free, non-logged, uncensored. DNSCrypt.eu is a no-nonsense resolver",
           "sdns://dnscrypt/176.56.236.175"},
          {"google-dot", "Google DNS over TLS", "sdns://dot/8.8.8.8"},
          {"adguard-dns-doq", "AdGuard DNS over QUIC", "sdns://doq/94.140.14.14"}};
}

// The store's values when nothing is stored.
class GalleryTunnelOptions final : public TunnelOptionsStore {
 public:
  std::map<TunnelSwitch, bool> values{{TunnelSwitch::excludeLocalNetworks, true}};
  qint64 stored = 0;
  bool value(TunnelSwitch key) const override { return values.count(key) != 0 && values.at(key); }
  bool setValue(TunnelSwitch key, bool on) override {
    if (refuseWrites) return false;
    values[key] = on;
    return true;
  }
  qint64 port() const override { return stored; }
  bool setPort(qint64 port) override {
    if (refuseWrites) return false;
    stored = port;
    return true;
  }
  bool refuseWrites = false;  // the settings file refuses every write
};

}  // namespace

// The tunnel options as on a fresh installation, then with every dependent
// row shown.
bool renderTunnelOptions(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  GalleryTunnelOptions store;
  TunnelOptionsModel model(store);
  TunnelOptionsPage page(model);
  ok &= write(page, out, QStringLiteral("tunnel-options") + suffix, rendered);
  model.setSwitch(TunnelSwitch::includeAllNetworks, true);
  model.setSwitch(TunnelSwitch::localProxy, true);
  model.setSwitch(TunnelSwitch::tlsFragment, true);
  model.setPortText(QStringLiteral("80a80"));
  QApplication::processEvents();
  ok &= write(page, out, QStringLiteral("tunnel-options-all-rows") + suffix, rendered);
  // A switch the settings file refused.
  store.refuseWrites = true;
  page.show();
  model.setSwitch(TunnelSwitch::tcpFastOpen, true);
  ok &= writeOpenAlert(page, QStringLiteral("tunnelOptionNotSaved"), out,
                       QStringLiteral("tunnel-options-not-saved") + suffix, rendered);
  page.hide();
  return ok;
}

// The ad-block settings: a compiled list with a fresh update, switched off,
// a refused address, a failed refresh of an own list, and the allow-list
// editor.
bool renderAdBlockScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  const QString own = QStringLiteral("https://lists.example/my-blocklist.txt");
  {
    testing::FakeAdBlockStore store;
    store.rules = 84217;
    store.updated = QDateTime::currentDateTime().addSecs(-3 * 3600);
    store.allowlistJoined = QStringLiteral("example.com,cdn.example.net");
    AdBlockSettingsModel model(store);
    AdBlockPage page(model, {});
    model.updateNow();
    store.answer({84217, {}, {}});
    ok &= write(page, out, QStringLiteral("adblock") + suffix, rendered);
    page.openAllowlistEditor();
    ok &= writeOpenDialog(page, QStringLiteral("adBlockAllowlistEditor"), out, QStringLiteral("adblock-allowlist") + suffix,
                          rendered);
  }
  {
    testing::FakeAdBlockStore store;
    store.enabledValue = false;
    AdBlockSettingsModel model(store);
    AdBlockPage page(model, {});
    ok &= write(page, out, QStringLiteral("adblock-off") + suffix, rendered);
  }
  {
    // Nothing compiled yet, an own list that could not be fetched, with
    // automatic updates off.
    testing::FakeAdBlockStore store;
    store.presetValue = QStringLiteral("custom");
    store.endpointValue = own;
    store.autoUpdateValue = false;
    AdBlockSettingsModel model(store);
    AdBlockPage page(model, {});
    model.updateNow();
    store.answer({{}, QStringLiteral("The list could not be downloaded: connection refused"), 1200});
    ok &= write(page, out, QStringLiteral("adblock-failed") + suffix, rendered);
    model.editEndpoint(QStringLiteral("http://lists.example/plain.txt"));
    model.updateNow();
    ok &= write(page, out, QStringLiteral("adblock-refused") + suffix, rendered);
  }
  {
    // The switch, refused by the settings file.
    testing::FakeAdBlockStore store;
    store.rules = 84217;
    AdBlockSettingsModel model(store);
    AdBlockPage page(model, {});
    page.show();
    store.refuseWrites = true;
    model.setEnabled(false);
    ok &= writeOpenAlert(page, QStringLiteral("adBlockNotSaved"), out, QStringLiteral("adblock-not-saved") + suffix,
                         rendered);
    page.hide();
  }
  return ok;
}

// The GeoIP databases: the shipped copies, after an update, a failed update
// with an ASN file missing, and the mirror editor.
bool renderGeoIPDatabase(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    testing::FakeGeoIPDatabases service;
    GeoIPDatabaseModel model(service);
    GeoIPDatabasePage page(model);
    ok &= write(page, out, QStringLiteral("geoip-database") + suffix, rendered);
    model.startUpdate();
    service.answer();
    service.customMirror = QStringLiteral("https://geo.example/mmdb");
    ok &= write(page, out, QStringLiteral("geoip-database-updated") + suffix, rendered);
    page.openMirrorEditor();
    ok &= writeOpenDialog(page, QStringLiteral("geoipMirrorEditor"), out, QStringLiteral("geoip-mirror-editor") + suffix,
                          rendered);
  }
  {
    testing::FakeGeoIPDatabases service;
    service.asnValue = {};
    GeoIPDatabaseModel model(service);
    GeoIPDatabasePage page(model);
    model.startUpdate();
    service.answer(QStringLiteral("The download of GeoLite2-Country.mmdb failed: connection refused"));
    ok &= write(page, out, QStringLiteral("geoip-database-failed") + suffix, rendered);
  }
  {
    // A revert that could not remove the downloaded database.
    testing::FakeGeoIPDatabases service;
    GeoIPDatabaseModel model(service);
    GeoIPDatabasePage page(model);
    model.startUpdate();
    service.answer();
    service.revertRefused = true;
    model.revert();
    ok &= write(page, out, QStringLiteral("geoip-database-revert-refused") + suffix, rendered);
    // A mirror the settings file refused.
    service.mirrorRefused = true;
    model.saveMirror(QStringLiteral("https://geo.example/mmdb"));
    ok &= write(page, out, QStringLiteral("geoip-database-mirror-not-saved") + suffix, rendered);
  }
  return ok;
}

// The appearance picker with the stored choice on Dark.
bool renderAppearancePicker(const QDir& out, const QString& suffix, int* rendered) {
  testing::MemoryPreferences preferences;
  preferences.setString(QString::fromLatin1(ThemeManager::kKey), QStringLiteral("Dark"));
  ThemeManager theme(preferences);
  AppearancePickerModel model(theme);
  AppearancePage page(model);
  return write(page, out, QStringLiteral("appearance") + suffix, rendered);
}

static bool renderFreeNodes(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    // Fresh: only the switch.
    testing::FakeFreeNodes nodes;
    FreeNodesSettingsModel model(nodes);
    FreeNodesPage page(model);
    ok &= write(page, out, QStringLiteral("free-nodes-off") + suffix, rendered);
  }
  {
    // On, with an import done and one of one's own feeds.
    testing::FakeFreeNodes nodes;
    nodes.enabled_ = nodes.acknowledged_ = true;
    nodes.stored = QStringList{QStringLiteral("https://builtin.example/list"),
                               QStringLiteral("https://own.example.net/feeds/v2ray.txt")};
    nodes.count = 42;
    nodes.updated = QDateTime::currentDateTime().addSecs(-3 * 3600);
    FreeNodesSettingsModel model(nodes);
    FreeNodesPage page(model);
    ok &= write(page, out, QStringLiteral("free-nodes") + suffix, rendered);
    // Importing, then an import that found nothing.
    model.startImport();
    nodes.progress_({FreeNodeImportStep::Status::fetching, 1, 2, QStringLiteral("own.example.net"), 0, {}});
    ok &= write(page, out, QStringLiteral("free-nodes-importing") + suffix, rendered);
    nodes.progress_({FreeNodeImportStep::Status::failed, 1, 2, QStringLiteral("own.example.net"), 0,
                     QStringLiteral("Failed to fetch free node feed.")});
    nodes.done_(std::nullopt, true);
    ok &= write(page, out, QStringLiteral("free-nodes-failed") + suffix, rendered);
    // An import whose servers the server list could not take.
    model.startImport();
    nodes.done_(std::nullopt, false);
    ok &= write(page, out, QStringLiteral("free-nodes-servers-not-saved") + suffix, rendered);
    // A feed the settings file refused.
    page.show();
    nodes.refuseWrites = true;
    model.setNewFeedURL(QStringLiteral("https://own.example.net/feeds/more.txt"));
    model.addFeed();
    ok &= writeOpenAlert(page, QStringLiteral("freeNodesNotSaved"), out,
                         QStringLiteral("free-nodes-not-saved") + suffix, rendered);
    nodes.refuseWrites = false;
    QDialog* sheet = page.openAddFeed();
    sheet->show();
    QApplication::processEvents();
    sheet->adjustSize();
    QPixmap pixmap = sheet->grab();
    ++*rendered;
    ok &= pixmap.save(out.filePath(QStringLiteral("free-nodes-add-feed") + suffix + QStringLiteral(".png")));
    sheet->close();
    page.hide();
  }
  {
    // Switched on for the first time: the disclosure.
    testing::FakeFreeNodes nodes;
    FreeNodesSettingsModel model(nodes);
    FreeNodesPage page(model);
    page.show();
    model.setEnabled(true);
    QApplication::processEvents();
    QApplication::processEvents();
    if (auto* box = page.findChild<QMessageBox*>(QStringLiteral("freeNodesDisclosure"))) {
      box->adjustSize();
      QPixmap pixmap = box->grab();
      ++*rendered;
      ok &= pixmap.save(out.filePath(QStringLiteral("free-nodes-disclosure") + suffix + QStringLiteral(".png")));
      box->close();
    } else {
      std::fprintf(stderr, "vindle-ui-gallery: the free-node disclosure did not open\n");
      ok = false;
    }
    page.hide();
  }
  return ok;
}

bool renderSmartDnsScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  {
    // A preset in force, with the ad-block note.
    testing::FakeSmartDns dns;
    dns.providerValue = QStringLiteral("adguard");
    dns.servers = {QStringLiteral("94.140.14.14"), QStringLiteral("94.140.15.15")};
    dns.adblock = true;
    ok &= writeSmartDnsPage(dns, out, QStringLiteral("smart-dns-preset") + suffix, rendered);
  }
  {
    // Custom servers, tested: one answered, one failed; the tunnel took it.
    testing::FakeSmartDns dns;
    dns.providerValue = QStringLiteral("custom");
    dns.servers = {QStringLiteral("https://1.1.1.1/dns-query"), QStringLiteral("tls://slow.example")};
    dns.tunnelConnected = true;
    SmartDnsSettingsModel model(dns);
    SmartDnsPage page(model, {});
    page.show();
    QApplication::processEvents();
    model.runServerTest(SmartDnsSettingsModel::Row::primary);
    model.runServerTest(SmartDnsSettingsModel::Row::secondary);
    model.applyCustomServers();
    dns.runPending();
    ok &= write(page, out, QStringLiteral("smart-dns-custom") + suffix, rendered);
  }
  {
    testing::FakeSmartDns dns;
    dns.enabledValue = false;
    ok &= writeSmartDnsPage(dns, out, QStringLiteral("smart-dns-off") + suffix, rendered);
  }
  {
    // The catalogue with a resolver of one's own, one chosen, tests done.
    testing::FakeSmartDns dns;
    dns.catalogueList = sampleCatalogue();
    dns.custom = {{QStringLiteral("https://dns.example.net/dns-query"), QString(),
                   QStringLiteral("https://dns.example.net/dns-query")}};
    dns.providerValue = QStringLiteral("custom");
    dns.selectedId = QStringLiteral("mullvad-doh");
    ResolverPickerModel model(dns);
    ResolverPickerPage page(model);
    page.show();
    QApplication::processEvents();
    dns.runPending();
    model.testResolver(sampleCatalogue()[0]);
    dns.runPending();
    model.testResolver({QStringLiteral("google-dot"), QString(), QStringLiteral("slow.example")});
    dns.runPending();
    ok &= write(page, out, QStringLiteral("resolver-catalogue") + suffix, rendered);
    model.setSearchText(QStringLiteral("no such resolver"));
    ok &= write(page, out, QStringLiteral("resolver-catalogue-no-match") + suffix, rendered);
  }
  {
    // Still loading, and a refresh that failed.
    testing::FakeSmartDns dns;
    dns.enabledValue = false;
    ResolverPickerModel model(dns);
    ResolverPickerPage page(model);
    ok &= write(page, out, QStringLiteral("resolver-catalogue-loading") + suffix, rendered);
    dns.pending.clear();
    model.refreshCatalogue();
    dns.runPending();
    ok &= write(page, out, QStringLiteral("resolver-catalogue-refresh-failed") + suffix, rendered);
  }
  {
    // The add form refusing a stamp that does not decode.
    testing::FakeSmartDns dns;
    ResolverPickerModel model(dns);
    ResolverPickerPage page(model);
    page.show();
    model.openAdd();
    model.setNewCustomInput(QStringLiteral("sdns://garbled"));
    model.saveCustomResolver();
    QApplication::processEvents();
    if (auto* sheet = page.findChild<QDialog*>(QStringLiteral("addResolverSheet"))) {
      sheet->adjustSize();
      QPixmap pixmap = sheet->grab();
      const QString path = out.filePath(QStringLiteral("resolver-add-invalid") + suffix + QStringLiteral(".png"));
      ++*rendered;
      ok &= pixmap.save(path);
      sheet->hide();
    }
    page.hide();
  }
  {
    // The local-DNS hint under the resolver in force, then its confirmation
    // while connected.
    testing::FakeSmartDns dns;
    dns.catalogueList = sampleCatalogue();
    testing::FakeServerStore store;
    testing::FakeConnection connection;
    ProxyServer hk = testing::sampleServer("Hong Kong 01", "hk1.example.net", 443);
    store.list = {hk};
    store.defaultId = hk.id;
    ResolverPickerModel model(dns);
    ResolverPickerPage page(model);
    LocalDnsHintModel hint(store, connection);
    page.setLocalDnsHint(hint);
    page.show();
    QApplication::processEvents();
    dns.runPending();
    ok &= write(page, out, QStringLiteral("resolver-catalogue-local-hint") + suffix, rendered);
    connection.publish(ConnectionStatus::connected);
    hint.enableLocalResolution();
    ok &= write(page, out, QStringLiteral("resolver-catalogue-local-hint-done") + suffix, rendered);
    SmartDnsSettingsModel settings(dns);
    SmartDnsPage smart(settings, {});
    LocalDnsHintModel offer(store, connection);
    store.list[0].dnsResolverOverride.reset();
    smart.setLocalDnsHint(offer);
    smart.show();
    QApplication::processEvents();
    QApplication::processEvents();
    ok &= write(smart, out, QStringLiteral("smart-dns-local-hint") + suffix, rendered);
  }
  {
    // A preset and a resolver choice the settings file refused.
    testing::FakeSmartDns dns;
    dns.catalogueList = sampleCatalogue();
    SmartDnsSettingsModel settings(dns);
    SmartDnsPage smart(settings, {});
    smart.show();
    dns.refuseWrites = true;
    settings.setProvider(QStringLiteral("google"));
    ok &= writeOpenAlert(smart, QStringLiteral("smartDnsNotSaved"), out, QStringLiteral("smart-dns-not-saved") + suffix,
                         rendered);
    smart.hide();
    ResolverPickerModel model(dns);
    ResolverPickerPage page(model);
    page.show();
    QApplication::processEvents();
    dns.runPending();
    model.select(sampleCatalogue()[3]);
    ok &= writeOpenAlert(page, QStringLiteral("resolverNotSaved"), out,
                         QStringLiteral("resolver-catalogue-not-saved") + suffix, rendered);
    page.hide();
  }
  ok &= renderFreeNodes(out, suffix, rendered);
  return ok;
}

}  // namespace vindle::app
