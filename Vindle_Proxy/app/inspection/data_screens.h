#pragma once

// The data, log and statistics screens under their destination ids: the
// Data screen, statistics, usage insights, the diagnostics screen, the
// viewer of the shared file log, the route table and the connection and DNS
// logs.

#include <QDateTime>

#include <functional>

#include "app/settings/data_home_page.h"
#include "app_models/inspection/data_services.h"

namespace vindle::app {

class Destinations;

// Destination ids of the screens below (the settings search index's where it
// names them).
namespace data_destination {
inline constexpr const char* kHome = "dataHome";
inline constexpr const char* kStatistics = "statistics";
inline constexpr const char* kInsights = "dataInsights";
inline constexpr const char* kDiagnostics = "diagnostics";
inline constexpr const char* kProxyLog = "proxyLog";
inline constexpr const char* kDnsLog = "dnsLog";
inline constexpr const char* kVpnLog = "vpnLog";
inline constexpr const char* kRouteTable = "routeTable";
}  // namespace data_destination

// The services the data screens are built over.
struct DataScreenServices {
  LogStore& logs;
  VpnLogFile& vpnLog;
  SystemFacts& system;
  DiagnosticsSettingsStore& diagnostics;
  std::function<QDateTime()> now = [] { return QDateTime::currentDateTimeUtc(); };
};

// Registers every screen above under its destination id. `destinations`
// and the services outlive the pages.
void registerDataScreens(Destinations& destinations, DataScreenServices services, DataActions actions = {});

}  // namespace vindle::app
