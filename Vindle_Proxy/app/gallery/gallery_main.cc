// vindle-ui-gallery --out DIR: renders every screen of the shell in named
// fixture states to PNG files, with fake services, a frozen clock, a fixed
// font and device-pixel ratio, for people to look at.

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QRadioButton>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPixmap>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <cstdio>

#include "app/shell/connect_button.h"
#include "app/shell/connect_page.h"
#include "app/inspection/globe_view.h"
#include "app/settings/onboarding_page.h"
#include "app/settings/about_page.h"
#include "app/lan/data_privacy_page.h"
#include "app/lan/local_server_page.h"
#include "app_models/testing/fake_local_server.h"
#include "app/settings/whats_new_sheet.h"
#include "app_models/testing/sample_server.h"
#include "app_models/tray/tray_model.h"
#include <QMenu>
#include "app/shell/design_tokens.h"
#include "app/gallery/gallery_pictures.h"
#include "app/shell/glass_surface.h"
#include "app/shell/kit_cards.h"
#include "app/shell/main_window.h"
#include "app/settings/settings_window.h"
#include "app/servers/editor/server_dns_picker_dialog.h"
#include "app/servers/editor/server_editor_dialog.h"
#include "app/servers/server_list_page.h"
#include "app/shell/palette.h"
#include "app/profiles/profile_import_sheet.h"
#include "app_models/testing/fake_profile_service.h"
#include "app/shell/rows.h"
#include "app/shell/shell_widgets.h"
#include "app_models/shell/splash_model.h"
#include "app_models/testing/fakes.h"
#include "app_models/testing/shell_models.h"

namespace vindle::app {
bool renderLinkApprovalPrompts(const QDir& out, const QString& suffix, int* rendered);
bool renderProfileScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderSmartDnsScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderTunnelOptions(const QDir& out, const QString& suffix, int* rendered);
bool renderAdBlockScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderShieldScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderGeoIPDatabase(const QDir& out, const QString& suffix, int* rendered);
bool renderAppearancePicker(const QDir& out, const QString& suffix, int* rendered);
bool renderMorePages(const QDir& out, const QString& suffix, int* rendered);
bool renderRoutingScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderConfigEditorScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderDataScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderNetworkScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderNearbyScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderQrShareSheets(const QDir& out, const QString& suffix, int* rendered);
bool renderRuleSetScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderTrafficScreens(const QDir& out, const QString& suffix, int* rendered);
bool renderProviderScreens(const QDir& out, const QString& suffix, int* rendered);
}

namespace {

using namespace vindle::app;
using vindle::ProxyProtocol;
using vindle::ProxyServer;
using vindle::Uuid;

struct Fixture : testing::ShellModels {
  // The built pages, on sample servers.
  testing::RecordingSounds sounds;
  std::unique_ptr<ConnectScreenModel> screen;
  std::unique_ptr<MainWindow> window;

  explicit Fixture(QSize size = QSize(980, 640)) {
    servers.change(ServerSummary{QStringLiteral("Frankfurt 2"), QStringLiteral("203.0.113.7")});
    const struct {
      const char* name;
      const char* host;
      ProxyProtocol type;
      std::int64_t latency;
    } samples[] = {{"Frankfurt 2", "203.0.113.7", ProxyProtocol::vless, 48},
                   {"Tokyo", "198.51.100.20", ProxyProtocol::shadowsocks, 182},
                   {"Amsterdam", "192.0.2.31", ProxyProtocol::trojan, 64}};
    for (const auto& sample : samples) {
      ProxyServer server = testing::sampleServer(sample.name, sample.host, 443, sample.type);
      server.latency = sample.latency;
      store.list.push_back(server);
    }
    store.defaultId = store.list.front().id;
    screen = std::make_unique<ConnectScreenModel>(connection, store, toasts, sounds, preferences, clock, flags);
    screen->reloadServers();
    list.reload();
    window = std::make_unique<MainWindow>(tabs, commands, footer, toasts);
    window->setShowUnbuiltTabs(false);
    window->setPageFactory(tab::kConnect, [this](QWidget* parent) {
      return new ConnectPage(*screen, [] { return QStringLiteral("Quad9 (ad-blocking)"); }, parent,
                             [] { return 12.5; });
    });
    window->setPageFactory(tab::kServers, [this](QWidget* parent) {
      return new ServerListPage(ServerPageServices{list, imports, add, store}, parent);
    });
    window->setPageFactory(tab::kAbout, [](QWidget* parent) {
      return new AboutPage(AppLinks{QStringLiteral("https://project.example/guide"),
                                    QStringLiteral("https://project.example/issues"), QString()},
                           {}, parent);
    });
    window->resize(size);
  }
};

int g_rendered = 0;  // images written, for the closing line

bool save(QWidget& widget, const QDir& out, const QString& name) {
  ++g_rendered;
  widget.ensurePolished();
  if (widget.layout()) widget.layout()->activate();
  QPixmap pixmap = widget.grab();
  QString file = out.filePath(name + QStringLiteral(".png"));
  if (!pixmap.save(file)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(file));
    return false;
  }
  return true;
}

