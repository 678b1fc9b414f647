#pragma once

// The data, log and statistics screens: the Data screen, the connection and
// DNS logs with the connection detail, statistics, usage insights, the
// diagnostics screen, the viewer of the shared file log, the route table and
// the checkmark list. Each page binds one model of app_models.

#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

#include "app_models/inspection/data_log_models.h"
#include "app_models/inspection/diagnostics_model.h"
#include "app_models/settings/theme_manager.h"

class QLineEdit;
class QPlainTextEdit;
class QToolButton;
class QVBoxLayout;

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

// The colour of a log tint in the scheme in force.
QColor logTintColour(LogTint tint, ColourScheme scheme);

// A page of rows in sections, scrolling; rebuilt whole from its model.
class SectionedPage : public QWidget {
  Q_OBJECT
 public:
  explicit SectionedPage(const QString& objectName, QWidget* parent = nullptr);
  // A window of its own opens at a size that shows a screenful of rows.
  QSize sizeHint() const override { return {560, 680}; }

 protected:
  // Empties the list; then the page adds its sections again.
  void clearSections();
  // A section with an optional header and footer; rows go into the returned
  // layout.
  QVBoxLayout* addSection(const QString& header = {}, const QString& footer = {});
  // Above the scrolling list (search field, picker).
  QVBoxLayout* top() const { return top_; }
  void changeEvent(QEvent* event) override;
  virtual void rebuild() = 0;

 private:
  QVBoxLayout* top_;
  QVBoxLayout* sections_;
};

// Connections ("Proxy") or DNS queries ("DNS") with a domain search.
class LogCategoryPage final : public SectionedPage {
  Q_OBJECT
 public:
  LogCategoryPage(std::unique_ptr<LoggingCategoryModel> model, QWidget* parent = nullptr);
  LoggingCategoryModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void onChanged();

  std::unique_ptr<LoggingCategoryModel> model_;
  QLineEdit* search_;
  QPointer<QDialog> detail_;
};

// One connection's domain, status, policy, traffic and time.
class LogInspectorDialog final : public QDialog {
  Q_OBJECT
 public:
  LogInspectorDialog(const ConnectionEntry& entry, QWidget* parent = nullptr);
};

class StatisticsPage final : public SectionedPage {
  Q_OBJECT
 public:
  StatisticsPage(std::unique_ptr<StatisticsModel> model, QWidget* parent = nullptr);
  StatisticsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<StatisticsModel> model_;
};

class DataInsightsPage final : public SectionedPage {
  Q_OBJECT
 public:
  DataInsightsPage(std::unique_ptr<DataInsightsModel> model, QWidget* parent = nullptr);
  DataInsightsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  std::unique_ptr<DataInsightsModel> model_;
  QWidget* picker_;
};

// The tail of "vpn.log", read again every 2 s while on screen.
class VpnLogPage final : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 2000;
  VpnLogPage(std::unique_ptr<VpnLogModel> model, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {720, 520}; }
  VpnLogModel& model() { return *model_; }

 private:
  void onLogsChanged();
  void onClear();

  std::unique_ptr<VpnLogModel> model_;
  QPlainTextEdit* text_;
  QToolButton* share_;
  QToolButton* clear_;
  QTimer timer_;
};

class RouteTablePage final : public SectionedPage {
  Q_OBJECT
 public:
  RouteTablePage(std::vector<RouteEntry> routes, QWidget* parent = nullptr);

 protected:
  void rebuild() override;

 private:
  std::vector<RouteEntry> routes_;
};

// Picks one string of a fixed list; the value belongs to the caller.
class ChoiceListPage final : public SectionedPage {
  Q_OBJECT
 public:
  ChoiceListPage(const QString& title, QStringList options, std::function<QString()> value,
                 std::function<void(const QString&)> choose, QWidget* parent = nullptr);

 protected:
  void rebuild() override;

 private:
  QStringList options_;
  std::function<QString()> value_;
  std::function<void(const QString&)> choose_;
};

class DiagnosticsPage final : public SectionedPage {
  Q_OBJECT
 public:
  DiagnosticsPage(std::unique_ptr<DiagnosticsModel> model, const Destinations& destinations,
                  QWidget* parent = nullptr);
  DiagnosticsModel& model() { return *model_; }

 protected:
  void rebuild() override;

 private:
  void onChanged();

  std::unique_ptr<DiagnosticsModel> model_;
  const Destinations& destinations_;
  bool alertOpen_ = false;
};

// The actions of the Data screen that other screens own (server import and
// export, deleting the local servers, backup and restore). A row whose action
// is not set is hidden.
struct DataActions {
  std::function<void(bool overwrite)> importServers;
  std::function<void()> exportServers;
  std::function<void()> deleteServers;
  std::function<void()> backUp;
  std::function<void(bool overwrite)> restore;
};

class DataHomePage final : public SectionedPage {
  Q_OBJECT
 public:
  static QStringList autoDeleteChoices() {
    return {QStringLiteral("Off"), QStringLiteral("1 Day"), QStringLiteral("7 Days"), QStringLiteral("30 Days")};
  }
  DataHomePage(const Destinations& destinations, DataActions actions, QWidget* parent = nullptr);
  // Actions handed in once their owner exists (it parents itself on the page).
  void setActions(DataActions actions);

 protected:
  void rebuild() override;

 private:
  const Destinations& destinations_;
  DataActions actions_;
  bool overwrite_ = false;
  QString autoDelete_ = QStringLiteral("Off");
};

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

// Hands an exported file to the person: where it is, to open its folder or
// copy its path.
void offerExportedFile(QWidget* parent, const QString& path);

}  // namespace vindle::app
