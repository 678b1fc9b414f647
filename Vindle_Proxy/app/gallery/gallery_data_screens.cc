// The gallery's pages of the data, log and statistics screens, each with
// data and empty.

#include <QDir>
#include <QLayout>
#include <QMessageBox>
#include <QPixmap>
#include <QTimeZone>

#include <cstdio>

#include "app/inspection/data_insights_page.h"
#include "app/inspection/data_screens.h"
#include "app/inspection/diagnostics_page.h"
#include "app/inspection/statistics_page.h"
#include "app/inspection/vpn_log_page.h"
#include "app/shell/choice_list_page.h"
#include "app/inspection/log_category_page.h"
#include "app/inspection/log_inspector_dialog.h"
#include "app/shell/destinations.h"
#include "app/shell/rows.h"
#include "app/inspection/traffic_wave_view.h"
#include "app_models/testing/fake_data_services.h"

namespace vindle::app {

namespace {

const QDateTime kNow = QDateTime(QDate(2026, 3, 14), QTime(15, 40), QTimeZone::utc());

void fill(testing::MemoryLogStore& store) {
  const struct {
    const char* domain;
    const char* policy;
    const char* status;
    std::int64_t up, down;
  } rows[] = {
      {"video.example.com", "Proxy", "closed", 182'000, 48'300'000},
      {"api.example.net", "Direct", "established", 5'400, 21'000},
      {"ads.tracker.example", "Reject", "rejected", 0, 0},
      {"mail.example.org", "Proxy", "timeout", 1'200, 0},
      {"cdn.example.com", "Auto", "completed", 12'800, 3'400'000},
      {"updates.example.io", "Direct", "failed", 800, 0},
  };
  int i = 0;
  for (const auto& r : rows) {
    store.connections.push_back({QString::number(i), kNow.addSecs(-95 * i), QString::fromUtf8(r.domain),
                                 QString::fromUtf8(r.policy), QString::fromUtf8(r.status), r.up, r.down});
    ++i;
  }
  const struct {
    const char* domain;
    const char* ip;
    double duration;
  } queries[] = {{"video.example.com", "198.18.1.4", 0.012}, {"api.example.net", "203.0.113.80", 0.083},
                 {"mail.example.org", "FAILED", 0.41}, {"cdn.example.com", "198.18.1.9", 0.0499}};
  i = 0;
  for (const auto& q : queries) {
    store.dns.push_back({QString::number(i), kNow.addSecs(-40 * i), QString::fromUtf8(q.domain),
                         QString::fromUtf8(q.ip), i % 2 ? QStringLiteral("1.1.1.1") : QStringLiteral("Local"),
                         q.duration});
    ++i;
  }
  for (int s = 0; s < 50; ++s) {  // newest first, every 30 s
    const double wave = 1.0 + std::sin(s / 5.0);
    store.samples.push_back({QString::number(s), kNow.addSecs(-30 * s), std::int64_t(40'000 * wave + 8'000),
                             std::int64_t(900'000 * wave + 120'000)});
  }
  store.usage = {{QStringLiteral("video.example.com"), 182'000, 48'300'000, 14},
                 {QStringLiteral("cdn.example.com"), 12'800, 3'400'000, 6},
                 {QStringLiteral("api.example.net"), 5'400, 21'000, 1}};
}

}  // namespace

bool renderDataScreens(const QDir& out, const QString& suffix, int* rendered) {
  bool ok = true;
  auto save = [&](QWidget& widget, const QString& name) {
    ++*rendered;
    widget.ensurePolished();
    if (widget.layout()) widget.layout()->activate();
    QString file = out.filePath(name + suffix + QStringLiteral(".png"));
    if (!widget.grab().save(file)) {
      std::fprintf(stderr, "vindle-ui-gallery: cannot write %s\n", qPrintable(file));
      ok = false;
    }
  };
  for (bool withData : {true, false}) {
    const QString state = withData ? QString() : QStringLiteral("-empty");
    testing::MemoryLogStore store;
    testing::MemoryVpnLog vpnLog;
    testing::FixedSystemFacts system;
    testing::MemoryDiagnosticsSettings settings;
    if (withData) {
      fill(store);
      vpnLog.text = QStringLiteral(
          "2026-03-14T15:38:02.114Z [INFO] [Tunnel] started with 1 server\n"
          "2026-03-14T15:38:02.377Z [INFO] [DNS] fake-IP pool 198.18.1.1/16\n"
          "2026-03-14T15:38:03.020Z [INFO] [Route] policy table 5650 installed\n"
          "2026-03-14T15:39:11.502Z [WARN] [TLS] handshake with 203.0.113.7:443 took 1.4 s\n");
      system.routeRows = {{QStringLiteral("0.0.0.0/1"), QStringLiteral("on-link"), QStringLiteral("vindle0")},
                          {QStringLiteral("128.0.0.0/1"), QStringLiteral("on-link"), QStringLiteral("vindle0")},
                          {QStringLiteral("192.168.0.0/16"), QStringLiteral("throw"), QString()},
                          {QStringLiteral("::/1"), QStringLiteral("on-link"), QStringLiteral("vindle0")}};
      settings.active = DiagnosticsChoice{QStringLiteral("p1"), true, QStringLiteral("Daily")};
    } else {
      system.addressText = QStringLiteral("Unknown");
      system.type = QStringLiteral("Unknown");
    }
    Destinations destinations;
    DataActions actions;
    if (withData) {  // the More screen hands these in
      actions.importServers = [](bool) {};
      actions.exportServers = [] {};
      actions.deleteServers = [] {};
      actions.backUp = [] {};
      actions.restore = [](bool) {};
    }
    registerDataScreens(destinations, {store, vpnLog, system, settings, [] { return kNow; }}, actions);

    const struct {
      const char* id;
      const char* name;
      QSize size;
    } pages[] = {
        {data_destination::kHome, "data-home", {520, 900}},
        {data_destination::kProxyLog, "log-proxy", {520, 560}},
        {data_destination::kDnsLog, "log-dns", {520, 420}},
        {data_destination::kStatistics, "statistics", {620, 980}},
        {data_destination::kInsights, "data-insights", {520, 640}},
        {data_destination::kDiagnostics, "diagnostics", {520, 900}},
        {data_destination::kVpnLog, "vpn-log", {620, 320}},
        {data_destination::kRouteTable, "route-table", {420, 380}},
    };
    for (const auto& page : pages) {
      std::unique_ptr<QWidget> widget(destinations.make(QString::fromLatin1(page.id), nullptr));
      widget->resize(page.size);
      // What showing the page does: load its rows.
      if (auto* p = dynamic_cast<LogCategoryPage*>(widget.get())) {
        p->model().load();
        if (withData && p->model().kind() == LoggingCategoryModel::Kind::connections) {
          save(*p, QString::fromLatin1(page.name) + state);
          p->model().setSearchText(QStringLiteral("VIDEO"));
          save(*p, QStringLiteral("log-proxy-search") + state);
          LogInspectorDialog detail(p->model().shownConnections().front());
          save(detail, QStringLiteral("log-detail"));
          continue;
        }
      }
      if (auto* p = dynamic_cast<StatisticsPage*>(widget.get())) p->model().load();
      if (auto* p = dynamic_cast<DataInsightsPage*>(widget.get())) p->model().load();
      if (auto* p = dynamic_cast<DiagnosticsPage*>(widget.get())) p->model().loadConfig();
      if (auto* p = dynamic_cast<VpnLogPage*>(widget.get())) p->model().load();
      save(*widget, QString::fromLatin1(page.name) + state);
      // Clearing the logs while the connection database refuses: the
      // page's alert (it waits for an answer on screen, so it is drawn as
      // the page builds it).
      if (auto* p = dynamic_cast<DiagnosticsPage*>(widget.get()); p && withData) {
        store.deleteRefused = true;
        p->model().clearAllLogs();
        store.deleteRefused = false;
        if (auto message = p->model().message()) {
          QMessageBox box(QMessageBox::Information, QObject::tr("Diagnostics"), *message, QMessageBox::Ok);
          showPlainText(&box);
          box.adjustSize();
          box.resize(box.size().expandedTo(QSize(460, 0)));
          save(box, QStringLiteral("diagnostics-clear-refused"));
          p->model().dismissMessage();
        } else {
          std::fprintf(stderr, "vindle-ui-gallery: clearing refused logs said nothing\n");
          ok = false;
        }
      }
    }
    if (withData) {
      QString frequency = QStringLiteral("Weekly");
      ChoiceListPage picker(QStringLiteral("Rolling Frequency"), DiagnosticsModel::rollingFrequencies(),
                            [&] { return frequency; }, [&](const QString& v) { frequency = v; });
      picker.resize(360, 260);
      save(picker, QStringLiteral("choice-list"));
    }
  }
  // The speed panel's wave: busy, idle and disconnected, at one moment.
  const struct {
    const char* name;
    std::deque<double> down, up;
    bool active;
  } waves[] = {
      {"busy", {120'000, 2'400'000, 900'000}, {8'000, 40'000}, true},
      {"idle", {0, 0}, {0}, true},
      {"disconnected", {2'400'000}, {40'000}, false},
  };
  for (const auto& w : waves) {
    QWidget frame;
    frame.setAutoFillBackground(true);
    frame.resize(540, 144);
    TrafficWaveView view(false, [] { return 12.5; }, &frame);
    view.setGeometry(12, 12, 516, 120);
    view.setTraffic(w.down, w.up, w.active);
    save(frame, QStringLiteral("traffic-wave-") + QString::fromLatin1(w.name));
  }
  return ok;
}

}  // namespace vindle::app