// `page` with `dialog` (at its current width) open on top of it, the way a
// window-modal alert sits over the page it belongs to.
bool saveWithDialog(QWidget& page, QWidget& dialog, const QDir& out, const QString& name) {
  ++g_rendered;
  for (QWidget* widget : {&page, &dialog}) {
    widget->ensurePolished();
    if (widget->layout()) widget->layout()->activate();
  }
  int width = dialog.width();
  dialog.resize(width, dialog.layout() ? dialog.layout()->totalHeightForWidth(width) : dialog.sizeHint().height());
  QPixmap pixmap = page.grab();
  QPixmap top = dialog.grab();
  QPainter painter(&pixmap);
  painter.fillRect(pixmap.rect(), QColor(0, 0, 0, 90));
  QRect place(QPoint(0, 0), top.deviceIndependentSize().toSize());
  place.moveCenter(pixmap.rect().center());
  painter.drawPixmap(place.topLeft(), top);
  painter.end();
  QString file = out.filePath(name + QStringLiteral(".png"));
  if (!pixmap.save(file)) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(file));
    return false;
  }
  return true;
}

// The last toast a model's own toast centre shows (after those queued
// before it), in the main window.
bool saveModelToast(ToastCenter& from, const QDir& out, const QString& name) {
  if (!from.current()) {
    std::fprintf(stderr, "vindle-ui-gallery: no toast for %s\n", qPrintable(name));
    return false;
  }
  Toast shown = from.queue().empty() ? *from.current() : from.queue().back();
  Fixture f;
  f.toasts.show(shown);
  return save(*f.window, out, name);
}

// The main window on each tab, the footer in each state and the toasts.
bool renderWindowScreens(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The main window on each sidebar entry, at the usual size and a large
  // one.
  for (QSize size : {QSize(980, 640), QSize(1440, 900)}) {
    Fixture f(size);
    const QString large = size.width() > 1000 ? QStringLiteral("-large") : QString();
    for (const auto& entry : sidebarEntries()) {
      if (!f.window->hasPage(entry.tab)) continue;  // not built: no row, no picture
      f.tabs.setSelectedTab(entry.tab);
      ok &= save(*f.window, out,
                 QStringLiteral("main-tab%1-%2%3%4")
                     .arg(entry.tab)
                     .arg(QString::fromUtf8(entry.title).toLower().replace(QLatin1String(" & "), QLatin1String("-")))
                     .arg(large, suffix));
    }
    f.tabs.setSelectedTab(12);
    ok &= save(*f.window, out, QStringLiteral("main-missing-tab") + large + suffix);
  }

  // The footer in each state.
  struct FooterState {
    const char* name;
    ConnectionStatus status;
    bool loading;
    bool withServer;
  };
  const FooterState states[] = {
      {"disconnected", ConnectionStatus::disconnected, false, true},
      {"no-server", ConnectionStatus::disconnected, false, false},
      {"connecting", ConnectionStatus::connecting, false, true},
      {"loading", ConnectionStatus::disconnected, true, true},
      {"connected", ConnectionStatus::connected, false, true},
      {"disconnecting", ConnectionStatus::disconnecting, false, true},
      {"error", ConnectionStatus::invalid, false, true},
  };
  for (const auto& state : states) {
    Fixture f;
    if (!state.withServer) f.servers.change(std::nullopt);
    f.connection.publish(state.status, state.loading,
                         state.status == ConnectionStatus::connected ? std::optional<QString>("Frankfurt 2")
                                                                     : std::nullopt,
                         QStringLiteral("203.0.113.7"));
    if (QString::fromLatin1(state.name) == QLatin1String("error")) {
      f.toasts.show(Toast(Toast::Style::error, QStringLiteral("Connection failed"),
                          QStringLiteral("The tunnel helper did not answer."), 3.2));
    }
    auto* footer = f.window->findChild<StatusFooter*>();
    ok &= save(*footer->parentWidget(), out, QStringLiteral("footer-%1%2").arg(state.name).arg(suffix));
    ok &= save(*f.window, out, QStringLiteral("main-footer-%1%2").arg(state.name).arg(suffix));
  }

  // A toast of each kind, one with a button.
  const std::pair<Toast::Style, const char*> kinds[] = {{Toast::Style::success, "success"},
                                                        {Toast::Style::error, "error"},
                                                        {Toast::Style::warning, "warning"},
                                                        {Toast::Style::info, "info"}};
  for (const auto& [style, name] : kinds) {
    Fixture f;
    Toast toast(style, QStringLiteral("Imported 3 servers"), QStringLiteral("From the clipboard link."));
    if (style == Toast::Style::warning) {
      toast.title = QStringLiteral("Routing changed");
      toast.message = QStringLiteral("Reconnect to apply the new mode.");
      toast.actionTitle = QStringLiteral("Reconnect");
      toast.action = [] {};
    }
    if (style == Toast::Style::error) {
      toast.title = QStringLiteral("Unreadable link");
      toast.message.reset();
    }
    f.toasts.show(toast);
    ok &= save(*f.window, out, QStringLiteral("toast-%1%2").arg(name).arg(suffix));
  }
  // Toasts as the models word them: an imported server whose default could
  // not be stored, free servers likewise at onboarding, a link's setting the
  // settings file refused.
  {
    testing::ImportRig rig;
    rig.store.defaultRefused = true;
    ProxyServer tokyo = testing::sampleServer("Tokyo", "203.0.113.1", 443);
    rig.imports.importServer(tokyo, true, {});
    rig.prober.answer(42);
    ok &= saveModelToast(rig.toasts, out, QStringLiteral("toast-import-default-not-saved") + suffix);
  }
  {
    testing::OnboardingRig rig;
    rig.model.goToNextPage();
    rig.model.startFreeNodeImport();
    rig.fakes.freeDone(12, QObject::tr("The servers were added, but the default server could not be saved."));
    ok &= saveModelToast(rig.toasts, out, QStringLiteral("toast-free-servers-default-not-saved") + suffix);
    rig.fakes.dnsRefused = true;
    rig.model.selectDnsPreset(QStringLiteral("adguard"));
    ok &= saveModelToast(rig.toasts, out, QStringLiteral("toast-onboarding-dns-not-saved") + suffix);
  }
  return ok;
}

