// The data, log and statistics screens over the log store, the shared file
// log, the machine and the active profile; the captured HTTP exchanges
// (credentials masked), the finished connections and the privacy figures.
// The Data screen's server and backup actions belong to the More screen,
// which hands them in.

#include <QDateTime>

#include "app/inspection/data_screens.h"
#include "app/inspection/data_services.h"
#include "app/inspection/http_inspector_page.h"
#include "app/inspection/network_activity_page.h"
#include "app/inspection/privacy_dashboard_page.h"
#include "app/inspection/traffic_services.h"
#include "app/wiring/application.h"
#include "app/wiring/program.h"
#include "storage/privacy_stats.h"
#include "storage/sqlite_store.h"

namespace vindle::app {

void Program::wireInspection() {
  // The database opens at the first read of a log, not before.
  auto database = [lazy = core.database]() -> storage::SQLiteStore& { return *lazy; };
  logStore = std::make_unique<SQLiteLogStore>(database);
  vpnLogFile = std::make_unique<SharedFileLog>(core.log);
  machineFacts = std::make_unique<MachineFacts>(core);
  diagnosticsSettings = std::make_unique<ProfileDiagnosticsSettings>(core.configs);
  registerDataScreens(destinations, {*logStore, *vpnLogFile, *machineFacts, *diagnosticsSettings});
  window.setShowUnbuiltTabs(false);
  captureLog = std::make_unique<SQLiteCaptureLog>(database);
  destinations.add(QStringLiteral("httpInspector"), [this](QWidget* parent) {
    return new HttpInspectorPage(std::make_unique<HttpInspectorModel>(*captureLog), parent);
  });
  destinations.add(QStringLiteral("networkActivity"), [this](QWidget* parent) {
    return new NetworkActivityPage(
        std::make_unique<NetworkActivityModel>(*logStore, [] { return QDateTime::currentDateTimeUtc(); }), parent);
  });
  // The last seven days' privacy figures.
  destinations.add(QStringLiteral("privacyDashboard"), [&privacy = core.privacy](QWidget* parent) {
    PrivacyDashboardModel::Services figures{[&stats = privacy] { return stats.snapshot(7); },
                                            [&stats = privacy] { stats.reset(); }};
    return new PrivacyDashboardPage(std::make_unique<PrivacyDashboardModel>(std::move(figures)), parent);
  });
}

}  // namespace vindle::app
