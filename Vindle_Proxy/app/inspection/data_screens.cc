#include "app/inspection/data_screens.h"

#include "app/inspection/data_insights_page.h"
#include "app/inspection/diagnostics_page.h"
#include "app/inspection/log_category_page.h"
#include "app/inspection/route_table_page.h"
#include "app/inspection/statistics_page.h"
#include "app/inspection/vpn_log_page.h"
#include "app/settings/data_home_page.h"
#include "app/shell/destinations.h"

namespace vindle::app {

void registerDataScreens(Destinations& destinations, DataScreenServices services, DataActions actions) {
  namespace id = data_destination;
  auto add = [&](const char* name, Destinations::Factory factory) {
    destinations.add(QString::fromLatin1(name), std::move(factory));
  };
  Destinations* all = &destinations;
  add(id::kHome, [all, actions](QWidget* parent) { return new DataHomePage(*all, actions, parent); });
  add(id::kStatistics, [services](QWidget* parent) {
    return new StatisticsPage(std::make_unique<StatisticsModel>(services.logs), parent);
  });
  add(id::kInsights, [services](QWidget* parent) {
    return new DataInsightsPage(std::make_unique<DataInsightsModel>(services.logs, services.now), parent);
  });
  for (const char* title : {"Proxy", "DNS"}) {
    add(QLatin1String(title) == QLatin1String("Proxy") ? id::kProxyLog : id::kDnsLog, [services, title](QWidget* parent) {
      return new LogCategoryPage(std::make_unique<LoggingCategoryModel>(services.logs, QString::fromLatin1(title)),
                                 parent);
    });
  }
  add(id::kVpnLog, [services](QWidget* parent) {
    return new VpnLogPage(std::make_unique<VpnLogModel>(services.vpnLog), parent);
  });
  add(id::kRouteTable, [services](QWidget* parent) { return new RouteTablePage(services.system.routes(), parent); });
  add(id::kDiagnostics, [services, all](QWidget* parent) {
    return new DiagnosticsPage(
        std::make_unique<DiagnosticsModel>(DiagnosticsModel::Services{services.diagnostics, services.system,
                                                                      services.logs, services.vpnLog, services.now}),
        *all, parent);
  });
}

}  // namespace vindle::app