// The launch overlay and the connect button.
bool renderLaunchAndButton(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The launch overlay at each step, with and without movement.
  for (bool reduce : {false, true}) {
    const std::pair<int, const char*> steps[] = {{0, "logo"}, {500, "ring"}, {1000, "fade"}, {1500, "leaving"}};
    for (const auto& [at, name] : steps) {
      if (reduce && (at == 500 || at == 1000)) continue;
      Fixture f;
      SplashModel splash(f.clock, reduce);
      auto* overlay = new SplashOverlay(splash, f.window.get());
      splash.animateIn();
      f.clock.advance(reduce && at > 0 ? 600 : at);
      overlay->settle();
      ok &= save(*f.window, out, QStringLiteral("splash-%1%2%3").arg(reduce ? "still-" : "").arg(name).arg(suffix));
    }
  }

  // The connect button in each state, moving and still, at a frozen time.
  for (bool reduce : {false, true}) {
    for (auto [state, name] : {std::pair{ConnectButton::State::disconnected, "disconnected"},
                               std::pair{ConnectButton::State::connecting, "connecting"},
                               std::pair{ConnectButton::State::connected, "connected"}}) {
      QWidget frame;
      frame.setAutoFillBackground(true);
      frame.resize(260, 260);
      ConnectButton button(&frame, [] { return 1.3; });
      button.move(20, 20);
      button.setReduceMotion(reduce);
      button.setState(state);
      ok &= save(frame, out, QStringLiteral("connect-button-%1%2%3").arg(reduce ? "still-" : "").arg(name).arg(suffix));
    }
  }
  return ok;
}

// The shared widgets: rows, cards, empty states, the help sheet, glass panels, the dashboard's layer.
bool renderKit(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The plain settings rows, with and without symbols.
  {
    QWidget list;
    list.setAutoFillBackground(true);
    list.resize(420, 330);
    auto* layout = new QVBoxLayout(&list);
    layout->setSpacing(0);
    layout->addWidget(new ValueRow(QStringLiteral("Version"), QStringLiteral("1.0 (42)")));
    layout->addWidget(new ValueRow(QStringLiteral("Resolver"), QStringLiteral("DoH"), QStringLiteral("info.circle")));
    layout->addWidget(new ChevronRow(QStringLiteral("Logs"), QStringLiteral("externaldrive")));
    layout->addWidget(new ChevronRow(QStringLiteral("Statistics")));
    layout->addWidget(new ToggleRow(QStringLiteral("Block QUIC"), true, QStringLiteral("shield.checkered")));
    layout->addWidget(new DisclosureGroup(QStringLiteral("Advanced"),
                                          new ValueRow(QStringLiteral("Fake IP range"), QStringLiteral("198.18.0.0/16")),
                                          true));
    layout->addWidget(new DisclosureGroup(QStringLiteral("Diagnostics"), new QLabel(QStringLiteral("hidden"))));
    layout->addStretch(1);
    ok &= save(list, out, QStringLiteral("settings-rows") + suffix);
  }

  // Cards, tiles, capsules and banners.
  {
    QWidget page;
    page.setAutoFillBackground(true);
    page.resize(560, 760);
    auto* layout = new QVBoxLayout(&page);
    layout->setSpacing(spacing::m);
    auto* tiles = new QWidget;
    auto* tileRow = bareLine(tiles);
    tileRow->addWidget(new StatTile(QStringLiteral("Servers"), QStringLiteral("12"), QStringLiteral("server.rack"),
                                    palette::brandBlue()));
    tileRow->addWidget(new StatTile(QStringLiteral("Rules"), QStringLiteral("348"), std::nullopt, palette::info()));
    tileRow->addWidget(new StatTile(QStringLiteral("Skipped"), QStringLiteral("2"),
                                    QStringLiteral("exclamationmark.triangle.fill"), palette::warning()));
    layout->addWidget(new Card(tiles, true));
    auto* capsules = new QWidget;
    auto* capsuleRow = bareLine(capsules);
    capsuleRow->addWidget(new Badge(QStringLiteral("DEFAULT"), palette::accent(scheme)));
    capsuleRow->addWidget(new Badge(QString(), palette::danger()));
    capsuleRow->addWidget(new Badge(QStringLiteral("3"), palette::danger()));
    capsuleRow->addWidget(new Pill(QStringLiteral("Shadowsocks"), palette::brandViolet(), true));
    capsuleRow->addWidget(new Pill(QStringLiteral("2 skipped"), palette::warning(), false));
    capsuleRow->addWidget(new Pill(QString(), palette::info(), false));
    capsuleRow->addStretch(1);
    layout->addWidget(new Card(capsules, false));
    layout->addWidget(new InlineBanner(QStringLiteral("The group follows the fastest server."), BannerStyle::info));
    layout->addWidget(new InlineBanner(QStringLiteral("Two servers were skipped."), BannerStyle::warning));
    layout->addWidget(new InlineBanner(QStringLiteral("The subscription could not be read."), BannerStyle::error));
    layout->addWidget(new InlineBanner(QStringLiteral("Imported 12 servers."), BannerStyle::success));
    layout->addWidget(new InlineBanner(
        QStringLiteral("A custom symbol, and a long message that has to wrap onto more than one line because it "
                       "says rather a lot about the import it reports on."),
        BannerStyle::warning, QStringLiteral("bolt.fill")));
    auto* protocols = new QWidget;
    auto* protocolColumn = bareColumn(protocols, 0);
    protocolColumn->addWidget(new ProtocolBadgeRow(vindle::ProxyProtocol::shadowsocks, true));
    protocolColumn->addWidget(new ProtocolBadgeRow(vindle::ProxyProtocol::trojan, false));
    protocolColumn->addWidget(new ProtocolBadgeRow(vindle::ProxyProtocol::lua, true));
    auto* helpRow = new QHBoxLayout;
    helpRow->addStretch(1);
    helpRow->addWidget(new HelpButton(QStringLiteral("Rules"), QStringLiteral("One rule a line.")));
    protocolColumn->addLayout(helpRow);
    layout->addWidget(new Card(protocols, true));
    layout->addStretch(1);
    ok &= save(page, out, QStringLiteral("kit-cards") + suffix);
  }

  // Empty states: full, and symbol and title only.
  {
    QWidget page;
    page.setAutoFillBackground(true);
    page.resize(640, 380);
    auto* layout = new QHBoxLayout(&page);
    layout->addWidget(new EmptyStateView(QStringLiteral("tray"), QStringLiteral("No Rules"),
                                         QStringLiteral("Rules you add or import appear here."),
                                         QStringLiteral("Add Rule"), [] {}));
    layout->addWidget(new EmptyStateView(QStringLiteral("magnifyingglass"), QStringLiteral("No Results")));
    ok &= save(page, out, QStringLiteral("kit-empty-states") + suffix);
  }

  // The help sheet.
  {
    std::unique_ptr<QDialog> sheet(makeHelpSheet(
        QStringLiteral("Rules"),
        QStringLiteral("Each line is one rule: a type, a value and a policy, separated by commas. Lines starting "
                       "with # are comments."),
        nullptr));
    ok &= save(*sheet, out, QStringLiteral("kit-help-sheet") + suffix);
  }

  // Glass panels over the brand gradient, and the width-limited column.
  {
    class Backdrop final : public QWidget {
     protected:
      void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette::brandGradient(QRectF(rect())));
        painter.setPen(QPen(QColor(255, 255, 255, 90), 6));
        for (int x = -height(); x < width(); x += 40) painter.drawLine(x, height(), x + height(), 0);
      }
    };
    Backdrop backdrop;
    backdrop.resize(600, 300);
    auto* grid = new QHBoxLayout(&backdrop);
    grid->setSpacing(spacing::l);
    grid->setContentsMargins(spacing::xl, spacing::xl, spacing::xl, spacing::xl);
    struct Variant {
      const char* label;
      GlassStyle style;
    };
    GlassStyle clear;
    clear.prominence = GlassProminence::clear;
    GlassStyle tinted;
    tinted.tint = palette::success();
    GlassStyle square;
    square.cornerRadius = 0;
    for (const auto& [label, style] : {Variant{"Regular", GlassStyle{}}, Variant{"Clear", clear},
                                       Variant{"Tinted", tinted}, Variant{"Square", square}}) {
      auto* panel = new GlassPanel(style);
      auto* inside = new QVBoxLayout(panel);
      inside->setContentsMargins(spacing::m, spacing::m, spacing::m, spacing::m);
      auto* text = new QLabel(QString::fromLatin1(label));
      text->setFont(typography(TextStyle::headline));
      inside->addWidget(text, 0, Qt::AlignTop | Qt::AlignHCenter);
      grid->addWidget(panel);
    }
    ok &= save(backdrop, out, QStringLiteral("kit-glass") + suffix);
  }

  // The dashboard's back layer in each state (the same fill), with a
  // width-limited column of content on it.
  for (auto [state, name] : {std::pair{AtmosphereState::idle, "idle"},
                             std::pair{AtmosphereState::connecting, "connecting"},
                             std::pair{AtmosphereState::active, "active"}}) {
    AtmosphereView atmosphere(state);
    atmosphere.resize(900, 220);
    auto* layout = new QVBoxLayout(&atmosphere);
    auto* banner = new InlineBanner(QStringLiteral("Content held to 600 px in the middle of a wide window."),
                                    BannerStyle::info);
    layout->addWidget(new RegularWidthColumn(new Card(banner), SizeClass::regular, 600));
    layout->addWidget(new RegularWidthColumn(
        new Card(new QLabel(QStringLiteral("Compact: full width."))), SizeClass::compact, 600));
    ok &= save(atmosphere, out, QStringLiteral("kit-atmosphere-%1%2").arg(name).arg(suffix));
  }
  return ok;
}

// The server list, its add sheet and the editor for each protocol family.
bool renderServerListScreens(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The server list: empty, 30 servers in sections (with results, one
  // testing, the default connected), searching, no results; the add
  // sheet; the editor for each protocol family.
  {
    testing::ServerListRig rig;
    auto& store = rig.store;
    auto& list = rig.list;
    ServerListPage page(ServerPageServices{list, rig.imports, rig.add, store});
    page.resize(740, 640);
    ok &= save(page, out, QStringLiteral("servers-empty") + suffix);
    const char* cities[] = {"Tokyo", "Osaka", "Frankfurt", "Amsterdam", "London", "Paris", "Zurich", "Oslo",
                            "Madrid", "Milan"};
    const ProxyProtocol protocols[] = {ProxyProtocol::shadowsocks, ProxyProtocol::vless, ProxyProtocol::trojan,
                                   ProxyProtocol::hysteria2, ProxyProtocol::wireguard};
    const std::int64_t latencies[] = {42, 135, 480, 1500, -1, 0};
    for (int i = 0; i < 30; ++i) {
      ProxyServer server = testing::sampleServer(std::string(cities[i % 10]) + " " + std::to_string(i / 10 + 1),
                                                 "203.0.113." + std::to_string(10 + i), 443 + i, protocols[i % 5]);
      if (latencies[i % 6] != 0) server.latency = latencies[i % 6];
      store.list.push_back(server);
    }
    store.defaultId = store.list[1].id;
    rig.connection.publish(ConnectionStatus::connected);
    list.reload();
    list.testLatency(store.list[2]);  // stays "testing": the fake prober never answers

    ok &= save(page, out, QStringLiteral("servers-list") + suffix);
    list.setSearchText(QStringLiteral("tokyo"));
    ok &= save(page, out, QStringLiteral("servers-search") + suffix);
    list.setSearchText(QStringLiteral("nowhere"));
    ok &= save(page, out, QStringLiteral("servers-no-results") + suffix);
    list.setSearchText(QString());
    rig.clipboard.content = QStringLiteral("ss://example");
    QDialog* sheet = page.buildAddSheet();
    sheet->resize(440, 380);
    ok &= save(*sheet, out, QStringLiteral("servers-add-sheet") + suffix);
    delete sheet;
    struct Family {
      const char* name;
      ProxyProtocol type;
    } families[] = {{"shadowsocks", ProxyProtocol::shadowsocks}, {"vless-reality", ProxyProtocol::vless},
                    {"trojan", ProxyProtocol::trojan},           {"hysteria2", ProxyProtocol::hysteria2},
                    {"tuic", ProxyProtocol::tuic},               {"wireguard", ProxyProtocol::wireguard},
                    {"socks5", ProxyProtocol::socks5},           {"ssh", ProxyProtocol::ssh}};
    for (const auto& family : families) {
      ProxyServer server = testing::sampleServer("Frankfurt 2", "203.0.113.7", 443, family.type);
      if (family.type == ProxyProtocol::vless) {
        server.tls = "reality";
        server.transport = "grpc";
        server.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
      }
      if (family.type == ProxyProtocol::ssh) {
        server.port = 22;
        server.uuid = "deploy";
        server.publicKey = "SHA256:JXzCRAqcACU8KR+kcSyiW06Qr8whxdfnllju3dpkzX4";
      }
      ServerEditorDialog editor(server);
      editor.resize(600, 900);
      ok &= save(editor, out, QStringLiteral("server-editor-%1%2").arg(family.name).arg(suffix));
    }

    // The editor with its own DNS resolvers and a cloud import running,
    // and the per-server DNS picker with its catalogue page.
    struct Directory final : DnsDirectory {
      std::vector<DnsPresetEntry> presets() const override {
        return {{"cloudflare", "Cloudflare", {"https://1.1.1.1/dns-query"}},
                {"google", "Google", {"https://dns.google/dns-query"}},
                {"adguard", "AdGuard", {"https://dns.adguard-dns.com/dns-query"}}};
      }
      QString applicationDefault() const override { return QStringLiteral("Quad9 (ad-blocking)"); }
      void loadCatalogue(std::function<void(std::vector<CatalogueResolver>)> done) override {
        done({{QStringLiteral("Example DoH"), QStringLiteral("https://doh.example/dns-query")},
              {QStringLiteral("Example DoT"), QStringLiteral("tls://dot.example")},
              {QStringLiteral("Example DNSCrypt"), QStringLiteral("sdns://AQcAAAAAAAAA")}});
      }
      std::optional<std::string> serverString(const QString& url) const override { return url.toStdString(); }
    } directory;
    struct Slow final : DocumentFetcher {
      void fetch(const QString&, Done) override {}  // never answers: the import stays running
    } slow;
    ProxyServer own = testing::sampleServer("Frankfurt 2", "203.0.113.7", 443, ProxyProtocol::vless);
    own.uuid = "b831381d-6324-4d53-ad4f-8cda48b30811";
    own.dnsResolverOverride = "local";
    own.dnsResolverOverrideServers = std::vector<std::string>{"https://dns.google/dns-query"};
    own.dnsResolverOverrideLabel = "Google";
    ServerEditorDialog editor(own, nullptr, EditorServices{&slow, &directory});
    editor.resize(600, 1100);
    editor.importCloudURL(QStringLiteral("https://cloud.example/server.json"));
    ok &= save(editor, out, QStringLiteral("server-editor-dns-importing") + suffix);
    QDialog* picker = editor.buildDnsPicker();
    picker->resize(460, 480);
    ok &= save(*picker, out, QStringLiteral("server-dns-picker") + suffix);
    static_cast<ServerDnsPickerDialog*>(picker)->showCatalogue();
    ok &= save(*picker, out, QStringLiteral("server-dns-catalogue") + suffix);
    delete picker;
    ServerEditorDialog shadowsocks(std::nullopt);
    QDialog* plugins = shadowsocks.buildPluginPicker();
    plugins->resize(340, 380);
    ok &= save(*plugins, out, QStringLiteral("plugin-picker") + suffix);
    delete plugins;
    ProxyServer trojan = testing::sampleServer("Frankfurt 2", "203.0.113.7", 443, ProxyProtocol::trojan);
    ServerEditorDialog trojanEditor(trojan);
    QDialog* protocolPicker = trojanEditor.buildProtocolPicker();
    protocolPicker->resize(380, 980);
    ok &= save(*protocolPicker, out, QStringLiteral("protocol-picker") + suffix);
    delete protocolPicker;
  }
  return ok;
}

// The connect page in each state and the globe on its own.
bool renderConnectScreens(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The connect page: disconnected, connecting, connected with traffic,
  // the Smart Route warning, the error alert, local mode; the routing-mode
  // sheet.
  {
    testing::ConnectRig rig;
    testing::FakeServerStore& store = rig.store;
    testing::FakeConnection& connection = rig.connection;
    ConnectScreenModel& model = rig.model;
    ProxyServer server = testing::sampleServer("Frankfurt 2", "203.0.113.7", 443, ProxyProtocol::vless);
    server.latency = 48;
    store.list = {server};
    store.defaultId = server.id;
    // A person in Britain: the globe draws the way to the server in Germany.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
    model.reloadServers();
    ConnectPage page(model, [] { return QStringLiteral("Quad9 (ad-blocking)"); }, nullptr, [] { return 12.5; });
    page.resize(740, 980);
    ok &= save(page, out, QStringLiteral("connect-disconnected") + suffix);
    connection.publish(ConnectionStatus::connecting, true);
    ok &= save(page, out, QStringLiteral("connect-connecting") + suffix);
    connection.verifying = true;
    connection.notify();
    ok &= save(page, out, QStringLiteral("connect-verifying") + suffix);
    connection.verifying = false;
    connection.notify();
    connection.publish(ConnectionStatus::connected);
    connection.duration = 754;
    model.tick();
    const double down[] = {0, 120e3, 480e3, 1.2e6, 2.4e6, 3.1e6, 2.8e6, 3.3e6, 3.6e6, 3.2e6};
    for (double d : down) {
      connection.answerStats(QStringLiteral("{\"txBytes\":5242880,\"rxBytes\":73400320,\"txSpeed\":%1,"
                                            "\"rxSpeed\":%2,\"activeConnections\":14}")
                                 .arg(d / 12)
                                 .arg(d));
      model.tick();
    }
    ok &= save(page, out, QStringLiteral("connect-connected") + suffix);
    connection.fallback = QString::fromUtf8(
        "Connected to \u201cFrankfurt 2\u201d, but Vindle Proxy couldn\u2019t confirm internet traffic is flowing. "
        "If pages don\u2019t load, try a different server.");
    connection.notify();
    ok &= save(page, out, QStringLiteral("connect-warning") + suffix);
    connection.fallback.reset();
    // A start that failed: the controller holds its error until answered.
    connection.error = QString::fromUtf8("Couldn\u2019t start the VPN: the tunnel helper is not running.");
    connection.publish(ConnectionStatus::disconnected);
    if (auto message = model.alertMessage()) {
      QMessageBox* alert = page.buildAlert(*message);
      alert->resize(420, alert->height());
      ok &= saveWithDialog(page, *alert, out, QStringLiteral("connect-error") + suffix);
      delete alert;
    } else {
      std::fprintf(stderr, "vindle-ui-gallery: the connect screen shows no error\n");
      ok = false;
    }
    model.alertAnswered();
    store.defaultId.reset();
    model.reloadServers();
    ok &= save(page, out, QStringLiteral("connect-local-mode") + suffix);
    NetworkSecurityMonitor wifi;
    wifi.update(WifiState{true, QStringLiteral("Cafe Guest"), true});
    ConnectPage open(model, [] { return QStringLiteral("Cloudflare"); }, nullptr, [] { return 12.5; }, &wifi);
    open.resize(740, 980);
    ok &= save(open, out, QStringLiteral("connect-unsecured-wifi") + suffix);
    QDialog* sheet = page.buildRoutingSheet();
    sheet->resize(480, 420);
    ok &= save(*sheet, out, QStringLiteral("connect-routing-sheet") + suffix);
    delete sheet;
    QLocale::setDefault(before);
  }

  // The globe on its own: turning without a route, a route while its arc
  // draws itself, and both ends in one country.
  {
    struct State {
      const char* name;
      globe::Route route;
      double seconds;
    } globes[] = {
        {"spinning", {globe::countryCentre(QStringLiteral("DE")), std::nullopt, true}, 6},
        {"route", {globe::countryCentre(QStringLiteral("US")), globe::countryCentre(QStringLiteral("JP")), true}, 0.6},
        {"route-still", {globe::countryCentre(QStringLiteral("BR")), globe::countryCentre(QStringLiteral("ZA")), false}, 0},
        {"same-country", {globe::countryCentre(QStringLiteral("AU")), globe::countryCentre(QStringLiteral("AU")), true}, 0.4},
    };
    for (const auto& state : globes) {
      double now = 0;
      QWidget frame;
      frame.setAutoFillBackground(true);
      auto* layout = new QVBoxLayout(&frame);
      auto* view = new GlobeView(&frame, [&now] { return now; });
      view->setFixedSize(320, 320);
      layout->addWidget(view);
      view->setRoute(state.route);
      now = state.seconds;
      ok &= save(frame, out, QStringLiteral("globe-%1%2").arg(QString::fromLatin1(state.name)).arg(suffix));
    }
  }
  return ok;
}

// The tray menu, the style's check marks and focus frames, the tray's icons.
bool renderTrayAndStyle(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The tray menu with two servers while connected.
  {
    testing::FakeServerStore store;
    testing::FakeConnection connection;
    testing::FakeScheduler clock;
    for (const char* name : {"Tokyo", "Berlin"}) {
      ProxyServer server;
      server.id = Uuid::random();
      server.name = name;
      store.list.push_back(server);
    }
    store.defaultId = store.list[0].id;
    connection.publish(ConnectionStatus::connected);
    TrayModel tray(connection, store, clock);
    tray.setSpeeds(QStringLiteral("260.4 KB/s"), QStringLiteral("3.1 MB/s"));
    QMenu menu;
    for (const TrayEntry& entry : tray.menu()) {
      if (entry.kind == TrayEntry::Kind::separator) {
        menu.addSeparator();
      } else if (entry.kind == TrayEntry::Kind::servers) {
        QMenu* servers = menu.addMenu(entry.title);
        for (const TrayEntry& item : tray.serversMenu()) {
          QAction* action = servers->addAction(item.title);
          action->setCheckable(true);
          action->setChecked(item.checked);
        }
      } else {
        menu.addAction(entry.title)->setEnabled(entry.enabled);
      }
    }
    menu.adjustSize();
    ok &= save(menu, out, QStringLiteral("tray-menu") + suffix);
  }

  // Check boxes, radio buttons and menu check marks as the style draws
  // them; the tray's icons; the focus frames of the Connect page's own
  // controls, reached by the keyboard.
  {
    QWidget board;
    board.setAutoFillBackground(true);
    board.resize(560, 300);
    auto* columns = new QHBoxLayout(&board);
    auto* boxes = new QVBoxLayout;
    auto add = [&](QAbstractButton* button, bool checked, bool enabled) {
      button->setChecked(checked);
      button->setEnabled(enabled);
      boxes->addWidget(button);
    };
    add(new QCheckBox(QStringLiteral("Unchecked")), false, true);
    add(new QCheckBox(QStringLiteral("Checked")), true, true);
    auto* partly = new QCheckBox(QStringLiteral("Partly"));
    partly->setTristate(true);
    partly->setCheckState(Qt::PartiallyChecked);
    boxes->addWidget(partly);
    add(new QCheckBox(QStringLiteral("Disabled, checked")), true, false);
    auto* radios = new QButtonGroup(&board);
    for (auto [title, on] : {std::pair{"Automatic", true}, std::pair{"TCP", false}}) {
      auto* radio = new QRadioButton(QString::fromLatin1(title));
      radios->addButton(radio);
      add(radio, on, true);
    }
    add(new QRadioButton(QStringLiteral("Disabled")), false, false);
    columns->addLayout(boxes);
    auto* icons = new QVBoxLayout;
    for (bool connected : {false, true}) {
      auto* icon = new QLabel;
      icon->setPixmap(trayStatusIcon(connected).pixmap(48, 48));
      icons->addWidget(icon);
      auto* small = new QLabel;
      small->setPixmap(trayStatusIcon(connected).pixmap(22, 22));
      icons->addWidget(small);
    }
    icons->addStretch(1);
    columns->addLayout(icons);
    ok &= save(board, out, QStringLiteral("kit-indicators") + suffix);

    QMenu menu;
    for (auto [title, on] : {std::pair{"Tokyo", true}, std::pair{"Berlin", false}}) {
      QAction* action = menu.addAction(QString::fromLatin1(title));
      action->setCheckable(true);
      action->setChecked(on);
    }
    menu.addSeparator();
    QAction* selected = menu.addAction(QStringLiteral("Selected and checked"));
    selected->setCheckable(true);
    selected->setChecked(true);
    menu.adjustSize();
    menu.setActiveAction(selected);
    ok &= save(menu, out, QStringLiteral("kit-menu-checks") + suffix);
  }
  {
    testing::ConnectRig rig;
    ConnectPage page(rig.model, [] { return QStringLiteral("Off"); }, nullptr, [] { return 1.0; });
    page.resize(980, 640);
    page.show();
    QApplication::processEvents();
    for (const char* name : {"connectButton", "serverCard", "routingChip"}) {
      auto* control = page.findChild<QWidget*>(QString::fromLatin1(name));
      if (!control) continue;
      page.activateWindow();
      control->setFocus(Qt::TabFocusReason);  // as Tab brings it
      QApplication::processEvents();
      ok &= save(page, out, QStringLiteral("connect-focus-%1%2").arg(QString::fromLatin1(name), suffix));
    }
    page.hide();
  }
  return ok;
}

// The sheet of new features, the About page, the onboarding and the local-network servers.
bool renderSheetsAndOnboarding(const QDir& out, const QString& suffix, [[maybe_unused]] ColourScheme scheme) {
  bool ok = true;
  // The sheet of new features, its import dialog, and the About page.
  {
    testing::FakeScheduler importClock;
    ToastCenter importToasts{importClock};
    testing::FakeProfileService profiles;
    WhatsNewSheet sheet([&](QWidget* parent) { return new ProfileImportSheet(profiles, importToasts, {}, {}, parent); });
    sheet.resize(540, 620);
    ok &= save(sheet, out, QStringLiteral("whats-new") + suffix);
    QDialog* import = sheet.buildImportDialog();
    import->resize(620, 760);
    ok &= save(*import, out, QStringLiteral("whats-new-import") + suffix);
    delete import;
    AboutPage about(AppLinks{QStringLiteral("https://project.example/guide"),
                             QStringLiteral("https://project.example/issues"), QString()},
                    {});
    about.resize(740, 980);
    ok &= save(about, out, QStringLiteral("about") + suffix);
  }

  // The onboarding, each page.
  {
    testing::OnboardingRig rig;
    auto& model = rig.model;
    auto& connection = rig.connection;
    auto& clock = rig.clock;
    QWidget frame;
    frame.resize(740, 760);
    OnboardingPage page(model, &frame, [] { return 0.4; });
    const char* names[] = {"welcome", "first-server", "protection", "permission", "ready"};
    for (int i = 0; i < OnboardingModel::kPages; ++i) {
      if (i == 1) model.toggleLinkField();
      ok &= save(frame, out, QStringLiteral("onboarding-%1%2").arg(QString::fromLatin1(names[i])).arg(suffix));
      if (i + 1 < OnboardingModel::kPages) model.goToNextPage();
    }
    // The ready page connecting, then the celebration of a connect.
    model.connectFromReadyPage();
    connection.publish(ConnectionStatus::connecting, true);
    ok &= save(frame, out, QStringLiteral("onboarding-ready-connecting") + suffix);
    connection.publish(ConnectionStatus::connected);
    ok &= save(frame, out, QStringLiteral("onboarding-ready-celebration") + suffix);
    clock.advance(OnboardingModel::kCelebrationMs);
    ok &= save(frame, out, QStringLiteral("onboarding-ready-connected") + suffix);
  }

  // The local-network servers: the Wi-Fi upload screen stopped and
  // running, the log export running, and the Data & Privacy page.
  {
    testing::FakeLocalServer::State upload;
    LocalServerModel uploadModel(LocalShare::wifiUpload, std::make_unique<testing::FakeLocalServer>(upload));
    LocalServerPage uploadPage(uploadModel);
    uploadPage.resize(480, 640);
    ok &= save(uploadPage, out, QStringLiteral("wifi-upload-stopped") + suffix);
    uploadModel.toggle();
    ok &= save(uploadPage, out, QStringLiteral("wifi-upload-running") + suffix);
    testing::FakeLocalServer::State exports;
    exports.url = QStringLiteral("http://192.168.1.20:8788/9f2c41d07be35a86c1e04f9d2b7a3c58/");
    LocalServerModel exportModel(LocalShare::logExport, std::make_unique<testing::FakeLocalServer>(exports));
    LocalServerPage exportPage(exportModel);
    exportPage.resize(480, 520);
    exportModel.toggle();
    ok &= save(exportPage, out, QStringLiteral("log-export-running") + suffix);
    DataPrivacyPage privacy([](LocalShare) -> std::unique_ptr<LocalServerControl> { return nullptr; });
    privacy.resize(740, 480);
    ok &= save(privacy, out, QStringLiteral("data-privacy") + suffix);
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "1");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  QByteArray runtime;
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    runtime = QDir::tempPath().toUtf8() + "/vindle-ui-gallery-" + QByteArray::number(QCoreApplication::applicationPid());
    QDir().mkpath(QString::fromUtf8(runtime));
    QFile::setPermissions(QString::fromUtf8(runtime), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                        QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime);
  }
  QApplication application(argc, argv);
  initialiseIcons();
  const QString outDir = outputFolderArgument("vindle-ui-gallery");
  if (outDir.isEmpty()) return 2;
  QDir out(outDir);
  if (!out.mkpath(QStringLiteral("."))) {
    std::fprintf(stderr, "vindle-ui-gallery: cannot create %s\n", qPrintable(outDir));
    return 1;
  }
  QFont font(QStringLiteral("DejaVu Sans"), 10);
  QApplication::setFont(font);
  bool ok = true;
  int rendered = 0;

  for (ColourScheme scheme : {ColourScheme::light, ColourScheme::dark}) {
    applyScheme(application, scheme);
    QString suffix = scheme == ColourScheme::light ? QStringLiteral("-light") : QStringLiteral("-dark");

    ok &= renderWindowScreens(out, suffix, scheme);
    ok &= renderLaunchAndButton(out, suffix, scheme);
    ok &= renderKit(out, suffix, scheme);
    ok &= renderServerListScreens(out, suffix, scheme);
    ok &= renderConnectScreens(out, suffix, scheme);
    ok &= renderTrayAndStyle(out, suffix, scheme);
    ok &= renderSheetsAndOnboarding(out, suffix, scheme);

    // The prompt in front of links and files from outside.
    ok &= renderLinkApprovalPrompts(out, suffix, &g_rendered);
    ok &= renderProfileScreens(out, suffix, &g_rendered);
    // Smart DNS settings and the resolver catalogue.
    ok &= renderSmartDnsScreens(out, suffix, &g_rendered);
    ok &= renderTunnelOptions(out, suffix, &g_rendered);
    ok &= renderAdBlockScreens(out, suffix, &g_rendered);
    // The Shield tab and the suggestion card.
    ok &= renderShieldScreens(out, suffix, &g_rendered);
    ok &= renderGeoIPDatabase(out, suffix, &g_rendered);
    ok &= renderAppearancePicker(out, suffix, &g_rendered);
    // The settings hub and its screens.
    ok &= renderMorePages(out, suffix, &g_rendered);
    // The routing tab and the policy-group screens.
    ok &= renderRoutingScreens(out, suffix, &g_rendered);
    ok &= renderConfigEditorScreens(out, suffix, &g_rendered);
    // The data, log and statistics screens.
    ok &= renderDataScreens(out, suffix, &g_rendered);
    // On-demand rules and the script library.
    ok &= renderNetworkScreens(out, suffix, &g_rendered);
    // The nearby transfer's screens and the QR panel.
    ok &= renderNearbyScreens(out, suffix, &g_rendered);
    // The "Show QR Code" window.
    ok &= renderQrShareSheets(out, suffix, &g_rendered);
    // Rewrite sets, modules, rule subscriptions and remote resources.
    ok &= renderRuleSetScreens(out, suffix, &g_rendered);
    // The HTTP inspector, network activity, privacy dashboard, decryption editor.
    ok &= renderTrafficScreens(out, suffix, &g_rendered);
    // The provider directory, a provider's page and the Mullvad sign-in.
    ok &= renderProviderScreens(out, suffix, &g_rendered);

    // The settings window.
    {
      testing::MemoryPreferences preferences;
      ThemeManager theme(preferences);
      SettingsWindow settings(theme);
      settings.resize(640, 480);
      ok &= save(settings, out, QStringLiteral("settings") + suffix);
    }
  }
  (void)rendered;
  std::printf("rendered %d images into %s\n", g_rendered, qPrintable(out.absolutePath()));
  if (!runtime.isEmpty()) QDir(QString::fromUtf8(runtime)).removeRecursively();
  return ok ? 0 : 1;
}
